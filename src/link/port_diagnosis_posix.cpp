// Port advice on Linux, macOS and the other POSIX systems.
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "link/port_diagnosis.h"

namespace {

// Where the serial ports of USB adapters appear, in the order a person looks
// for them: names that tell the device first (shown with what they point to),
// then the device nodes themselves.
struct port_place {
    const char* directory;  // under the device directory
    const char* prefix;     // of the entries' names; "" takes all
    bool show_target;
};

#ifdef __APPLE__
constexpr port_place PORT_PLACES[] = {
    {"", "cu.usbmodem", false},
    {"", "cu.usbserial", false},
};
#else
constexpr port_place PORT_PLACES[] = {
    {"/serial/by-id", "", true},
    {"", "ttyACM", false},
    {"", "ttyUSB", false},
};
#endif

// snprintf's result tells a cut-off text, which must never be shown as a name.
bool fits(int written, std::size_t capacity) {
    return written >= 0 && static_cast<std::size_t>(written) < capacity;
}

// "path -> target" for a link whose target can be resolved, else the path;
// false when it does not fit.
bool format_entry(const char* path, bool show_target, char* out, std::size_t capacity) {
    char target[PATH_MAX];
    if (show_target && realpath(path, target) != nullptr) {
        return fits(std::snprintf(out, capacity, "%s -> %s", path, target), capacity);
    }
    return fits(std::snprintf(out, capacity, "%s", path), capacity);
}

void list_place(const char* device_dir, const port_place& place, port_list* list) {
    char directory[PATH_MAX];
    if (!fits(std::snprintf(directory, sizeof directory, "%s%s", device_dir, place.directory), sizeof directory))
        return;
    DIR* dir = opendir(directory);
    if (dir == nullptr) return;
    const std::uint32_t first = list->count;
    const std::size_t prefix_length = std::strlen(place.prefix);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        if (std::strncmp(entry->d_name, place.prefix, prefix_length) != 0) continue;
        char path[PATH_MAX];
        char text[PORT_ENTRY_SIZE];
        if (!fits(std::snprintf(path, sizeof path, "%s/%s", directory, entry->d_name), sizeof path) ||
            !format_entry(path, place.show_target, text, sizeof text)) {
            list->truncated = true;
            continue;
        }
        if (!add_port_entry(list, text)) break;
    }
    closedir(dir);
    sort_port_entries(list, first);
}

const char* user_name() {
    const passwd* user = getpwuid(getuid());
    return user != nullptr ? user->pw_name : "$USER";
}

}  // namespace

port_fault classify_port_error(std::int32_t os_error) {
    switch (os_error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR: return PORT_FAULT_MISSING;
    case EACCES:
    case EPERM: return PORT_FAULT_DENIED;
    case EBUSY:
    case EWOULDBLOCK: return PORT_FAULT_BUSY;  // TIOCEXCL, or the lock of another run
    case ENOTTY:
    case EINVAL:
    case EISDIR: return PORT_FAULT_NOT_SERIAL;
    default: return PORT_FAULT_OTHER;
    }
}

void describe_port_error(std::int32_t os_error, char* out, std::uint32_t capacity) {
    std::snprintf(out, capacity, "%s", std::strerror(os_error));
}

void list_serial_ports_under(const char* device_dir, port_list* list) {
    list->count = 0;
    list->truncated = false;
    for (const port_place& place : PORT_PLACES) list_place(device_dir, place, list);
}

void list_serial_ports(port_list* list) { list_serial_ports_under("/dev", list); }

void print_permission_advice(std::FILE* out, const char* name) {
    struct stat info{};
    if (stat(name, &info) != 0) return;
    const group* owner_group = getgrgid(info.st_gid);
    const passwd* owner = getpwuid(info.st_uid);
    const unsigned mode = info.st_mode & 07777u;
    if (owner_group == nullptr || (mode & 060u) != 060u) {
        std::fprintf(out, "Only its owner %s may open %s (mode %04o); run as that user, or give the "
                          "device a group that may read and write it.\n",
                     owner != nullptr ? owner->pw_name : "(unknown)", name, mode);
        return;
    }
#ifdef __APPLE__
    std::fprintf(out, "%s belongs to group %s; add yourself to it with: sudo dseditgroup -o edit "
                      "-a %s -t user %s (then log out and back in).\n",
                 name, owner_group->gr_name, user_name(), owner_group->gr_name);
#else
    std::fprintf(out, "%s belongs to group %s; add yourself to it with: sudo usermod -aG %s %s "
                      "(then log out and back in).\n",
                 name, owner_group->gr_name, owner_group->gr_name, user_name());
#endif
}

void print_busy_advice(std::FILE* out, const char* name) {
#ifdef __APPLE__
    std::fprintf(out, "Close that program (to see which one: lsof %s) and try again.\n", name);
#else
    std::fprintf(out, "Close that program (to see which one: fuser -v %s) and try again.\n", name);
    std::fputs("ModemManager often takes new ttyACM devices for a while: stop it (sudo systemctl stop "
               "ModemManager) or keep it off the adapter with a udev rule setting "
               "ENV{ID_MM_DEVICE_IGNORE}=\"1\".\n",
               out);
#endif
}
