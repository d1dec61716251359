#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "system/replace.h"

namespace {

// The errno value nearest to the system's last error, for the messages the
// C library's strerror gives on every platform.
void set_errno_from_system() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: errno = ENOENT; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: errno = EACCES; break;
    case ERROR_WRITE_PROTECT: errno = EROFS; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
    case ERROR_DIRECTORY: errno = ENOTDIR; break;
    case ERROR_INVALID_NAME: errno = EINVAL; break;
    default: errno = EIO; break;
    }
}

// A handle that only asks about the file, folders included.
HANDLE open_for_query(const char* path) {
    return CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

path_kind path_kind_of(const char* path) {
    HANDLE handle = open_for_query(path);
    if (handle == INVALID_HANDLE_VALUE) {
        const bool gone = missing(GetLastError());
        set_errno_from_system();
        return gone ? PATH_MISSING : PATH_UNKNOWN;
    }
    // NUL, CON and pipes are character or pipe handles, not files on a disk.
    const DWORD type = GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = type == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (type != FILE_TYPE_DISK) return PATH_DEVICE;
    if (!known) {
        set_errno_from_system();
        return PATH_UNKNOWN;
    }
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PATH_FOLDER : PATH_REGULAR;
}

bool resolve_path(const char* path, char* out, std::uint32_t capacity) {
    const DWORD attributes = GetFileAttributesA(path);
    const bool is_link = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    HANDLE handle = is_link ? open_for_query(path) : INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE) {
        // No link, or a dangling one: the name stays as given.
        if (std::strlen(path) >= capacity) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::strcpy(out, path);
        return true;
    }
    // The final path through the link, as "\\?\C:\..." which the system
    // takes back as it is.
    const DWORD length = GetFinalPathNameByHandleA(handle, out, capacity, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) set_errno_from_system();
    CloseHandle(handle);
    if (length >= capacity) errno = ENAMETOOLONG;
    return length > 0 && length < capacity;
}

std::uint32_t folder_part_length(const char* path) {
    // Either slash separates, and "C:name" names a file in the current
    // folder of drive C.
    std::uint32_t length = 0;
    for (std::uint32_t i = 0; path[i] != '\0'; ++i)
        if (path[i] == '/' || path[i] == '\\' || (i == 1 && path[i] == ':')) length = i + 1;
    return length;
}

std::FILE* create_new_file(const char* path) {
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        set_errno_from_system();
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) _close(fd);
    return file;
}

std::uint32_t process_number() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

bool sync_file(std::FILE* file) { return _commit(_fileno(file)) == 0; }

bool replace_file(const char* from, const char* to) {
    // rename() refuses an existing target on Windows; MoveFileEx replaces it
    // in one step, and a read-only target is refused as the user meant.
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) return true;
    set_errno_from_system();
    return false;
}

bool rename_if_free(const char* from, const char* to) {
    if (MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) != 0) return true;
    set_errno_from_system();
    return false;
}

// MOVEFILE_WRITE_THROUGH has brought the rename to the disk already.
bool sync_folder(const char*) { return true; }
