#pragma once
#include <cstdio>

#include "system/file_reason.h"
#include "system/replace.h"

// Where a file the tool makes goes: a copy's image (-w), a mended image (-m),
// a file got off a disk (-g). Made ready before anything is sent to the
// adapter, so that a name that cannot be written costs no disk read. The
// data are written whole at the end, to a new file
// of the tool's own beside the real file (made with exclusive creation under
// a name no user file has), brought to the disk and then moved over the real
// file in one step: the file the user had is never emptied or half written.
// A name that is a symbolic link keeps being one; the file it leads to is
// replaced. A device, a FIFO or NUL is written in place and never replaced.

enum output_status {
    OUTPUT_READY,
    OUTPUT_FOLDER,       // the name is a folder
    OUTPUT_UNKNOWN,      // the system cannot tell what the name is
    OUTPUT_READ_ONLY,    // the file exists and may not be written
    OUTPUT_NO_NEW_FILE,  // no new file can be made beside it
};

struct file_output {
    // Set before opening, kept by it: a run that did not finish leaves what
    // it wrote beside the target even when there was no target, since a file
    // that is not whole is of no use under its own name.
    bool partial_beside_always = false;
    const char* name = nullptr;     // as the user gave it, for the messages
    char target[FILE_PATH_MAX];     // the real file: a link's end
    char fresh[FILE_PATH_MAX];      // the new file beside it; empty when written in place
    bool existed = false;           // the target was a file before the run
    std::FILE* file = nullptr;      // where the image goes
    int error = 0;                  // the system's reason for the last failure
    file_step step = FILE_STEP_OPEN;
};

// Checks `name` and opens what the image will be written to. Prints nothing;
// on failure `out->error` and `out->step` hold the reason.
output_status open_file_output(const char* name, file_output* out);

// The system's reason for the last failure and the advice, one line on
// standard error, after the caller's own message.
void report_output_reason(const file_output* out);

// The image is written to `out->file`: brings it to the disk and puts it in
// the target's place. False, with the reason kept, when that fails; the new
// file is still there for keep_partial_output or discard_file_output.
bool commit_file_output(file_output* out);

// Where set_aside_partial_output put what a run wrote.
enum partial_place {
    PARTIAL_IN_PLACE,   // a device: the data went straight to it
    PARTIAL_AT_TARGET,  // there was no target: the short file took its name
    PARTIAL_BESIDE,     // beside the target, which is left byte for byte
};

// A run that did not finish, and nothing said. A target that did not exist
// gets what the new file holds under its own name, as a short image where
// users look for it (unless `partial_beside_always`); one that existed is
// left byte for byte and the new file is kept beside it as target.part, or,
// when that name is taken, under its own name; `kept` (FILE_PATH_MAX bytes)
// gets the path. A device is only closed.
partial_place set_aside_partial_output(file_output* out, char* kept);

// As set_aside_partial_output, and a line on standard error says where the
// data are when they are beside the target.
void keep_partial_output(file_output* out);

// The file cannot be made or written (open_file_output failed): the message
// and the system's reason, on standard error.
void report_output_refused(const file_output* out);

// Closes and removes the new file: nothing of the run is kept.
void discard_file_output(file_output* out);
