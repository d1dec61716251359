#include "system/terminal.h"

std::FILE* error_stream() {
    // Piped, standard output is held in a buffer while standard error is not:
    // without this a message would overtake the banner or the progress line.
    std::fflush(stdout);
    return stderr;
}
