#include "system/terminal.h"

#include <cerrno>
#include <cstring>

std::FILE* error_stream() {
    // Piped, standard output is held in a buffer while standard error is not:
    // without this a message would overtake the banner or the progress line.
    std::fflush(stdout);
    return stderr;
}

bool flush_output() {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    const int reason = errno;
    // The reason is known only when this flush failed, not an earlier write.
    if (reason != 0)
        std::fprintf(stderr, "Unable to write to standard output (%s): the task ends as failed.\n",
                     std::strerror(reason));
    else
        std::fputs("Unable to write to standard output: the task ends as failed.\n", stderr);
    return false;
}
