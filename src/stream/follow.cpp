#include "stream/follow.h"

#include <bit>

#include "d64/d64.h"

namespace {

enum track_end { END_MARK, END_RETRIES, END_INFERRED };

// A track on probation has ended at a mark or given up: full when every one
// of its sectors arrived, which a wrong guess's leftovers cannot be.
void judge_probation(track_follow* follow, int track, std::uint32_t seen, track_end how) {
    if (!follow->on_probation) return;
    follow->on_probation = false;
    const bool full = how == END_MARK && std::popcount(seen) == sectors_on_track(track);
    if (full || follow->uncertain_from != 0) return;
    follow->uncertain_from = track;
    follow->became_uncertain = true;
}

void next_track(track_follow* follow, track_end how) {
    if (how == END_INFERRED && follow->track == follow->tracks) {
        // The copy ends here: no packet will come to correct the guess.
        follow->guessed = follow->track;
    } else if (how == END_INFERRED) {
        follow->inferred_from = follow->track;
        follow->inferred_seen = follow->seen;
        follow->inferred_on_probation = follow->on_probation;
        follow->on_probation = true;  // for as long as the guess stands
    } else {
        judge_probation(follow, follow->track, follow->seen, how);
        follow->inferred_from = 0;
    }
    ++follow->track;
    follow->mark_ends_only = false;
    follow->seen = 0;
    follow->rejected = 0;
    follow->unplaced = 0;
}

// Ends the current track when it has had a rejected packet and every sector
// is accounted for.
void end_if_accounted(track_follow* follow) {
    if (follow->rejected == 0) return;
    const int accounted = std::popcount(follow->seen) + follow->rejected + follow->unplaced;
    if (accounted < sectors_on_track(follow->track)) return;
    next_track(follow, END_INFERRED);
}

// A packet other than the marked one the inferred end waited for: the guess
// stands.
void guess_stands(track_follow* follow) {
    if (follow->inferred_from == 0) return;
    follow->guessed = follow->inferred_from;
    follow->inferred_from = 0;
}

void start_call(track_follow* follow) {
    follow->guessed = 0;
    follow->became_uncertain = false;
}

// The late last packet of the track before: its end was its mark after all.
int give_back(track_follow* follow, int sector) {
    const int track = follow->inferred_from;
    follow->inferred_from = 0;
    std::uint32_t seen = follow->inferred_seen;
    if (sector >= 0 && sector < sectors_on_track(track)) seen |= 1u << sector;
    // The current track has had no packet: its probation was the guess's.
    follow->on_probation = follow->inferred_on_probation;
    judge_probation(follow, track, seen, END_MARK);
    return track;
}

}  // namespace

int follow_accepted(track_follow* follow, int sector, int last) {
    start_call(follow);
    if (follow->inferred_from != 0 && last) return give_back(follow, sector);
    guess_stands(follow);
    const int track = follow->track;
    if (sector >= 0 && sector < sectors_on_track(track))
        follow->seen |= 1u << sector;
    else
        ++follow->unplaced;
    if (last)
        next_track(follow, END_MARK);
    else if (!follow->mark_ends_only)
        end_if_accounted(follow);
    return track;
}

void follow_rejected(track_follow* follow) {
    start_call(follow);
    guess_stands(follow);
    ++follow->rejected;
    end_if_accounted(follow);
}

void follow_retries_exhausted(track_follow* follow) {
    start_call(follow);
    guess_stands(follow);
    next_track(follow, END_RETRIES);
}

void follow_finish(track_follow* follow, bool stopped) {
    start_call(follow);
    guess_stands(follow);
    const bool had_packets = follow->seen != 0 || follow->rejected != 0 || follow->unplaced != 0;
    if (!stopped || !follow->on_probation || !had_packets || follow->uncertain_from != 0) return;
    follow->on_probation = false;
    follow->uncertain_from = follow->track;
    follow->became_uncertain = true;
}
