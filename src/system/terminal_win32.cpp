#include "system/terminal.h"

#include <io.h>
#include <windows.h>

bool stream_is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

// The C runtime, in its default "C" locale, writes the bytes unchanged to the
// console, which reads them in its output code page. The process code page is
// UTF-8 from Windows 10 version 1903 on (the manifest), the system's ANSI code
// page before; either way it is the one the names arrived in.
std::uint32_t set_console_output_code_page() {
    const UINT previous = GetConsoleOutputCP();  // 0 without a console
    const UINT text = GetACP();
    if (previous == 0 || previous == text || !SetConsoleOutputCP(text)) return 0;
    return previous;
}

void restore_console_output_code_page(std::uint32_t previous) {
    if (previous != 0) SetConsoleOutputCP(previous);
}

// A write to a closed pipe fails with an error here; no signal comes.
void ignore_broken_pipe() {}
