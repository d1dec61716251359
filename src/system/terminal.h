#pragma once
#include <cstdio>

// True when `stream` is an interactive terminal (a console on Windows), where
// a live progress display makes sense; false for files and pipes.
bool stream_is_terminal(std::FILE* stream);

// Standard error, once standard output has been flushed: every message goes
// through here, so that in a combined stream (2>&1 into a pipe or file) it
// follows all that was printed before it.
std::FILE* error_stream();

// A write to a pipe whose reader has gone must not end the program by a
// signal (POSIX's SIGPIPE) before the port's settings are put back: the
// failed write is seen by flush_output instead. Nothing to do on Windows.
void ignore_broken_pipe();

// Flushes standard output. False, with the reason on standard error, when a
// write to it failed (a pipe whose reader has gone, a full disk): what the
// task says is lost, so the task counts as failed.
bool flush_output();
