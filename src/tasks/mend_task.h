#pragma once

#include "link/port.h"

// The -m task: mends the image at `path` (a D64 file with its error table)
// from another read of the disk in `drive`. The file is checked before
// anything is sent; the stream is read as the copy reads it, but into
// memory; the pass is merged by the rules of d64/mend.h and the file
// replaced in one step; a report of the pass follows on standard output.
// Returns 1 when the pass was whole and its result safely written (or when
// the image has nothing to mend), else 0.
int mend_disk_image(serial_port* port, int drive, const char* path, int timeout_seconds);
