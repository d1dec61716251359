#pragma once
#include <cstdio>

// True when `stream` is an interactive terminal (a console on Windows), where
// a live progress display makes sense; false for files and pipes.
bool stream_is_terminal(std::FILE* stream);

// Standard error, once standard output has been flushed: every message goes
// through here, so that in a combined stream (2>&1 into a pipe or file) it
// follows all that was printed before it.
std::FILE* error_stream();
