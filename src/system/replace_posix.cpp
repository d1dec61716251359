#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "system/replace.h"

bool sync_file(std::FILE* file) { return fsync(fileno(file)) == 0; }

bool replace_file(const char* from, const char* to) {
    // The new file was made with the default rights; the user's choice for
    // the old one stands.
    struct stat old_file;
    if (stat(to, &old_file) == 0 && chmod(from, old_file.st_mode & 07777) != 0) return false;
    return std::rename(from, to) == 0;
}
