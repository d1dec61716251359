#pragma once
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
