#include "system/terminal.h"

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
