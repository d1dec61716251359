#pragma once
#include <cstdint>

#include "d64/d64.h"
#include "stream/follow.h"

// A packet that fails its check byte may have ended its track: a dying disk
// makes the drive give up on a track, and the retries-exhausted packet that
// says so crosses the link like any other. Lost, it leaves the track counter
// one behind, and every later track would land one place too early. Counting
// sectors (follow.h) cannot see it: the drive gave up short of them.
//
// So after such a packet two readings of the stream are followed side by
// side, with the packets that come held back until the stream tells which
// one is true:
// - BRANCH_GOES_ON: the rejected packet was a sector of its track, which goes on;
// - BRANCH_ENDED: it ended its track, and what follows is the next track's.
// A reading is ruled out when, under it,
// - a sector arrives soundly that its track already holds soundly with other
//   data: two sound reads of one sector cannot differ;
// - a sector number arrives that its track cannot hold while the other
//   reading's track can (the zones have 21, 19, 18 and 17 sectors);
// - a packet arrives after its last track ended, or the adapter's prompt
//   ends the stream before its last track did while the other's had;
// - (BRANCH_ENDED only) the track ends at its mark full, every sector once
//   and at least one before the rejected packet: the sectors after it were
//   exactly the ones its track still lacked, which the next track's, bound
//   to repeat a number the track already had, could only be by a rare chance
//   of lost sectors. This also shows that no later rejected packet of the
//   track ended it.
// After a second rejected packet only the track ending full still tells:
// that packet may have ended a track too, and then any other evidence could
// rule out the right reading.
// When the stream stops, or the held packets fill their room, before either
// reading is ruled out, the likelier one is taken (the rejected packet's
// marks say which: a retries-exhausted packet has them all clear, so one
// flipped bit leaves a single one set) and the tracks on which the two
// readings place packets differently are named uncertain.

enum doubt_branch { BRANCH_GOES_ON = 0, BRANCH_ENDED = 1 };

enum doubt_event_kind : std::uint8_t { DOUBT_ACCEPTED, DOUBT_REJECTED, DOUBT_RETRIES };

// Enough for every packet of a whole disk, with room for repeats.
inline constexpr int DOUBT_HOLD_MAX = 1024;

// One packet since the rejected one, and what each reading made of it.
struct doubt_event {
    doubt_event_kind kind;
    std::int16_t sector;     // accepted packets: as decoded, usable or not
    bool last;               // accepted packets: the last-sector mark
    bool sound;              // accepted packets: the disk's own check passed
    std::uint64_t digest;    // accepted sound packets: a digest of the data
    std::uint8_t track[2];   // accepted packets: the track under each reading
    std::uint8_t guessed[2];  // follow events under each reading (see track_follow)
    bool became_uncertain[2];
};

struct end_doubt {
    bool open = false;
    int track = 0;              // the track the rejected packet came on
    std::int32_t packet = 0;    // the rejected packet's number in the stream
    bool looks_retries = false;  // its marks are one bit from the retries-exhausted mark
    track_follow branch[2];
    bool ruled_out[2] = {};
    bool overlap = false;        // under BRANCH_GOES_ON a sector number of the track repeated
    bool track_full = false;     // BRANCH_ENDED was ruled out by the track ending full
    int rejects = 0;             // rejected packets since, the first included
    int second_reject_track[2] = {};  // where the next rejected packet came, under each reading
    std::uint32_t base_sound = 0;     // bit s: sector s of the track held soundly before
    std::uint64_t base_digest[D64_MAX_SECTORS_PER_TRACK] = {};
    int base_count = 0;               // sectors of the track received before it
    int events = 0;
    doubt_event event[DOUBT_HOLD_MAX] = {};
};

// A digest of a sector's data: two sound reads of one sector give the same.
std::uint64_t sector_digest(const std::uint8_t* data);

// A rejected packet, number `packet`, while `follow` stands where it arrived.
// Applies it to `follow` as a sector of its track (follow_rejected); when that
// does not end the track already, opens the doubt with both readings and
// returns true. The rejected packet is the doubt's first event. `base_*` are
// the sound sectors the track held before, `raw_marks` the rejected packet's
// raw byte 321.
bool doubt_open(end_doubt* doubt, track_follow* follow, std::int32_t packet, std::uint8_t raw_marks,
                std::uint32_t base_sound, const std::uint64_t* base_digest);

// The next packets, each applied to every reading not yet ruled out.
void doubt_accepted(end_doubt* doubt, int sector, bool last, bool sound, std::uint64_t digest);
void doubt_rejected(end_doubt* doubt);
void doubt_retries(end_doubt* doubt);

// The adapter's prompt ended the stream.
void doubt_prompt(end_doubt* doubt);

// Whether no more packets may belong to the stream: every reading left has
// ended its last track.
bool doubt_complete(const end_doubt* doubt);

// Whether exactly one reading is left.
bool doubt_decided(const end_doubt* doubt);

// Whether the held packets have filled their room.
bool doubt_full(const end_doubt* doubt);

// The reading to take: the one left, else the likelier.
doubt_branch doubt_choice(const end_doubt* doubt);

// Whether the readings place any held packet on different tracks, and the
// lowest and highest track where they do.
bool doubt_differing_tracks(const end_doubt* doubt, int* first, int* last);
