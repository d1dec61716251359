#pragma once
#include <cstdint>
#include <cstdio>

#include "d64/damage.h"
#include "link/port.h"
#include "stream/progress.h"

// The -w task: has the adapter read the `tracks` tracks (35 or 40) of the
// disk in `drive` with "ws 35 0x%x" (or "ws 40 0x%x") and keeps every sector
// packet it sends at its place in an image in memory, which is written to `file` (open for writing, owned by the
// caller) once the stream is over: the whole image on success, the sectors up
// to the last one read when the stream broke, nothing when it never began. A
// live progress display is shown on standard error when that is a terminal.
// When anything went wrong after the stream began, a report of what was lost
// and which files it hurts follows the task's own messages on standard
// error. A disk asked for 40 tracks whose tracks 36-40 hold nothing at all
// (the adapter gave up on each before sending any of it) has 35: its image
// is a 35-track one. Returns 1 when every track has ended and the whole
// image reached `file`, else 0.
int warp_copy_disk(serial_port* port, int drive, std::FILE* file, int timeout_seconds,
                   int tracks = D64_TRACKS);

// warp_copy_disk with the display chosen by the caller, which also keeps the
// record: `damage` receives the condition of every sector and the tracks
// whose placement was guessed.
int warp_copy_disk_recorded(serial_port* port, int drive, std::FILE* file, int timeout_seconds,
                            progress_display* display, copy_damage* damage, int tracks = D64_TRACKS);
