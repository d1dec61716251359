#pragma once
#include <cstdio>

// Why a file could not be made, opened or written, for the line that follows
// a task's own failure message: the system's words for the error, then what
// the user can do about it where there is something.

enum file_step {
    FILE_STEP_READ,    // an existing file was opened for reading
    FILE_STEP_OPEN,    // an existing file was opened for writing
    FILE_STEP_CREATE,  // a new file was made in a folder
    FILE_STEP_WRITE,   // data went to a file that was open
};

// One line on `out`: the system's text for `error` (an errno value), a full
// stop, and the advice for that error at that step, if any.
void print_file_reason(std::FILE* out, int error, file_step step);
