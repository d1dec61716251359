#include "system/terminal.h"

#include <csignal>

#include <unistd.h>

bool stream_is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }
