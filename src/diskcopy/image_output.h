#pragma once
#include <cstdio>

#include "system/file_reason.h"
#include "system/replace.h"

// Where a copy (-w) or a mend (-m) writes its image. Made ready before
// anything is sent to the adapter, so that a name that cannot be written
// costs no disk read. The image is written whole at the end, to a new file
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

struct image_output {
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
output_status open_image_output(const char* name, image_output* out);

// The system's reason for the last failure and the advice, one line on
// standard error, after the caller's own message.
void report_output_reason(const image_output* out);

// The image is written to `out->file`: brings it to the disk and puts it in
// the target's place. False, with the reason kept, when that fails; the new
// file is still there for keep_partial_output or discard_image_output.
bool commit_image_output(image_output* out);

// A copy that did not finish. A target that did not exist gets what the new
// file holds under its own name, as a short image where users look for it;
// one that existed is left byte for byte and the new file is kept beside it
// as target.part (or, when that name is taken, under its own name), and a
// line on standard error says both. A device is only closed.
void keep_partial_output(image_output* out);

// Closes and removes the new file: nothing of the run is kept.
void discard_image_output(image_output* out);
