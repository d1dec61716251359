#include <windows.h>

#include "firmware/workdir.h"

bool current_directory(char* out, std::uint32_t capacity) {
    if (capacity == 0) return false;
    // The count is the length on success, the size needed when too small.
    const DWORD length = GetCurrentDirectoryA(capacity, out);
    if (length > 0 && length < capacity) return true;
    out[0] = '\0';
    return false;
}
