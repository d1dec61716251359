/*
 * Fetches the current directory with getcwd, emptying the buffer when it fails.
 */
#include <unistd.h>

#include "firmware/workdir.h"

bool current_directory(char* out, std::uint32_t capacity) {
    if (capacity == 0) return false;
    if (getcwd(out, capacity) != nullptr) return true;
    out[0] = '\0';
    return false;
}
