#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/replace.h"

path_kind path_kind_of(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0) return errno == ENOENT ? PATH_MISSING : PATH_UNKNOWN;
    if (S_ISREG(info.st_mode)) return PATH_REGULAR;
    if (S_ISDIR(info.st_mode)) return PATH_FOLDER;
    return PATH_DEVICE;
}

bool resolve_path(const char* path, char* out, std::uint32_t capacity) {
    struct stat link;
    const bool is_link = lstat(path, &link) == 0 && S_ISLNK(link.st_mode);
    // realpath needs room for PATH_MAX whatever the result's length, so it
    // allocates. A dangling link names nothing yet and stays as given.
    char* real = is_link ? realpath(path, nullptr) : nullptr;
    const char* result = real != nullptr ? real : path;
    const std::size_t length = std::strlen(result);
    const bool fits = length < capacity;
    if (fits) std::memcpy(out, result, length + 1);
    std::free(real);
    if (!fits) errno = ENAMETOOLONG;
    return fits;
}

std::uint32_t folder_part_length(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<std::uint32_t>(slash - path + 1);
}

std::FILE* create_new_file(const char* path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) close(fd);
    return file;
}

std::uint32_t process_number() { return static_cast<std::uint32_t>(getpid()); }

bool sync_file(std::FILE* file) { return fsync(fileno(file)) == 0; }

bool replace_file(const char* from, const char* to) {
    // The new file was made with the default rights and owner; the user's
    // choice for the old one stands. Only root may give a file away, so a
    // refused chown is no failure: the file is then the user's own anyway.
    struct stat old_file;
    if (stat(to, &old_file) == 0) {
        if (chown(from, old_file.st_uid, old_file.st_gid) != 0) errno = 0;
        if (chmod(from, old_file.st_mode & 07777) != 0) return false;
    }
    return std::rename(from, to) == 0;
}

bool rename_if_free(const char* from, const char* to) {
    // link() refuses an existing name, unlike rename(); the new name then
    // stands for the file and the old one goes. A file system without hard
    // links gets a look first, which leaves only a moment for a race.
    if (link(from, to) == 0) {
        unlink(from);
        return true;
    }
    // ENOTSUP and EOPNOTSUPP are one value on Linux, two on other systems.
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP &&  // NOLINT(misc-redundant-expression)
        errno != EMLINK)
        return false;
    if (access(to, F_OK) == 0 || errno != ENOENT) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from, to) == 0;
}

bool sync_folder(const char* folder) {
    const int fd = open(folder, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}
