#include "diskcopy/follow.h"

#include <bit>

#include "diskcopy/d64.h"

namespace {

void next_track(track_follow* follow) {
    ++follow->track;
    follow->seen = 0;
    follow->rejected = 0;
    follow->unplaced = 0;
    follow->inferred_from = 0;
}

// Ends the current track when it has had a rejected packet and every sector
// is accounted for.
void end_if_accounted(track_follow* follow) {
    if (follow->rejected == 0) return;
    const int accounted = std::popcount(follow->seen) + follow->rejected + follow->unplaced;
    if (accounted < sectors_on_track(follow->track)) return;
    const int ended = follow->track;
    next_track(follow);
    follow->inferred_from = ended;
}

}  // namespace

int follow_accepted(track_follow* follow, int sector, int last) {
    const int before = follow->inferred_from;
    follow->inferred_from = 0;
    // The late last packet of the track before: its end was counted already.
    if (before != 0 && last) return before;
    const int track = follow->track;
    if (sector >= 0 && sector < sectors_on_track(track))
        follow->seen |= 1u << sector;
    else
        ++follow->unplaced;
    if (last)
        next_track(follow);
    else
        end_if_accounted(follow);
    return track;
}

void follow_rejected(track_follow* follow) {
    follow->inferred_from = 0;
    ++follow->rejected;
    end_if_accounted(follow);
}

void follow_retries_exhausted(track_follow* follow) { next_track(follow); }
