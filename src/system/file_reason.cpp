/*
 * Turns an errno value and the step it came from into one line on a stream: the system's text for
 * the error, a full stop, then a hint where the error and step call for one.
 */
#include "system/file_reason.h"

#include <cerrno>
#include <cstring>

namespace {

const char* advice_for(int error, file_step step) {
    switch (error) {
    case EISDIR: return "Name a file, not a folder.";
    case ENOTDIR: return "A part of the path is a file, not a folder.";
    case ENOENT:
        return step == FILE_STEP_CREATE ? "The folder it would go in does not exist: make it first, or name another."
                                        : nullptr;
    case EACCES:
    case EPERM:
        // A refused read gets no hint; a refused open means the file itself is read-only; any
        // other step means its folder refused.
        if (step == FILE_STEP_READ) return nullptr;
        return step == FILE_STEP_OPEN ? "The file is read-only: make it writable, or name another file."
                                      : "No new file can be made in its folder: make the folder writable, or "
                                        "name a file in another one.";
    case EROFS: return "That disk is mounted read-only: name a file on another one.";
    case ENAMETOOLONG: return "Choose a shorter name.";
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return "The disk is full: free some space on it, or name a file on another one.";
    default: return nullptr;
    }
}

}  // namespace

void print_file_reason(std::FILE* out, int error, file_step step) {
    const char* advice = advice_for(error, step);
    // The space is printed only with a hint, so an error without one ends right after the full
    // stop.
    std::fprintf(out, "%s.%s%s\n", std::strerror(error), advice != nullptr ? " " : "", advice != nullptr ? advice : "");
}
