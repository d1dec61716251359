#include "system/terminal.h"

#include <io.h>

bool stream_is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

// A write to a closed pipe fails with an error here; no signal comes.
void ignore_broken_pipe() {}
