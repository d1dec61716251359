#pragma once
#include <cstdint>
#include <cstdio>

// True when `stream` is an interactive terminal (a console on Windows), where
// a live progress display makes sense; false for files and pipes.
bool stream_is_terminal(std::FILE* stream);

// Standard error, once standard output has been flushed: every message goes
// through here, so that in a combined stream (2>&1 into a pipe or file) it
// follows all that was printed before it.
std::FILE* error_stream();

// A live display for a person watching: writes `text` where the cursor
// stands, blanks whatever of a longer earlier text (`*shown` characters) is
// left over, then steps back over all of it with backspaces, in one write so
// the screen never shows a half-drawn line. An empty text erases the display
// and leaves the cursor where it began. `length` is at most
// LIVE_TEXT_MAX_CHARS.
inline constexpr int LIVE_TEXT_MAX_CHARS = 64;
void draw_live_text(std::FILE* out, int* shown, const char* text, int length);

// The program's text, names of files and folders included, is bytes as the
// system hands them over: on Linux and macOS a name's own bytes, on Windows
// the process code page, UTF-8 where the application manifest is honoured
// (Windows 10 version 1903 and later). A Windows console reads the bytes
// written to it in a code page of its own, so for the run that is set to the
// process code page, and put back afterwards for the programs that use the
// console next. Elsewhere, and in output redirected to a file or a pipe,
// nothing changes. Returns what `restore_console_output_code_page` puts back.
std::uint32_t set_console_output_code_page();
void restore_console_output_code_page(std::uint32_t previous);

// A write to a pipe whose reader has gone must not end the program by a
// signal (POSIX's SIGPIPE) before the port's settings are put back: the
// failed write is seen by flush_output instead. Nothing to do on Windows.
void ignore_broken_pipe();

// Flushes standard output. False, with the reason on standard error, when a
// write to it failed (a pipe whose reader has gone, a full disk): what the
// task says is lost, so the task counts as failed.
bool flush_output();
