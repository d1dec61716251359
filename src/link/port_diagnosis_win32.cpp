// Port advice on Windows, and under Wine.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/port_diagnosis.h"

namespace {

// QueryDosDevice's list of every device name; generous for a crowded system.
constexpr DWORD DOS_DEVICE_LIST_SIZE = 65536;
constexpr char SERIALCOMM_KEY[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// "COM" and a number, without case.
bool is_com_name(const char* name) {
    if (_strnicmp(name, "COM", 3) != 0 || name[3] < '1' || name[3] > '9') return false;
    for (const char* c = name + 4; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    return true;
}

void add_com_name(port_list* list, const char* name) {
    char upper[PORT_ENTRY_SIZE];
    std::snprintf(upper, sizeof upper, "COM%s", name + 3);
    add_port_entry(list, upper);
}

// The names the object manager knows, as Windows itself lists them.
void add_dos_devices(port_list* list) {
    char* names = static_cast<char*>(std::malloc(DOS_DEVICE_LIST_SIZE));
    if (names == nullptr) return;
    const DWORD length = QueryDosDeviceA(nullptr, names, DOS_DEVICE_LIST_SIZE);
    for (DWORD at = 0; at < length && names[at] != '\0'; at += static_cast<DWORD>(std::strlen(names + at)) + 1) {
        if (is_com_name(names + at)) add_com_name(list, names + at);
    }
    std::free(names);
}

// The ports the serial drivers announce in the registry.
void add_registered_ports(port_list* list) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SERIALCOMM_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    for (DWORD index = 0;; ++index) {
        char value_name[256];
        char data[PORT_ENTRY_SIZE];
        DWORD name_size = sizeof value_name;
        DWORD data_size = sizeof data - 1;
        DWORD type = 0;
        const LONG result = RegEnumValueA(key, index, value_name, &name_size, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &data_size);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS || type != REG_SZ) continue;
        data[data_size] = '\0';
        if (is_com_name(data)) add_com_name(list, data);
    }
    RegCloseKey(key);
}

// Under Wine a COM port is a link in the prefix's dosdevices folder, and one
// made after Wine started is in neither list above. Wine's kernel32 names the
// folder's place in Windows terms; on Windows the export does not exist.
using unix_to_dos_name = WCHAR* (*)(const char*);

void add_wine_dosdevices(port_list* list) {
    const auto to_dos = reinterpret_cast<unix_to_dos_name>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
    if (to_dos == nullptr) return;
    char unix_dir[MAX_PATH];
    const char* prefix = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    if (prefix != nullptr && prefix[0] != '\0') {
        std::snprintf(unix_dir, sizeof unix_dir, "%s/dosdevices", prefix);
    } else if (home != nullptr) {
        std::snprintf(unix_dir, sizeof unix_dir, "%s/.wine/dosdevices", home);
    } else {
        return;
    }
    WCHAR* dos_dir = to_dos(unix_dir);
    if (dos_dir == nullptr) return;
    WCHAR pattern[MAX_PATH];
    _snwprintf(pattern, MAX_PATH, L"%ls\\com*", dos_dir);
    pattern[MAX_PATH - 1] = L'\0';
    HeapFree(GetProcessHeap(), 0, dos_dir);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        char name[PORT_ENTRY_SIZE];
        if (WideCharToMultiByte(CP_ACP, 0, found.cFileName, -1, name, sizeof name, nullptr, nullptr) > 0 &&
            is_com_name(name))
            add_com_name(list, name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

port_fault classify_port_error(std::int32_t os_error) {
    switch (static_cast<DWORD>(os_error)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_DEV_NOT_EXIST: return PORT_FAULT_MISSING;
    // A COM port that another program holds answers "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY: return PORT_FAULT_BUSY;
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_SUPPORTED: return PORT_FAULT_NOT_SERIAL;
    default: return PORT_FAULT_OTHER;
    }
}

void describe_port_error(std::int32_t os_error, char* out, std::uint32_t capacity) {
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(os_error), 0, out, capacity, nullptr);
    if (length == 0) {
        std::snprintf(out, capacity, "system error %ld", static_cast<long>(os_error));
        return;
    }
    // The system's text ends in a full stop and a line end; ours add their own.
    std::size_t end = std::strlen(out);
    while (end > 0 && (out[end - 1] == '\r' || out[end - 1] == '\n' || out[end - 1] == ' ' || out[end - 1] == '.'))
        --end;
    out[end] = '\0';
}

void list_serial_ports(port_list* list) {
    list->count = 0;
    list->truncated = false;
    add_dos_devices(list);
    add_registered_ports(list);
    add_wine_dosdevices(list);
    sort_port_entries(list, 0);
}

// Windows answers a COM port it will not give as "access denied" mostly when
// another program holds it, so that reason is classified busy; there is no
// device permission a user could be added to.
void print_permission_advice(std::FILE*, const char*) {}

void print_busy_advice(std::FILE* out, const char* name) {
    std::fprintf(out, "Close the other program that uses %s (a terminal, a serial monitor, another copy of "
                      "this tool) and try again.\n",
                 name);
}
