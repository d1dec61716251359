#pragma once
#include <cstdint>

#include "d64/damage.h"
#include "link/port.h"
#include "stream/progress.h"

// The stream of sector packets both the copy and a mend read: each packet
// checked, followed to its track and placed in an image in memory.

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
void read_stream_into_image(serial_port* port, int drive, int timeout_seconds, progress_display* display,
                            const stream_target* target, stream_outcome* outcome);
