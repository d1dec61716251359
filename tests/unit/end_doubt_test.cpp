// A rejected packet that may have ended its track: which evidence of the
// packets after it rules out each reading, and what is left when none does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d64/d64.h"
#include "stream/end_doubt.h"
#include "stream/follow.h"

namespace {

constexpr std::uint8_t RETRIES_MARKS_GARBLED = 0x01;  // one bit of the all-clear marks flipped
constexpr std::uint8_t SECTOR_MARKS_BAD = 0x3F;       // a sector's marks, nothing like retries

// One packet after the rejected one: accepted with a sector number, data
// (an id: equal ids are equal data; a negative one is a spoiled read) and
// the mark; or rejected, retries exhausted, or the adapter's prompt.
struct step {
    char kind;  // 'a', 'r', 'x', 'p'
    int sector = 0;
    int data = 0;
    bool last = false;
};

step acc(int sector, int data, bool last = false) { return step{'a', sector, data, last}; }

// The sound data of `sector` of `track` on a disk full of files: every
// sector differs from every other.
int full(int track, int sector) { return track * 100 + sector; }

// `count` packets of `track` from sector `from` on, with data from `data`,
// the last one marked when `marked`.
std::vector<step> run_of(int track, int from, int count, int (*data)(int, int), bool marked) {
    std::vector<step> steps;
    for (int k = 0; k < count; ++k)
        steps.push_back(acc(from + k, data(track, from + k), marked && k == count - 1));
    return steps;
}

int blank(int, int) { return 7; }  // a freshly formatted disk: every sector alike

struct doubt_run {
    end_doubt doubt;
    bool opened = false;
    int decided_after = -1;  // steps after the rejected one when one reading was left; -1: never
};

// Tracks 1 to track-1 whole, then `before` packets of `track`, then the
// rejected packet with `marks`, then `after`.
doubt_run play(int track, const std::vector<step>& before, std::uint8_t marks, const std::vector<step>& after) {
    doubt_run run;
    track_follow follow;
    std::uint32_t sound = 0;
    std::uint64_t digest[D64_MAX_SECTORS_PER_TRACK] = {};
    for (int t = 1; t < track; ++t)
        for (int s = 0; s < sectors_on_track(t); ++s) follow_accepted(&follow, s, s == sectors_on_track(t) - 1);
    for (const step& s : before) {
        follow_accepted(&follow, s.sector, s.last);
        if (s.data >= 0) {
            sound |= 1u << s.sector;
            digest[s.sector] = static_cast<std::uint64_t>(s.data);
        }
    }
    run.opened = doubt_open(&run.doubt, &follow, 1000, marks, sound, digest);
    if (!run.opened) return run;
    for (std::size_t i = 0; i < after.size(); ++i) {
        const step& s = after[i];
        if (s.kind == 'a') doubt_accepted(&run.doubt, s.sector, s.last, s.data >= 0, static_cast<std::uint64_t>(s.data));
        if (s.kind == 'r') doubt_rejected(&run.doubt);
        if (s.kind == 'x') doubt_retries(&run.doubt);
        if (s.kind == 'p') doubt_prompt(&run.doubt);
        if (run.decided_after < 0 && doubt_decided(&run.doubt)) run.decided_after = static_cast<int>(i) + 1;
    }
    return run;
}

std::vector<step> join(std::initializer_list<std::vector<step>> parts) {
    std::vector<step> all;
    for (const std::vector<step>& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Every track from `from` to 35 whole, with data from `data`.
std::vector<step> tracks_from(int from, int (*data)(int, int)) {
    std::vector<step> steps;
    for (int t = from; t <= D64_TRACKS; ++t) {
        const std::vector<step> more = run_of(t, 0, sectors_on_track(t), data, true);
        steps.insert(steps.end(), more.begin(), more.end());
    }
    return steps;
}

struct evidence_case {
    const char* name;
    int track;
    std::vector<step> before;
    std::uint8_t marks;
    std::vector<step> after;
    int decided_after;   // -1: still in doubt at the end
    doubt_branch choice;
};

void PrintTo(const evidence_case& c, std::ostream* os) { *os << c.name; }

class Evidence : public testing::TestWithParam<evidence_case> {};

TEST_P(Evidence, RulesOutOneReadingAsSoonAsThePacketsShow) {
    const evidence_case& c = GetParam();
    const doubt_run run = play(c.track, c.before, c.marks, c.after);
    ASSERT_TRUE(run.opened);
    EXPECT_EQ(run.decided_after, c.decided_after);
    EXPECT_EQ(doubt_choice(&run.doubt), c.choice);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Evidence,
    testing::Values(
        // The drive gave up on track 7 after sectors 0-9; track 8 follows.
        // Its sector 0 arrives soundly with other data than 7/0: track 7
        // ended at the rejected packet.
        evidence_case{"sound_read_of_a_held_sector_differs", 7, run_of(7, 0, 10, full, false),
                      RETRIES_MARKS_GARBLED, run_of(8, 0, 21, full, true), 1, BRANCH_ENDED},
        // The same read with the same data is a repeat, not evidence.
        evidence_case{"repeat_with_equal_data_tells_nothing", 7, run_of(7, 0, 10, full, false),
                      SECTOR_MARKS_BAD, {acc(3, full(7, 3))}, -1, BRANCH_GOES_ON},
        // A spoiled read may differ from the sound one: no evidence either.
        evidence_case{"spoiled_read_tells_nothing", 7, run_of(7, 0, 10, full, false), SECTOR_MARKS_BAD,
                      {acc(3, -1)}, -1, BRANCH_GOES_ON},
        // Track 17 has sectors 19 and 20, track 18 does not.
        evidence_case{"number_only_this_track_holds", 17, run_of(17, 0, 4, blank, false), RETRIES_MARKS_GARBLED,
                      {acc(19, 7)}, 1, BRANCH_GOES_ON},
        // The track ends at its mark with every sector once: the packets
        // after the rejected one were its own.
        evidence_case{"track_ends_full", 3, run_of(3, 0, 5, blank, false), RETRIES_MARKS_GARBLED,
                      run_of(3, 6, 15, blank, true), 15, BRANCH_GOES_ON},
        evidence_case{"track_ends_full_with_a_second_rejected_packet", 3, run_of(3, 0, 5, blank, false),
                      SECTOR_MARKS_BAD, join({run_of(3, 6, 4, blank, false), {step{'r'}}, run_of(3, 11, 10, blank, true)}),
                      15, BRANCH_GOES_ON},
        // With nothing of the track before it, a whole next track would look
        // the same: only the stream's end tells.
        evidence_case{"nothing_before_it_then_a_whole_track", 3, {}, RETRIES_MARKS_GARBLED,
                      run_of(4, 0, 21, blank, true), -1, BRANCH_ENDED},
        // A blank disk: no read tells, but the prompt comes when the reading
        // that ended track 7 has all 35 tracks and the other has 34.
        evidence_case{"blank_disk_told_by_the_prompt", 7, run_of(7, 0, 10, blank, false), SECTOR_MARKS_BAD,
                      join({tracks_from(8, blank), {step{'p'}}}), static_cast<int>(tracks_from(8, blank).size()) + 1,
                      BRANCH_ENDED},
        // A mid-track rejected packet on a blank disk, in the last zone (no
        // number tells) and with a repeat that keeps its track from ending
        // full: the reading that ended the track runs out of tracks first,
        // and the next packet rules it out.
        evidence_case{"blank_disk_packet_after_the_last_track", 32, run_of(32, 0, 10, blank, false),
                      SECTOR_MARKS_BAD,
                      join({run_of(32, 11, 3, blank, false), {acc(11, 7)}, run_of(32, 14, 3, blank, true),
                            tracks_from(33, blank)}),
                      7 + 17 + 17 + 1, BRANCH_GOES_ON}),
    [](const testing::TestParamInfo<evidence_case>& p) { return std::string(p.param.name); });

TEST(EndDoubt, NoDoubtWhenTheCountEndsTheTrackAtTheRejectedPacket) {
    const doubt_run run = play(5, run_of(5, 0, 20, full, false), RETRIES_MARKS_GARBLED, {});
    EXPECT_FALSE(run.opened);
}

TEST(EndDoubt, StreamThatStopsLeavesTheLikelierReadingAndNamesTheTracksInDoubt) {
    // Track 7 gave up after 10 sectors, then track 8 on a blank disk until
    // the stream stops on track 9.
    const std::vector<step> after = join({run_of(8, 0, 21, blank, true), run_of(9, 0, 5, blank, false)});
    struct {
        std::uint8_t marks;
        doubt_branch choice;
    } cases[] = {{RETRIES_MARKS_GARBLED, BRANCH_ENDED}, {SECTOR_MARKS_BAD, BRANCH_GOES_ON}};
    for (const auto& c : cases) {
        const doubt_run run = play(7, run_of(7, 0, 10, blank, false), c.marks, after);
        EXPECT_FALSE(doubt_decided(&run.doubt));
        EXPECT_EQ(doubt_choice(&run.doubt), c.choice);
        int first = 0;
        int last = 0;
        ASSERT_TRUE(doubt_differing_tracks(&run.doubt, &first, &last));
        EXPECT_EQ(first, 7);
        EXPECT_EQ(last, 9);
    }
}

TEST(EndDoubt, HeldPacketsGoWhereTheChosenReadingPutsThem) {
    const doubt_run run = play(7, run_of(7, 0, 10, full, false), RETRIES_MARKS_GARBLED, run_of(8, 0, 3, full, false));
    ASSERT_TRUE(doubt_decided(&run.doubt));
    ASSERT_EQ(run.doubt.events, 4);  // the rejected packet and three sectors
    for (int i = 1; i < run.doubt.events; ++i) EXPECT_EQ(run.doubt.event[i].track[BRANCH_ENDED], 8) << i;
    EXPECT_EQ(run.doubt.branch[BRANCH_ENDED].track, 8);
}

TEST(EndDoubt, DigestsOfEqualDataAreEqualAndOfOtherDataDiffer) {
    std::uint8_t a[D64_SECTOR_BYTES] = {};
    std::uint8_t b[D64_SECTOR_BYTES] = {};
    EXPECT_EQ(sector_digest(a), sector_digest(b));
    b[255] = 1;
    EXPECT_NE(sector_digest(a), sector_digest(b));
}

}  // namespace
