#pragma once
#include <cstdint>

// The platform's process and file calls the firmware update needs, one file
// per platform (process_posix.cpp, process_win32.cpp). None of them prints
// anything.

// The files the update needs in the current directory, looked for in this
// order and ended by a null pointer; the first is the programmer, run from
// there as PROGRAMMER_PATH. Each platform's file names its own.
extern const char* const UPDATE_COMPONENTS[];
extern const char PROGRAMMER_PATH[];

// True when `name` exists (any kind of file).
bool file_exists(const char* name);

// Removes `name`; true on success.
bool delete_file(const char* name);

// Waits whole seconds, resuming after interruptions.
void sleep_seconds(unsigned seconds);

// Starts `program` (a path; no search of PATH) with the argument list `argv`,
// argv[0] first and a null pointer last, without any command interpreter, so
// no argument is ever parsed as shell syntax; waits for it to end. Standard
// input, output and error are the tool's own. Returns the program's exit
// status, or -1 when it could not be started or did not exit normally.
int run_program(const char* program, const char* const* argv);

// Joins `argv` into one Windows command line that the C runtime's argument
// parser splits back into exactly those arguments: an argument holding white
// space or quotes, or an empty one, is quoted, with backslashes doubled before
// a quote. False, with `out` emptied, when the result would not fit in
// `capacity` bytes with its NUL. Pure text work, so it is built everywhere.
bool compose_command_line(const char* const* argv, char* out, std::uint32_t capacity);
