// Following the copy stream's tracks when marks are lost: inferred ends, the
// late last packet given back, guesses that stand, and the tracks after a
// guess that can no longer be trusted to lie at their places.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d64/d64.h"
#include "stream/follow.h"

namespace {

// One packet of a script: accepted with a sector number (and the mark),
// rejected by the check byte, or retries exhausted; or the stream's end.
struct step {
    char kind;  // 'a' accepted, 'r' rejected, 'x' retries exhausted, 'f' stream over
    int sector = 0;
    bool last = false;
};

step acc(int sector, bool last = false) { return step{'a', sector, last}; }
const step REJECTED{'r'};
const step RETRIES{'x'};
const step FINISH{'f'};

// Every sector of `track` in order, the last one marked; `except` left out,
// `unmarked_last` keeps the mark off (for a track whose last packet is
// rejected and given separately).
std::vector<step> whole_track(int track, int except = -1) {
    std::vector<step> steps;
    const int count = sectors_on_track(track);
    for (int s = 0; s < count; ++s)
        if (s != except) steps.push_back(acc(s, s == count - 1));
    return steps;
}

// Every sector but the last, then the last one rejected.
std::vector<step> track_with_rejected_last(int track) {
    std::vector<step> steps;
    for (int s = 0; s + 1 < sectors_on_track(track); ++s) steps.push_back(acc(s));
    steps.push_back(REJECTED);
    return steps;
}

std::vector<step> tracks_before(int track) {
    std::vector<step> steps;
    for (int t = 1; t < track; ++t) {
        const std::vector<step> more = whole_track(t);
        steps.insert(steps.end(), more.begin(), more.end());
    }
    return steps;
}

struct outcome {
    std::vector<int> tracks;   // the track of every accepted packet, in order
    std::vector<int> guessed;  // the guesses as they came to stand
    int uncertain_from = 0;
    int uncertain_events = 0;  // calls that set uncertain_from
    int track = 0;             // where the follow stands at the end
};

outcome play(const std::vector<step>& steps) {
    track_follow follow;
    outcome out;
    for (const step& s : steps) {
        switch (s.kind) {
        case 'a': out.tracks.push_back(follow_accepted(&follow, s.sector, s.last ? 1 : 0)); break;
        case 'r': follow_rejected(&follow); break;
        case 'x': follow_retries_exhausted(&follow); break;
        default: follow_finish(&follow); break;
        }
        if (follow.guessed != 0) out.guessed.push_back(follow.guessed);
        if (follow.became_uncertain) ++out.uncertain_events;
    }
    out.uncertain_from = follow.uncertain_from;
    out.track = follow.track;
    return out;
}

std::vector<step> join(std::initializer_list<std::vector<step>> parts) {
    std::vector<step> all;
    for (const std::vector<step>& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(TrackFollow, MarksAloneEndTracksWithoutGuesses) {
    const outcome out = play(join({tracks_before(36), {FINISH}}));
    EXPECT_EQ(out.track, 36);
    EXPECT_TRUE(out.guessed.empty());
    EXPECT_EQ(out.uncertain_from, 0);
}

TEST(TrackFollow, RejectedLastPacketIsAGuessOnceTheNextTrackBegins) {
    // Track 5's last packet rejected: its end is inferred at once, the guess
    // stands with track 6's first packet, which counts for track 6.
    const outcome out = play(join({tracks_before(5), track_with_rejected_last(5), {acc(0)}}));
    EXPECT_EQ(out.track, 6);
    EXPECT_EQ(out.tracks.back(), 6);
    EXPECT_EQ(out.guessed, std::vector<int>{5});
    EXPECT_EQ(out.uncertain_from, 0);
}

TEST(TrackFollow, GuessStandsWhenTheStreamEnds) {
    for (const step& next : {FINISH, REJECTED, RETRIES}) {
        const outcome out = play(join({tracks_before(20), track_with_rejected_last(20), {next}}));
        EXPECT_EQ(out.guessed, std::vector<int>{20}) << next.kind;
    }
}

TEST(TrackFollow, LastTrackGuessStandsAtOnce) {
    const outcome out = play(join({tracks_before(35), track_with_rejected_last(35)}));
    EXPECT_EQ(out.track, 36);
    EXPECT_EQ(out.guessed, std::vector<int>{35});
}

TEST(TrackFollow, LateMarkedPacketIsGivenBackAndNothingIsGuessed) {
    // A rejected duplicate made the count full one packet early; the real
    // last packet, marked, belongs to track 9.
    std::vector<step> steps = tracks_before(9);
    for (int s = 0; s < 20; ++s) {
        steps.push_back(acc(s));
        if (s == 3) steps.push_back(REJECTED);
    }
    steps.push_back(acc(20, true));
    steps.push_back(acc(0));
    steps.push_back(FINISH);
    const outcome out = play(steps);
    EXPECT_EQ(out.tracks[out.tracks.size() - 2], 9);
    EXPECT_EQ(out.tracks.back(), 10);
    EXPECT_TRUE(out.guessed.empty());
    EXPECT_EQ(out.uncertain_from, 0);
}

TEST(TrackFollow, StreamThatStopsOnATrackOnProbationLeavesItUncertain) {
    // Track 26's guessed end puts the next packets on 27; the stream stops
    // there before 27 could show that it is in step.
    std::vector<step> steps = join({tracks_before(26), track_with_rejected_last(26), {acc(0), acc(1)}});
    track_follow follow;
    for (const step& s : steps) {
        if (s.kind == 'a') follow_accepted(&follow, s.sector, s.last ? 1 : 0);
        if (s.kind == 'r') follow_rejected(&follow);
    }
    follow_finish(&follow, true);
    EXPECT_EQ(follow.uncertain_from, 27);
    EXPECT_TRUE(follow.became_uncertain);

    // A stream that stops right after the guess put nothing on 27 yet, and
    // one that does not stop leaves the judging to the track's end.
    for (bool stopped : {true, false}) {
        track_follow quiet;
        const std::vector<step> head =
            stopped ? join({tracks_before(26), track_with_rejected_last(26)}) : steps;
        for (const step& s : head) {
            if (s.kind == 'a') follow_accepted(&quiet, s.sector, s.last ? 1 : 0);
            if (s.kind == 'r') follow_rejected(&quiet);
        }
        follow_finish(&quiet, !stopped ? false : true);
        EXPECT_EQ(quiet.uncertain_from, 0) << stopped;
    }
}

struct after_guess_case {
    const char* name;
    std::vector<step> after;  // what follows track 12's rejected last packet
    int uncertain_from;
};

void PrintTo(const after_guess_case& c, std::ostream* os) { *os << c.name; }

class AfterAGuess : public testing::TestWithParam<after_guess_case> {};

TEST_P(AfterAGuess, TracksAreUncertainUntilOneEndsFull) {
    const after_guess_case& c = GetParam();
    const outcome out = play(join({tracks_before(12), track_with_rejected_last(12), c.after, {FINISH}}));
    EXPECT_EQ(out.guessed.front(), 12);
    EXPECT_EQ(out.uncertain_from, c.uncertain_from);
    EXPECT_EQ(out.uncertain_events, c.uncertain_from != 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, AfterAGuess,
    testing::Values(
        // The next track arrives whole: the stream is in step again, and a
        // short track later is only a short track.
        after_guess_case{"next_track_whole", join({whole_track(13), whole_track(14, 5)}), 0},
        // A leftover of track 12 counted for 13, then track 12's mark ends
        // "13" after two packets: every later track may be one off.
        after_guess_case{"leftovers_end_the_next_track_short", {acc(19), acc(20, true), acc(0)}, 13},
        after_guess_case{"next_track_given_up", {acc(0), acc(1), RETRIES}, 13},
        // Track 13 guessed as well: the probation passes on to track 14.
        after_guess_case{"next_track_guessed_then_whole", join({track_with_rejected_last(13), whole_track(14)}), 0},
        after_guess_case{"next_track_guessed_then_short",
                         join({track_with_rejected_last(13), {acc(0), acc(1, true)}}), 14},
        // A late mark given back to a track on probation that still lacks a
        // sector: that track may be the remains of the one before.
        after_guess_case{"next_track_given_back_short", join({track_with_rejected_last(13), {acc(0, true)}}), 13},
        // The next track's own late mark given back: its end was its mark,
        // and all its sectors came.
        after_guess_case{"next_track_given_back_whole",
                         join({{acc(0), REJECTED},
                               [] {
                                   std::vector<step> s;
                                   for (int k = 1; k < 20; ++k) s.push_back(acc(k));
                                   s.push_back(acc(20, true));
                                   return s;
                               }()}),
                         0}),
    [](const testing::TestParamInfo<after_guess_case>& p) { return std::string(p.param.name); });

}  // namespace
