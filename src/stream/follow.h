#pragma once
#include <cstdint>

#include "d64/d64.h"

// Which track the copy stream is on. Packets carry a sector number but no
// track number: a track ends at its packet with the last-sector mark, or at a
// packet with the retries-exhausted mark.
//
// A packet that fails the check byte may have been the track's last, and then
// its mark is lost. The adapter sends one packet per sector of a track, so a
// track that has had a rejected packet is taken as ended once every one of its
// sectors is accounted for: distinct sector numbers received, plus rejected
// packets, plus accepted packets whose sector number was unusable, reach the
// track's sector count. Duplicates add nothing, so a repeated sector does not
// end a track early. Should the inferred end still come one packet too soon
// (the rejected packet was itself a duplicate), the track's real last packet
// arrives next with its mark; a track of one marked packet cannot exist, so
// that packet is given back to the track before. Tracks without a rejected
// packet end at the mark alone, exactly as the stream defines them.
//
// An inferred end that the next packet does not correct stands as a guess.
// A wrong guess puts the rest of the track's packets on the next track, whose
// end then comes at the wrong track's mark, and every later track one away
// from its place. So the tracks after a guess are on probation: the first
// one that ends at a mark with every one of its sectors received shows the
// stream in step again; one that ends short of its sectors (at a mark or
// given up) may be the remains of the track before, and from there on every
// track is uncertain.
struct track_follow {
    int tracks = D64_TRACKS;          // the disk's: 35 or 40
    int track = 1;                    // the current track; past `tracks` the copy is complete
    std::uint32_t seen = 0;           // bit s: sector s of the current track arrived
    int rejected = 0;                 // packets of the current track failing the check byte
    int unplaced = 0;                 // accepted packets of the current track with no usable number
    int inferred_from = 0;            // the track before, while its end was inferred and the
                                      // current track has had no packet yet; else 0
    std::uint32_t inferred_seen = 0;  // `seen` of that track when its end was inferred
    bool inferred_on_probation = false;  // whether that track itself was on probation
    bool on_probation = false;        // the current track follows a guessed end
    int uncertain_from = 0;           // every track from this one on may hold sectors of
                                      // the track before; 0 while there is none
    int guessed = 0;                  // set by the last call: the track whose guessed end
                                      // now stands; else 0
    bool became_uncertain = false;    // set by the last call: uncertain_from was just set
    bool mark_ends_only = false;      // the current track ends at its mark or a retries-exhausted
                                      // packet only, not by its count at an accepted packet: a
                                      // rejected packet of it is held to be one of its sectors
};

// Whether every track of the disk has ended.
inline bool follow_done(const track_follow* follow) { return follow->track > follow->tracks; }

// Accounts for an accepted packet with its decoded `sector` number (usable or
// not) and its last-sector mark, and returns the track it belongs to: the
// current one, or the track before when that track's end was inferred and
// this first packet after it carries the mark.
int follow_accepted(track_follow* follow, int sector, int last);

// Accounts for a packet that failed the check byte.
void follow_rejected(track_follow* follow);

// A retries-exhausted packet: the current track is over.
void follow_retries_exhausted(track_follow* follow);

// The stream is over (complete or not): an inferred end that no packet came
// to correct stands as a guess, reported through `guessed`. A stream that
// `stopped` on a track still on probation leaves that track uncertain: it
// never showed that it is the track it is counted as, reported through
// `became_uncertain`.
void follow_finish(track_follow* follow, bool stopped = false);
