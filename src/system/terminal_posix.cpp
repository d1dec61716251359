#include "system/terminal.h"

#include <csignal>

#include <unistd.h>

bool stream_is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

// A terminal takes the program's bytes as they are.
std::uint32_t set_console_output_code_page() { return 0; }

void restore_console_output_code_page(std::uint32_t) {}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }
