#include "system/terminal.h"

#include <cerrno>
#include <cstring>

std::FILE* error_stream() {
    // Piped, standard output is held in a buffer while standard error is not:
    // without this a message would overtake the banner or the progress line.
    std::fflush(stdout);
    return stderr;
}

void draw_live_text(std::FILE* out, int* shown, const char* text, int length) {
    char bytes[3 * LIVE_TEXT_MAX_CHARS];
    int n = 0;
    for (int i = 0; i < length; ++i) bytes[n++] = text[i];
    const int width = length > *shown ? length : *shown;
    for (int i = length; i < width; ++i) bytes[n++] = ' ';
    for (int i = 0; i < width; ++i) bytes[n++] = '\b';
    std::fwrite(bytes, 1, static_cast<std::size_t>(n), out);
    std::fflush(out);
    *shown = length;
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
