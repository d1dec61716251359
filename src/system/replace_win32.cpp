#include <cstdio>

#include <io.h>
#include <windows.h>

#include "system/replace.h"

bool sync_file(std::FILE* file) { return _commit(_fileno(file)) == 0; }

bool replace_file(const char* from, const char* to) {
    // rename() refuses an existing target on Windows; MoveFileEx replaces it
    // in one step, and a read-only target is refused as the user meant.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
