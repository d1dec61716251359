#include "system/terminal.h"

#include <unistd.h>

bool stream_is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }
