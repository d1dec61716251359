#pragma once
#include <cstdint>

#include "d64/damage.h"
#include "link/port.h"
#include "stream/progress.h"

// The stream of sector packets both the copy and a mend read: each packet
// checked, followed to its track and placed in an image in memory.

// Where the stream's sectors go: an image in memory with room for `tracks`
// tracks, each sector at its place as it arrives. `damage` gets the condition of
// every sector; a spoiled read never replaces a sound one.
struct stream_target {
    std::uint8_t* image = nullptr;
    copy_damage* damage = nullptr;
    int tracks = D64_TRACKS;  // asked for: 35 or 40
    bool merge_after_interrupt = false;  // a mend: after a first Ctrl-C the packets the
                                         // adapter still sends are taken, not thrown away
};

enum stream_result {
    STREAM_NOT_STARTED,  // sync or command failed (message out): no packet was read
    STREAM_BROKEN,       // stopped part-way; "timed out." or "failed." ended the progress line
    STREAM_COMPLETE,     // every track ended; the caller completes the progress line
};

struct stream_outcome {
    stream_result result = STREAM_NOT_STARTED;
    std::int32_t packets = 0;     // packets read
    std::uint32_t start_tick = 0;  // the verified echo
    std::uint32_t end_tick = 0;    // the packet that ended the last track
    std::uint64_t empty_give_ups = 0;  // bit track - 1: the adapter gave up on the track
                                       // before sending anything of it
};

// Syncs, prints "Dumping disk contents... ", sends "ws 35 0x%x" (or "ws 40
// 0x%x" for a 40-track target) for `drive`
// and takes every packet of the stream with the copy's messages on standard
// error. Once the stream has begun, `target->damage` is settled when this
// returns: final conditions, guessed and uncertain tracks, the stop track.
// A stream cut short lets the adapter finish (end_payload_early); a mend's
// (`target->image`) cut by a first interrupt goes on taking the packets the
// adapter still sends meanwhile, to the end of the disk or a second
// interrupt, and stays STREAM_BROKEN.
void read_stream_into_image(serial_port* port, int drive, int timeout_seconds, progress_display* display,
                            const stream_target* target, stream_outcome* outcome);
