#pragma once
#include <cstdint>
#include <cstdio>

#include "diskcopy/damage.h"
#include "diskcopy/progress.h"
#include "link/port.h"

// The -w task: has the adapter read the 35 tracks of the disk in `drive` with
// "ws 35 0x%x" and keeps every sector packet it sends at its place in an
// image in memory, which is written to `file` (open for writing, owned by the
// caller) once the stream is over: the whole image on success, the sectors up
// to the last one read when the stream broke, nothing when it never began. A
// live progress display is shown on standard error when that is a terminal.
// When anything went wrong after the stream began, a report of what was lost
// and which files it hurts follows the task's own messages on standard
// error. Returns 1 when all 35 tracks have ended and the whole image reached
// `file`, else 0.
int warp_copy_disk(serial_port* port, int drive, std::FILE* file, int timeout_seconds);

// warp_copy_disk with the display chosen by the caller; `damage` receives
// the condition of every sector and the tracks whose placement was guessed.
int copy_disk(serial_port* port, int drive, std::FILE* file, int timeout_seconds,
              progress_display* display, copy_damage* damage);

// ---- The stream both the copy and a mend read.

// Where the stream's sectors go: an image in memory, D64_IMAGE_BYTES bytes,
// each sector at its place as it arrives. `damage` gets the condition of
// every sector; a spoiled read never replaces a sound one.
struct stream_target {
    std::uint8_t* image = nullptr;
    copy_damage* damage = nullptr;
    bool merge_after_interrupt = false;  // a mend: after a first Ctrl-C the packets the
                                         // adapter still sends are taken, not thrown away
};

enum stream_result {
    STREAM_NOT_STARTED,  // sync or command failed (message out): no packet was read
    STREAM_BROKEN,       // stopped part-way; "timed out." or "failed." ended the progress line
    STREAM_COMPLETE,     // all 35 tracks ended; the caller completes the progress line
};

struct stream_outcome {
    stream_result result = STREAM_NOT_STARTED;
    bool image_refused = false;   // the image file refused data
    std::int32_t packets = 0;     // packets read
    std::uint32_t start_tick = 0;  // the verified echo
    std::uint32_t end_tick = 0;    // the packet that ended track 35
};

// Syncs, prints "Dumping disk contents... ", sends "ws 35 0x%x" for `drive`
// and takes every packet of the stream with the copy's messages on standard
// error. Once the stream has begun, `target->damage` is settled when this
// returns: final conditions, guessed and uncertain tracks, the stop track.
// A stream cut short lets the adapter finish (end_payload_early); a mend's
// (`target->image`) cut by a first interrupt goes on taking the packets the
// adapter still sends meanwhile, to the end of the disk or a second
// interrupt, and stays STREAM_BROKEN.
void read_disk_stream(serial_port* port, int drive, int timeout_seconds, progress_display* display,
                      const stream_target* target, stream_outcome* outcome);
