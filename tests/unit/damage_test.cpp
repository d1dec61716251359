// The damage report: the walk of the directory and the file chains over
// crafted images, and the report's exact text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <algorithm>
#include <vector>

#include "cbmdos/walk.h"
#include "d64/damage.h"
#include "read_image_back.h"
#include "report/damage_report.h"

namespace {

using chain = std::vector<std::pair<int, int>>;

// A formatted disk as the drive leaves it: the BAM at 18/0 with every other
// sector free but 18/1, an empty directory at 18/1, every sector stored. A
// disk of 40 tracks keeps the BAM entries of tracks 36-40 at `extension`
// (0xC0 or 0xAC), or has none when it is 0.
struct disk {
    // The disk's bytes, zero-filled at construction and sized by `disk_image_bytes(tracks)`. Every
    // byte not written by the helpers below stays zero, so a link byte left alone reads as track
    // 0.
    std::vector<std::uint8_t> image;
    // The copy's record for this image: one condition per sector plus per-track flags. The tests
    // change it through `set` or directly, then hand it to `walk_disk` or the report together with
    // `image`.
    copy_damage damage{};
    // Byte offset in 18/0 where the entries for tracks 36-40 start, or 0 for none. `bam_entry`
    // reads it on every call, so it must not change once the BAM has been written.
    int extension;

    // The defaults give a 35-track disk with no entries for tracks 36-40, as most tests use.
    explicit disk(int tracks = D64_TRACKS, int extension_at = 0)
        : image(static_cast<std::size_t>(disk_image_bytes(tracks)), 0), extension(extension_at) {
        // `damage_start` runs first so that the loop below can overwrite each of its conditions
        // with stored, which leaves a record in which the test expects `damage_found` to be false.
        damage_start(&damage, tracks);
        for (sector_condition& c : damage.sectors) c = SECTOR_STORED;
        // Bytes 0-1 of 18/0 link to the first directory sector 18/1. Byte 2 is written as the
        // drive does, and byte 3 stays zero.
        std::uint8_t* bam = at(18, 0);
        bam[0] = 18;
        bam[1] = 1;
        bam[2] = 0x41;
        // Every sector starts free so that each free count ends up equal to the track's sector
        // count. On 40 tracks without `extension`, `set_free` skips tracks 36-40, and their bytes
        // stay zero.
        for (int t = 1; t <= tracks; ++t)
            for (int s = 0; s < sectors_on_track(t); ++s) set_free(t, s, true);
        // These two calls come after the loop: each clears a bit set above and lowers its track's
        // count by one, so track 18 ends with two sectors used.
        set_free(18, 0, false);
        set_free(18, 1, false);
        // Byte 0 of 18/1 is still zero from the fill, so 18/1 links to 0/0xFF. This is the same
        // end mark that `write_chain` writes, and it makes the empty directory a one-sector chain.
        at(18, 1)[1] = 0xFF;
    }

    // Points at the first of the sector's `D64_SECTOR_BYTES` bytes. The product is formed in
    // `long`, and the track and sector must be ones `sector_index` accepts.
    std::uint8_t* at(int track, int sector) {
        return image.data() + static_cast<long>(sector_index(track, sector)) * D64_SECTOR_BYTES;
    }

    // The BAM entry of `track`: a free count, then one bit per sector.
    // Nullptr for tracks 36-40 of a BAM without entries for them.
    std::uint8_t* bam_entry(int track) {
        // Entries are 4 bytes each from byte 4 of 18/0. For example, track 1 is at offset 4 and
        // track 35 is at 4 + 4 * 34 = 140.
        if (track <= D64_TRACKS) return at(18, 0) + 4 + 4 * (track - 1);
        // Tracks past 35 count from `extension`. For example, track 38 with `extension` 0xC0 is at
        // 0xC0 + 4 * 2 = 0xC8.
        return extension == 0 ? nullptr : at(18, 0) + extension + 4 * (track - D64_TRACKS - 1);
    }

    // Keeps the bit and the free count in step, and repeated calls are harmless. Tests that need a
    // count disagreeing with its bits edit `bam_entry(...)[0]` directly instead.
    void set_free(int track, int sector, bool free) {
        std::uint8_t* entry = bam_entry(track);
        if (entry == nullptr) return;
        // Byte 1 + sector / 8 of the entry holds the bit 1 << (sector % 8). For example, sector 17
        // is bit 0x02 of entry byte 3, which is the bit the "sector 17" extension case sets by
        // hand.
        std::uint8_t* bits = entry + 1 + sector / 8;
        const auto bit = static_cast<std::uint8_t>(1u << (sector % 8));
        // A set bit means free. When the bit already says what is asked, the call returns here, so
        // the count is never moved twice for one sector.
        if (((*bits & bit) != 0) == free) return;
        *bits = static_cast<std::uint8_t>(*bits ^ bit);
        // The count moves by exactly one for each bit flipped, wrapping as an 8-bit value.
        entry[0] = static_cast<std::uint8_t>(entry[0] + (free ? 1 : -1));
    }

    // Writes only bytes 0-1 of the sector, so the rest of its contents stays as it was. A test can
    // therefore redirect one link of a chain already built.
    void link(int track, int sector, int to_track, int to_sector) {
        at(track, sector)[0] = static_cast<std::uint8_t>(to_track);
        at(track, sector)[1] = static_cast<std::uint8_t>(to_sector);
    }

    // Links the sectors in order, the last one ending the chain, and marks
    // them used.
    void write_chain(const chain& sectors) {
        // A chain of n sectors gets n - 1 links to the next pair and one end mark of 0/0xFF. An
        // empty vector writes nothing.
        for (std::size_t i = 0; i < sectors.size(); ++i) {
            const auto [t, s] = sectors[i];
            if (i + 1 < sectors.size()) {
                link(t, s, sectors[i + 1].first, sectors[i + 1].second);
            } else {
                link(t, s, 0, 0xFF);
            }
            // Marks each sector used as it is linked. A sector that is already used, such as 18/1
            // in a directory chain, is left alone by `set_free`.
            set_free(t, s, false);
        }
    }

    // A directory entry in slot `slot` (0-7) of directory sector 18/`dir`.
    void entry(int dir, int slot, std::uint8_t type, const char* name, int track, int sector, int blocks) {
        // Slot `slot` starts 32 bytes per slot into the sector. This function writes only bytes
        // 2-31 of it, so the chain link kept in bytes 0-1 of slot 0 survives.
        std::uint8_t* e = at(18, dir) + 32 * slot;
        e[2] = type;
        e[3] = static_cast<std::uint8_t>(track);
        e[4] = static_cast<std::uint8_t>(sector);
        // The name field is bytes 5-20. It is padded with 0xA0 first, then the name's bytes are
        // copied without a terminator, so a name may hold at most 16 characters.
        std::memset(e + 5, 0xA0, 16);
        std::memcpy(e + 5, name, std::strlen(name));
        // The block count is stored low byte first. For example, 664 is stored as 0x98 then 0x02.
        e[30] = static_cast<std::uint8_t>(blocks & 0xFF);
        e[31] = static_cast<std::uint8_t>(blocks >> 8);
    }

    // A closed PRG file of the given sectors, listed in slot `slot` of 18/1.
    void file(int slot, const char* name, const chain& sectors) {
        // The chain is written before the entry, which takes the first pair of `sectors` as the
        // file's start, so `sectors` must not be empty.
        write_chain(sectors);
        // Type 0x82 is what the comment above calls a closed PRG. The claimed size is the chain's
        // length, so a test that wants a different claim edits byte 30 afterwards.
        entry(1, slot, 0x82, name, sectors[0].first, sectors[0].second, static_cast<int>(sectors.size()));
    }

    // Changes only the record's condition for the sector. The image bytes stay as written, so a
    // "missing" sector still holds a valid link that the walk must not follow.
    void set(int track, int sector, sector_condition condition) {
        damage.sectors[sector_index(track, sector)] = condition;
    }

    std::string report() {
        // Prints the report into a temporary file and then reads all of it back.
        std::FILE* out = std::tmpfile();
        print_damage_report(out, image.data(), &damage);
        // `ftell` is taken while the position is still at the end of what was printed, so it gives
        // the text's length in bytes.
        std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
        std::rewind(out);
        // A short read is reported as a test failure, but the string is returned anyway.
        EXPECT_EQ(std::fread(text.data(), 1, text.size(), out), text.size());
        std::fclose(out);
        return text;
    }
};

// The pairs (track, first) through (track, first + count - 1), in order. For example, `run(17, 0,
// 5)` gives 17/0 to 17/4.
chain run(int track, int first, int count) {
    chain sectors;
    for (int s = first; s < first + count; ++s) sectors.emplace_back(track, s);
    return sectors;
}

// ---- Conditions through a copy

TEST(DamageConditions, FinishedCopyTurnsEverySectorNotStoredIntoMissing) {
    // `damage_start` is called here without a track count; the test then expects every sector to
    // begin as not stored, since `damage_found` is true right away.
    copy_damage damage;
    damage_start(&damage);
    EXPECT_TRUE(damage_found(&damage));
    for (sector_condition& c : damage.sectors) c = SECTOR_STORED;
    EXPECT_FALSE(damage_found(&damage));

    // The first and last sectors of a 35-track record. Passing 0 to `damage_finish` means the copy
    // was not stopped, and the test expects each sector still not copied to become missing.
    damage.sectors[sector_index(35, 16)] = SECTOR_NOT_COPIED;
    damage.sectors[sector_index(1, 0)] = SECTOR_NOT_COPIED;
    damage_finish(&damage, 0);
    EXPECT_EQ(damage.sectors[sector_index(35, 16)], SECTOR_MISSING);
    EXPECT_EQ(damage.sectors[sector_index(1, 0)], SECTOR_MISSING);
    EXPECT_EQ(damage.stop_track, 0);
    EXPECT_TRUE(damage_found(&damage));
}

TEST(DamageConditions, FailedCopyKeepsTheStopTrackAndLaterTracksNotCopied) {
    copy_damage damage;
    damage_start(&damage);
    // Stores every sector before 20/5, so the stream is taken to have stopped at 20/5.
    for (int index = 0; index < sector_index(20, 5); ++index) damage.sectors[index] = SECTOR_STORED;
    damage.sectors[sector_index(7, 3)] = SECTOR_NOT_COPIED;
    // With stop track 20, the test expects 7/3 (before the stop) to turn missing, while 20/5 and
    // every later sector stay not copied.
    damage_finish(&damage, 20);
    EXPECT_EQ(damage.stop_track, 20);
    EXPECT_EQ(damage.sectors[sector_index(7, 3)], SECTOR_MISSING);
    EXPECT_EQ(damage.sectors[sector_index(19, 18)], SECTOR_STORED);
    EXPECT_EQ(damage.sectors[sector_index(20, 4)], SECTOR_STORED);
    EXPECT_EQ(damage.sectors[sector_index(20, 5)], SECTOR_NOT_COPIED);
    EXPECT_EQ(damage.sectors[sector_index(35, 16)], SECTOR_NOT_COPIED);
}

// `end_guessed` and `uncertain` are indexed by track minus one, so index 11 is track 12 and index
// 34 is track 35. Either flag on its own, with every sector stored, is expected to call for a
// report.
TEST(DamageConditions, FlagsAloneCallForTheReport) {
    disk d;
    EXPECT_FALSE(damage_found(&d.damage));
    d.damage.end_guessed[11] = true;
    EXPECT_TRUE(damage_found(&d.damage));
    d.damage.end_guessed[11] = false;
    d.damage.uncertain[34] = true;
    EXPECT_TRUE(damage_found(&d.damage));
}

// A test name from a case's description: what GoogleTest allows of it.
std::string case_name(const char* what) {
    std::string name;
    // Replaces each byte that is not a letter or digit with '_'. For example, "link to itself"
    // becomes "link_to_itself", a name GoogleTest accepts for a parameter.
    for (const char* p = what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// ---- File chains: a five-sector file on 17/0-4, changed by each case

struct chain_case {
    // Shown in failure output and turned into the test name by `case_name`, so the descriptions
    // within one table must differ.
    const char* what;
    void (*change)(disk*);
    // The expected end of the walk, and after it the expected place and link target of the break.
    // Unused coordinates are 0.
    chain_end end;
    int track, sector, to_track, to_sector;
    // Expected counts of sectors read intact, read although spoiled, and lost.
    int sound, spoiled, lost;
};

// Each case starts from a five-sector file on 17/0-17/4. For example, "missing in the middle"
// breaks at 17/2, leaving 17/0-1 sound (2) and 17/2-4 lost (3). "link back" stops at 17/3, which
// points to 17/1, so 4 are sound and 1 is lost.
const chain_case CHAIN_CASES[] = {
    {"intact", [](disk*) {}, CHAIN_COMPLETE, 0, 0, 0, 0, 5, 0, 0},
    {"missing in the middle", [](disk* d) { d->set(17, 2, SECTOR_MISSING); }, CHAIN_MISSING, 17, 2, 0, 0, 2,
     0, 3},
    {"missing last sector", [](disk* d) { d->set(17, 4, SECTOR_MISSING); }, CHAIN_MISSING, 17, 4, 0, 0, 4, 0,
     1},
    {"missing first sector", [](disk* d) { d->set(17, 0, SECTOR_MISSING); }, CHAIN_MISSING, 17, 0, 0, 0, 0, 0,
     5},
    {"not copied", [](disk* d) { d->set(17, 3, SECTOR_NOT_COPIED); }, CHAIN_NOT_COPIED, 17, 3, 0, 0, 3, 0, 2},
    {"spoiled sector read through", [](disk* d) { d->set(17, 1, SECTOR_SPOILED); }, CHAIN_COMPLETE, 0, 0, 0,
     0, 4, 1, 0},
    {"link back into the chain", [](disk* d) { d->link(17, 3, 17, 1); }, CHAIN_LOOP, 17, 3, 17, 1, 4, 0, 1},
    {"link to itself", [](disk* d) { d->link(17, 0, 17, 0); }, CHAIN_LOOP, 17, 0, 17, 0, 1, 0, 4},
    {"link past track 35", [](disk* d) { d->link(17, 1, 36, 0); }, CHAIN_BAD_LINK, 17, 1, 36, 0, 2, 0, 3},
    {"link past the track's sectors", [](disk* d) { d->link(17, 1, 17, 21); }, CHAIN_BAD_LINK, 17, 1, 17, 21,
     2, 0, 3},
    {"sector 17 on track 31", [](disk* d) { d->link(17, 1, 31, 17); }, CHAIN_BAD_LINK, 17, 1, 31, 17, 2, 0, 3},
    {"entry starting past its track's sectors", [](disk* d) { d->at(18, 1)[4] = 30; }, CHAIN_BAD_LINK, 0, 0, 17,
     30, 0, 0, 5},
    {"chain longer than claimed", [](disk* d) { d->at(18, 1)[30] = 3; }, CHAIN_COMPLETE, 0, 0, 0, 0, 5, 0, 0},
    {"break past the claimed size", [](disk* d) {
         // Byte 30 of slot 0 is the low byte of the claimed size, here lowered to 2. The test
         // expects the walk to go on past the claim: 17/0-2 are sound and the missing 17/3 counts
         // as 1 lost.
         d->at(18, 1)[30] = 2;
         d->set(17, 3, SECTOR_MISSING);
     },
     CHAIN_MISSING, 17, 3, 0, 0, 3, 0, 1},
};

// GoogleTest finds this overload through argument-dependent lookup and prints the case's
// description in failure messages instead of its raw bytes.
void PrintTo(const chain_case& c, std::ostream* os) { *os << c.what; }

// Walks the disk `c` changed, whose one file is expected to end as `c` says.
void expect_chain(disk* d, const chain_case& c) {
    // The case changes a disk that already holds the file, so it can cut, redirect or mark sectors
    // of a complete chain.
    c.change(d);
    disk_walk walk;
    walk_disk(d->image.data(), &d->damage, &walk);
    // Every case keeps exactly one directory entry. If the walk lists a different number, the
    // `file[0]` checks below would not make sense, so the test stops here.
    ASSERT_EQ(walk.files, 1);
    const file_walk& f = walk.file[0];
    EXPECT_EQ(f.broke.end, c.end);
    EXPECT_EQ(f.broke.track, c.track);
    EXPECT_EQ(f.broke.sector, c.sector);
    EXPECT_EQ(f.broke.to_track, c.to_track);
    EXPECT_EQ(f.broke.to_sector, c.to_sector);
    EXPECT_EQ(f.sound, c.sound);
    EXPECT_EQ(f.spoiled, c.spoiled);
    EXPECT_EQ(f.lost, c.lost);
    // These cases leave every track's flags unset, so a file counts as damaged exactly when its
    // chain did not end complete or a spoiled sector was read.
    EXPECT_EQ(file_damaged(&f), c.end != CHAIN_COMPLETE || c.spoiled > 0);
}

class FileChain : public testing::TestWithParam<chain_case> {};

TEST_P(FileChain, EndsWhereItBreaksAndCountsWhatIsLost) {
    disk d;
    // Slot 0 of 18/1 is the first entry the walk reaches.
    d.file(0, "GAME", run(17, 0, 5));
    expect_chain(&d, GetParam());
}

// The generator gives each instance the name that `case_name` makes from its description.
INSTANTIATE_TEST_SUITE_P(Cases, FileChain, testing::ValuesIn(CHAIN_CASES),
                         [](const testing::TestParamInfo<chain_case>& p) { return case_name(p.param.what); });

// ---- File chains on a 40-track disk: 17/0 -> 38/4 -> 40/16

const chain_case FORTY_TRACK_CHAIN_CASES[] = {
    {"intact", [](disk*) {}, CHAIN_COMPLETE, 0, 0, 0, 0, 3, 0, 0},
    {"missing on track 38", [](disk* d) { d->set(38, 4, SECTOR_MISSING); }, CHAIN_MISSING, 38, 4, 0, 0, 1, 0, 2},
    {"not copied on track 40", [](disk* d) { d->set(40, 16, SECTOR_NOT_COPIED); }, CHAIN_NOT_COPIED, 40, 16, 0,
     0, 2, 0, 1},
    {"spoiled on track 40", [](disk* d) { d->set(40, 16, SECTOR_SPOILED); }, CHAIN_COMPLETE, 0, 0, 0, 0, 2, 1,
     0},
    {"sector 17 on track 40", [](disk* d) { d->link(38, 4, 40, 17); }, CHAIN_BAD_LINK, 38, 4, 40, 17, 2, 0, 1},
    {"link past track 40", [](disk* d) { d->link(38, 4, 41, 0); }, CHAIN_BAD_LINK, 38, 4, 41, 0, 2, 0, 1},
    {"link back from track 40", [](disk* d) { d->link(40, 16, 38, 4); }, CHAIN_LOOP, 40, 16, 38, 4, 3, 0, 0},
    // The same image as a 35-track copy's record has it: track 38 is no
    // track of that disk.
    {"read as a 35-track disk", [](disk* d) { d->damage.tracks = D64_TRACKS; }, CHAIN_BAD_LINK, 17, 0, 38, 4,
     1, 0, 2},
};

// The same cases run over the chain 17/0 -> 38/4 -> 40/16, so some links cross into tracks 36-40.
class FileChainOnFortyTracks : public testing::TestWithParam<chain_case> {};

TEST_P(FileChainOnFortyTracks, FollowsTracks36To40) {
    // The extension at 0xC0 lets `set_free` mark 38/4 and 40/16 used, just as it does 17/0.
    disk d(D64_MAX_TRACKS, 0xC0);
    // The claimed size is 3, the chain's length, so "link back from track 40" reads all 3 sectors
    // sound and loses none.
    d.file(0, "HIGH", {{17, 0}, {38, 4}, {40, 16}});
    expect_chain(&d, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, FileChainOnFortyTracks, testing::ValuesIn(FORTY_TRACK_CHAIN_CASES),
                         [](const testing::TestParamInfo<chain_case>& p) { return case_name(p.param.what); });

TEST(FileChain, RelFileCountsItsSideSectorsToo) {
    disk d;
    // Two data chains of the relative file: three sectors on 20/0-2 and one on 21/0.
    d.write_chain(run(20, 0, 3));
    d.write_chain(run(21, 0, 1));
    // The entry claims 4 blocks: three data sectors and one more. Its type 0x84 is what makes the
    // walk follow bytes 21-22.
    d.entry(1, 0, 0x84, "DATA", 20, 0, 4);
    // Bytes 21-22 of slot 0 point at 21/0, the one-sector chain written above. Because 21/0 is
    // missing, the test expects the break at track 21 with 1 lost, while the three sectors on
    // track 20 stay sound.
    d.at(18, 1)[21] = 21;
    d.at(18, 1)[22] = 0;
    d.set(21, 0, SECTOR_MISSING);
    disk_walk walk;
    walk_disk(d.image.data(), &d.damage, &walk);
    ASSERT_EQ(walk.files, 1);
    EXPECT_EQ(walk.file[0].sound, 3);
    EXPECT_EQ(walk.file[0].broke.end, CHAIN_MISSING);
    EXPECT_EQ(walk.file[0].broke.track, 21);
    EXPECT_EQ(walk.file[0].lost, 1);
}

TEST(FileChain, SectorsOnUncertainTracksAreCounted) {
    disk d;
    d.file(0, "GAME", {{16, 0}, {17, 0}, {17, 5}});
    // Index 16 is track 17, which holds two of the file's three sectors, so the walk is expected
    // to count 2 uncertain sectors. That alone makes `file_damaged` true, with nothing missing.
    d.damage.uncertain[16] = true;
    disk_walk walk;
    walk_disk(d.image.data(), &d.damage, &walk);
    EXPECT_EQ(walk.file[0].uncertain, 2);
    EXPECT_TRUE(file_damaged(&walk.file[0]));
}

// ---- The directory

TEST(Directory, EmptyDiskHasOneSectorAndNoFiles) {
    // The disk exactly as the constructor leaves it: the test expects 18/0 to be read as the BAM
    // and 18/1 as the whole directory.
    disk d;
    disk_walk walk;
    walk_disk(d.image.data(), &d.damage, &walk);
    EXPECT_EQ(walk.directory.end, CHAIN_COMPLETE);
    EXPECT_EQ(walk.directory_sectors, 1);
    EXPECT_EQ(walk.files, 0);
    EXPECT_TRUE(walk.bam_read);
    EXPECT_EQ(walk.use[sector_index(18, 0)], USE_BAM);
    EXPECT_EQ(walk.use[sector_index(18, 1)], USE_DIRECTORY);
}

// 18 directory sectors in the drive's order, 8 one-block files each.
disk full_directory() {
    // Each of the 18 directory sectors in turn gets 8 entries.
    static const int order[18] = {1, 4, 7, 10, 13, 16, 2, 5, 8, 11, 14, 17, 3, 6, 9, 12, 15, 18};
    disk d;
    // The lambda is called at once to build the chain 18/1 -> 18/4 -> ... -> 18/18 in `order`, and
    // `write_chain` marks each of them used.
    d.write_chain([] {
        chain c;
        for (int s : order) c.emplace_back(18, s);
        return c;
    }());
    int track = 1;
    int sector = 0;
    for (int i = 0; i < 18; ++i) {
        for (int slot = 0; slot < 8; ++slot) {
            char name[17];
            // The name buffer holds 16 characters plus the terminator. "FILE 143" is the longest
            // name made here and needs 8.
            std::snprintf(name, sizeof name, "FILE %d", i * 8 + slot);
            // Each file is a one-block chain ending at once. Files take sectors in order from 1/0
            // across the low tracks, and 144 of them never reach track 18.
            d.write_chain({{track, sector}});
            d.entry(order[i], slot, 0x82, name, track, sector, 1);
            // Moves to sector 0 of the next track once the current track's `sectors_on_track`
            // sectors are used.
            if (++sector == sectors_on_track(track)) {
                sector = 0;
                ++track;
            }
        }
    }
    return d;
}

TEST(Directory, FullDirectoryNamesAll144Files) {
    disk d = full_directory();
    disk_walk walk;
    walk_disk(d.image.data(), &d.damage, &walk);
    EXPECT_EQ(walk.directory.end, CHAIN_COMPLETE);
    EXPECT_EQ(walk.directory_sectors, 18);
    ASSERT_EQ(walk.files, 144);
    // Compares only the first 8 bytes, since the name field's remaining bytes are the 0xA0
    // padding.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(walk.file[143].name), 8), "FILE 143");
    for (int i = 0; i < walk.files; ++i) EXPECT_FALSE(file_damaged(&walk.file[i])) << i;
}

TEST(Directory, ChainPast18SectorsIsCutOff) {
    disk d = full_directory();
    // Links the last directory sector, 18/18, onward to 19/0. The test expects the walk to stop at
    // 18/18 with CHAIN_TOO_LONG and keep the 144 files it already read.
    d.link(18, 18, 19, 0);
    disk_walk walk;
    walk_disk(d.image.data(), &d.damage, &walk);
    EXPECT_EQ(walk.directory.end, CHAIN_TOO_LONG);
    EXPECT_EQ(walk.directory.track, 18);
    EXPECT_EQ(walk.directory.sector, 18);
    EXPECT_EQ(walk.directory_sectors, 18);
    EXPECT_EQ(walk.files, 144);
}

struct directory_case {
    const char* what;
    void (*change)(disk*);
    chain_end end;
    int track, sector, to_track, to_sector;
    // Expected number of directory sectors read, whether through the chain or found as strays in
    // the BAM.
    int sectors_read;
    int files;
};

// 18/1 -> 18/4 -> 18/7, one file in each; the BAM marks all three used.
disk three_directory_sectors() {
    disk d;
    // 18/1 is already used, while 18/4 and 18/7 are marked used here. That BAM marking is what
    // lets the walk find 18/4 and 18/7 when the chain to them is broken.
    d.write_chain({{18, 1}, {18, 4}, {18, 7}});
    // `file` writes its entry into slot 0 of 18/1. The other two files are listed with `entry`
    // directly, in slot 0 of 18/4 and of 18/7.
    d.file(0, "ONE", run(17, 0, 2));
    d.write_chain(run(19, 0, 2));
    d.entry(4, 0, 0x82, "TWO", 19, 0, 2);
    d.write_chain(run(20, 0, 2));
    d.entry(7, 0, 0x82, "THREE", 20, 0, 2);
    return d;
}

// For example, "middle sector missing" breaks at 18/4 but still finds 18/7 through the BAM, giving
// 2 sectors and 2 files. Freeing 18/7 while 18/1 is missing leaves only 18/4, so 1 of each.
const directory_case DIRECTORY_CASES[] = {
    {"intact", [](disk*) {}, CHAIN_COMPLETE, 0, 0, 0, 0, 3, 3},
    {"loop back to the first sector", [](disk* d) { d->link(18, 7, 18, 1); }, CHAIN_LOOP, 18, 7, 18, 1, 3, 3},
    {"link out of range", [](disk* d) { d->link(18, 4, 18, 19); }, CHAIN_BAD_LINK, 18, 4, 18, 19, 3, 3},
    // The stray sector 18/7 is still found through the BAM.
    {"middle sector missing", [](disk* d) { d->set(18, 4, SECTOR_MISSING); }, CHAIN_MISSING, 18, 4, 0, 0, 2, 2},
    {"first sector missing", [](disk* d) { d->set(18, 1, SECTOR_MISSING); }, CHAIN_MISSING, 18, 1, 0, 0, 2, 2},
    {"first sector missing, stray sector free in the BAM",
     [](disk* d) {
         // With 18/1 gone the chain yields nothing, so the stray 18/4 and 18/7 can come only from
         // the BAM bits.
         d->set(18, 1, SECTOR_MISSING);
         d->set_free(18, 7, true);
     },
     CHAIN_MISSING, 18, 1, 0, 0, 1, 1},
    {"first sector missing, BAM missing too",
     [](disk* d) {
         d->set(18, 1, SECTOR_MISSING);
         // Without the BAM no stray sector can be found, so the walk is expected to find no
         // directory sector and no file.
         d->set(18, 0, SECTOR_MISSING);
     },
     CHAIN_MISSING, 18, 1, 0, 0, 0, 0},
    {"track 18 not copied",
     [](disk* d) {
         // Sectors 0-18 cover every sector `set_free` gave track 18 in the constructor. The break
         // is expected at 18/1, the directory's first sector.
         for (int s = 0; s < 19; ++s) d->set(18, s, SECTOR_NOT_COPIED);
     },
     CHAIN_NOT_COPIED, 18, 1, 0, 0, 0, 0},
};

void PrintTo(const directory_case& c, std::ostream* os) { *os << c.what; }

class DirectoryChain : public testing::TestWithParam<directory_case> {};

TEST_P(DirectoryChain, EndsWhereItBreaksAndFindsWhatCanBeFound) {
    const directory_case& c = GetParam();
    disk d = three_directory_sectors();
    c.change(&d);
    disk_walk walk;
    walk_disk(d.image.data(), &d.damage, &walk);
    EXPECT_EQ(walk.directory.end, c.end);
    EXPECT_EQ(walk.directory.track, c.track);
    EXPECT_EQ(walk.directory.sector, c.sector);
    EXPECT_EQ(walk.directory.to_track, c.to_track);
    EXPECT_EQ(walk.directory.to_sector, c.to_sector);
    EXPECT_EQ(walk.directory_sectors, c.sectors_read);
    EXPECT_EQ(walk.files, c.files);
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectoryChain, testing::ValuesIn(DIRECTORY_CASES),
                         [](const testing::TestParamInfo<directory_case>& p) { return case_name(p.param.what); });

TEST(Directory, BamBitsAreReadPerTrackAndSector) {
    disk d;
    EXPECT_TRUE(bam_sector_free(d.image.data(), 1, 0));
    EXPECT_FALSE(bam_sector_free(d.image.data(), 18, 1));
    // 17/20 is bit 1 << 4 of entry byte 3. 35/16 is bit 1 << 0 of entry byte 3. The neighbours
    // 35/15 and 18/18 are expected to stay free.
    d.set_free(35, 16, false);
    d.set_free(17, 20, false);
    EXPECT_FALSE(bam_sector_free(d.image.data(), 35, 16));
    EXPECT_TRUE(bam_sector_free(d.image.data(), 35, 15));
    EXPECT_FALSE(bam_sector_free(d.image.data(), 17, 20));
    EXPECT_TRUE(bam_sector_free(d.image.data(), 18, 18));
}

// What an entry may claim follows the disk's tracks: a first sector on
// tracks 36-40, or more blocks than 35 tracks hold, make sense on 40 only.
TEST(Directory, EntriesPastTrack35DescribeFilesOnlyOn40Tracks) {
    // Each case gives the entry's first track and claimed size, and whether it should count as a
    // file on 35 and on 40 tracks. The sizes straddle the limits: 664 is accepted on 35 tracks,
    // 665 only on 40, 749 on 40, and 750 on neither.
    struct {
        int first_track, blocks;
        bool on_35, on_40;
    } const cases[] = {
        {38, 2, false, true},    {40, 1, false, true},   {41, 1, false, false},  {17, 664, true, true},
        {17, 665, false, true},  {17, 749, false, true}, {17, 750, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "first track " << c.first_track << ", " << c.blocks << " blocks");
        // The disk is rebuilt for each case but walked twice, changing only the record's track
        // count between the walks.
        disk d(D64_MAX_TRACKS, 0xC0);
        d.entry(1, 0, 0x82, "ENTRY", c.first_track, 0, c.blocks);
        disk_walk walk;
        for (const int tracks : {D64_TRACKS, D64_MAX_TRACKS}) {
            d.damage.tracks = tracks;
            walk_disk(d.image.data(), &d.damage, &walk);
            const bool file = tracks == D64_TRACKS ? c.on_35 : c.on_40;
            EXPECT_EQ(walk.files, file ? 1 : 0) << tracks << " tracks";
            // Index 0 belongs to the first directory sector, 18/1. The one entry is expected there
            // either as a file or as one entry that describes no file, never both.
            EXPECT_EQ(walk.directory_nonsense[0], file ? 0 : 1) << tracks << " tracks";
        }
    }
}

// ---- The BAM of a 40-track disk

// Copies the five entries of tracks 36-40 at `from` to `to`.
void copy_extension(disk* d, int from, int to) {
    // Each of the five entries is 4 bytes long. For example, 0xC0 to 0xAC moves bytes 0xC0-0xD3 to
    // 0xAC-0xBF, so both places then hold the same entries.
    std::memmove(d->at(18, 0) + to, d->at(18, 0) + from, 5 * 4);
}

struct extension_case {
    const char* what;
    // Passed to the `disk` constructor as its `extension`, so `set_free` and `bam_entry` in
    // `change` work on this place only.
    int written_at;  // where the disk keeps tracks 36-40 before the change; 0 for nowhere
    void (*change)(disk*);
    bam_extension found;
};

const extension_case EXTENSION_CASES[] = {
    {"at 0xC0 only", 0xC0, [](disk*) {}, BAM_EXTENSION_AT_C0},
    {"at 0xAC only", 0xAC, [](disk*) {}, BAM_EXTENSION_AT_AC},
    {"neither, all zero as on a 35-track disk", 0, [](disk*) {}, BAM_EXTENSION_UNKNOWN},
    // The disk's name, ID and DOS type end at 0xAA, padded with 0xA0.
    {"at 0xAC after the drive's header", 0xAC,
     [](disk* d) {
         // Fills 0x90-0xAA with 0xA0, then writes a name, ID and DOS type into it. The byte 0xAB
         // and the entries from 0xAC on are left untouched.
         std::memset(d->at(18, 0) + 0x90, 0xA0, 0xAB - 0x90);
         std::memcpy(d->at(18, 0) + 0x90, "GAMES", 5);
         std::memcpy(d->at(18, 0) + 0xA2, "01", 2);
         std::memcpy(d->at(18, 0) + 0xA5, "2A", 2);
     },
     BAM_EXTENSION_AT_AC},
    // A full track's entry is all zero, which is fine beside the others.
    {"at 0xC0 with track 37 full", 0xC0,
     [](disk* d) {
         // Sectors 0-16 are the 17 sectors the constructor freed on track 37. Using all of them
         // brings its count and bits to zero.
         for (int s = 0; s < 17; ++s) d->set_free(37, s, false);
     },
     BAM_EXTENSION_AT_C0},
    {"at 0xAC with a free count one too high", 0xAC, [](disk* d) { ++d->bam_entry(38)[0]; },
     BAM_EXTENSION_UNKNOWN},
    {"at 0xC0 with a free count one too low", 0xC0, [](disk* d) { --d->bam_entry(40)[0]; },
     BAM_EXTENSION_UNKNOWN},
    // Sector 17 and up do not exist on tracks 36-40, even with a count that
    // agrees.
    {"at 0xC0 with the bit of sector 17 set", 0xC0,
     [](disk* d) {
         // The bit for sector 17 of track 36, as traced at `set_free`. Raising the count keeps it
         // equal to the bits, so the nonexistent sector alone must make the entry fail.
         d->bam_entry(36)[3] |= 0x02;
         ++d->bam_entry(36)[0];
     },
     BAM_EXTENSION_UNKNOWN},
    {"at 0xAC with the top bit of the last byte set", 0xAC,
     [](disk* d) {
         // Bit 0x80 of entry byte 3 is sector 23, again outside tracks 36-40.
         d->bam_entry(40)[3] |= 0x80;
         ++d->bam_entry(40)[0];
     },
     BAM_EXTENSION_UNKNOWN},
    {"at both, equal", 0xC0, [](disk* d) { copy_extension(d, 0xC0, 0xAC); }, BAM_EXTENSION_AT_C0},
    {"at both, differing", 0xC0,
     [](disk* d) {
         copy_extension(d, 0xC0, 0xAC);
         // Edits only the copy at 0xC0, because the disk's `extension` is 0xC0, so the two places
         // differ in one bit and one count.
         d->set_free(39, 3, false);
     },
     BAM_EXTENSION_UNKNOWN},
    {"at both, the one at 0xC0 inconsistent", 0xAC,
     [](disk* d) {
         // Copies the 0xAC entries to 0xC0, then sets byte 0xC4, track 37's free count, to 3 while
         // its bits show far more free sectors. Only the 0xAC copy still agrees with itself.
         copy_extension(d, 0xAC, 0xC0);
         d->at(18, 0)[0xC0 + 4] = 3;
     },
     BAM_EXTENSION_AT_AC},
    // A message hidden in the BAM after the disk's name fills 0xAC on.
    {"at 0xC0, text at 0xAC", 0xC0,
     [](disk* d) { std::memcpy(d->at(18, 0) + 0xAC, "HIDDEN MESSAGE HERE!", 20); }, BAM_EXTENSION_AT_C0},
};

void PrintTo(const extension_case& c, std::ostream* os) { *os << c.what; }

class BamExtension : public testing::TestWithParam<extension_case> {};

TEST_P(BamExtension, IsFoundWhereItsEntriesAgreeWithThemselves) {
    const extension_case& c = GetParam();
    disk d(D64_MAX_TRACKS, c.written_at);
    c.change(&d);
    // The same answer is expected from `find_bam_extension` on the bytes alone and from the walk,
    // which records it in `walk.extension`.
    EXPECT_EQ(find_bam_extension(d.image.data()), c.found);
    disk_walk walk;
    walk_disk(d.image.data(), &d.damage, &walk);
    EXPECT_EQ(walk.extension, c.found);
}

INSTANTIATE_TEST_SUITE_P(Cases, BamExtension, testing::ValuesIn(EXTENSION_CASES),
                         [](const testing::TestParamInfo<extension_case>& p) { return case_name(p.param.what); });

// Only a 40-track copy with its BAM read asks where tracks 36-40 are kept.
TEST(BamExtension, NotLookedForOn35TracksOrWithoutTheBam) {
    disk forty(D64_MAX_TRACKS, 0xC0);
    // The image has room for and entries for 40 tracks, but the record says 35, so the walk is
    // expected not to look for tracks 36-40.
    forty.damage.tracks = D64_TRACKS;
    disk_walk walk;
    walk_disk(forty.image.data(), &forty.damage, &walk);
    EXPECT_EQ(walk.extension, BAM_EXTENSION_NONE);
    forty.damage.tracks = D64_MAX_TRACKS;
    // A spoiled BAM is expected not to be read at all, which also rules out the search. The same
    // `walk` is reused and overwritten by the second call.
    forty.set(18, 0, SECTOR_SPOILED);
    walk_disk(forty.image.data(), &forty.damage, &walk);
    EXPECT_FALSE(walk.bam_read);
    EXPECT_EQ(walk.extension, BAM_EXTENSION_NONE);
}

TEST(BamExtension, BlockStateFollowsTheLayoutFound) {
    // For each layout, one used bit below track 36 and one above. Every other sector checked is
    // expected to read as free.
    for (const int at : {0xC0, 0xAC}) {
        SCOPED_TRACE(at);
        disk d(D64_MAX_TRACKS, at);
        d.set_free(39, 3, false);
        d.set_free(17, 2, false);
        disk_walk walk;
        walk_disk(d.image.data(), &d.damage, &walk);
        EXPECT_EQ(bam_block_state(d.image.data(), &walk, 39, 3), BLOCK_USED);
        EXPECT_EQ(bam_block_state(d.image.data(), &walk, 39, 4), BLOCK_FREE);
        EXPECT_EQ(bam_block_state(d.image.data(), &walk, 36, 0), BLOCK_FREE);
        EXPECT_EQ(bam_block_state(d.image.data(), &walk, 40, 16), BLOCK_FREE);
        EXPECT_EQ(bam_block_state(d.image.data(), &walk, 17, 2), BLOCK_USED);
        EXPECT_EQ(bam_block_state(d.image.data(), &walk, 17, 3), BLOCK_FREE);
    }
    // No entries for tracks 36-40: sectors there are expected to be unknown, while track 35 is
    // still read from the BAM.
    disk none(D64_MAX_TRACKS, 0);
    disk_walk walk;
    walk_disk(none.image.data(), &none.damage, &walk);
    EXPECT_EQ(bam_block_state(none.image.data(), &walk, 39, 4), BLOCK_UNKNOWN);
    EXPECT_EQ(bam_block_state(none.image.data(), &walk, 35, 16), BLOCK_FREE);
    // With the BAM sector missing, even track 35's blocks are expected to be unknown.
    none.set(18, 0, SECTOR_MISSING);
    walk_disk(none.image.data(), &none.damage, &walk);
    EXPECT_EQ(bam_block_state(none.image.data(), &walk, 35, 16), BLOCK_UNKNOWN);
}

// ---- The report's text

void expect_text(const std::string& actual, const std::string& expected) {
    // Prints both texts in full, since a difference in one character is hard to spot in
    // GoogleTest's escaped form.
    EXPECT_EQ(actual, expected) << "expected:\n" << expected << "\nactual:\n" << actual;
}

// 17/2 and 17/3 are missing, and 17/4 can no longer be reached, which accounts for 3. The missing
// 17/3 lies past the break, so it is counted on the last line as a used sector reached by no
// chain.
TEST(DamageReport, FileHit) {
    disk d;
    d.file(0, "GAME", run(17, 0, 5));
    d.file(1, "INTRO", run(19, 0, 2));
    d.set(17, 2, SECTOR_MISSING);
    d.set(17, 3, SECTOR_MISSING);
    expect_text(d.report(),
                "Sector map of the tracks with losses (# stored, X missing):\n"
                "          0         1         2\n"
                "          012345678901234567890\n"
                "track 17  ##XX#################\n"
                "Damaged files:\n"
                "  \"game\"             prg     5 blocks, 3 missing or unreachable (17/2 missing)\n"
                "1 more bad sector is marked used in the BAM: perhaps the rest of a file above.\n");
}

// A spoiled sector arrived, so the line names the sectors bad, not lost.
TEST(DamageReport, BadSectorsOnlyInFreeBlocks) {
    // None of the three bad sectors belongs to GAME, which uses only 17/0-4. The legend gains "?
    // spoiled" because 30/5 is spoiled.
    disk d;
    d.file(0, "GAME", run(17, 0, 5));
    d.set(17, 10, SECTOR_MISSING);
    d.set(30, 5, SECTOR_SPOILED);
    d.set(35, 16, SECTOR_MISSING);
    expect_text(d.report(),
                "Sector map of the tracks with losses (# stored, X missing, ? spoiled):\n"
                "          0         1         2\n"
                "          012345678901234567890\n"
                "track 17  ##########X##########\n"
                "track 30  #####?############\n"
                "track 35  ################X\n"
                "No file is affected: the bad sectors are free blocks.\n");
}

TEST(DamageReport, LossInUseButInNoFile) {
    disk d;
    d.file(0, "GAME", run(17, 0, 5));
    // 30/2 and 30/3 are used in the BAM but belong to no file, while 30/4 stays free. The lines
    // are expected to count the two groups apart.
    d.set_free(30, 2, false);
    d.set_free(30, 3, false);
    d.set(30, 2, SECTOR_MISSING);
    d.set(30, 3, SECTOR_MISSING);
    d.set(30, 4, SECTOR_MISSING);
    const std::string text = d.report();
    EXPECT_NE(text.find("track 30  ##XXX#############\n"
                        "No file is affected.\n"
                        "2 bad sectors are marked used in the BAM, but no file's chain reaches them.\n"
                        "1 bad sector is a free block.\n"),
              std::string::npos)
        << text;
}

// Losing 18/1 hides its file ONE, while TWO and THREE come from the stray sectors. Only THREE,
// with 20/1 missing, is listed as damaged.
TEST(DamageReport, FirstDirectorySectorMissing) {
    disk d = three_directory_sectors();
    d.set(18, 1, SECTOR_MISSING);
    d.set(20, 1, SECTOR_MISSING);
    expect_text(d.report(),
                "Sector map of the tracks with losses (# stored, X missing):\n"
                "          0         1         2\n"
                "          012345678901234567890\n"
                "track 18  #X#################\n"
                "track 20  #X#################\n"
                "Directory sector 18/1 is missing: the list of files may be incomplete.\n"
                "Damaged files:\n"
                "  \"three\"            prg     2 blocks, 1 missing or unreachable (20/1 missing)\n");
}

TEST(DamageReport, DirectoryHitAndNoFileFoundDamaged) {
    disk d = three_directory_sectors();
    d.set(18, 4, SECTOR_MISSING);
    // With the BAM spoiled, 18/7 cannot be found as a stray. Only ONE in 18/1 is left, and it is
    // whole.
    d.set(18, 0, SECTOR_SPOILED);
    const std::string text = d.report();
    EXPECT_NE(text.find("track 18  ?###X##############\n"), std::string::npos) << text;
    EXPECT_NE(text.find("The BAM (18/0) is spoiled: free blocks cannot be told from used ones.\n"),
              std::string::npos)
        << text;
    // Without a sound BAM no stray sector is trusted: only 18/1 is named.
    EXPECT_NE(text.find("Directory sector 18/4 is missing: the list of files may be incomplete.\n"
                        "No damage to the 1 file still found.\n"),
              std::string::npos)
        << text;
}

// A directory that leaves track 18, as an altered disk's may: a spoiled
// sector of it is named by its own place.
TEST(DamageReport, SpoiledDirectorySectorOffTrack18) {
    disk d;
    // The directory chain runs 18/1 -> 19/0 and ends there. 19/0 is marked used so it reads as
    // part of the disk's contents.
    d.link(18, 1, 19, 0);
    d.link(19, 0, 0, 0xFF);
    d.set_free(19, 0, false);
    d.set(19, 0, SECTOR_SPOILED);
    const std::string text = d.report();
    EXPECT_NE(text.find("Directory sector 19/0 is spoiled: names and links read from it may be wrong.\n"),
              std::string::npos)
        << text;
}

TEST(DamageReport, FailedCopyBeforeTheDirectory) {
    disk d;
    d.file(0, "GAME", run(17, 0, 5));
    // Everything from 15/7 onward is not copied, as if the stream stopped there. Track 15 gets a
    // map row, while 16-35 collapse into one line.
    for (int index = sector_index(15, 7); index < D64_SECTORS; ++index)
        d.damage.sectors[index] = SECTOR_NOT_COPIED;
    damage_finish(&d.damage, 15);
    expect_text(d.report(),
                "Sector map of the tracks with losses (# stored, . not copied):\n"
                "          0         1         2\n"
                "          012345678901234567890\n"
                "track 15  #######..............\n"
                "tracks 16-35 not copied\n"
                "The copy stopped on track 15: the rest of the disk is not in the image.\n"
                "The directory (track 18) was not copied: the files cannot be named.\n");
}

TEST(DamageReport, FailedCopyAfterTheDirectoryNamesFilesNotCopied) {
    disk d;
    d.file(0, "GAME", run(17, 0, 5));
    // LATE runs 19/0 -> 25/0 -> 25/1. Because track 25 is wholly not copied, it gets a summary
    // line instead of a map row, and 2 of LATE's 3 blocks are lost.
    d.file(1, "LATE", {{19, 0}, {25, 0}, {25, 1}});
    for (int t = 25; t <= D64_TRACKS; ++t)
        for (int s = 0; s < sectors_on_track(t); ++s) d.set(t, s, SECTOR_NOT_COPIED);
    damage_finish(&d.damage, 25);
    expect_text(d.report(),
                "tracks 25-35 not copied\n"
                "The copy stopped on track 25: the rest of the disk is not in the image.\n"
                "Damaged files:\n"
                "  \"late\"             prg     3 blocks, 2 missing or unreachable (25/0 not copied)\n");
}

TEST(DamageReport, NamesTypesAndFlagsAsTheListingShowsThem) {
    disk d;
    d.write_chain(run(3, 0, 1));
    // Case swapped both ways, a zero byte, and a byte past the padding that
    // the listing shows after the closing quote.
    const std::uint8_t name[] = {0x61, 0xC2, 0x00, '1', 0xA0, 'X'};
    d.entry(1, 0, 0xC1, "", 3, 0, 1);
    // Overwrites the start of the name field that `entry` padded with 0xA0, so the 0xA0 at offset
    // 4 ends the quoted part and the 'X' after it is shown past the quote.
    std::memcpy(d.at(18, 1) + 5, name, sizeof name);
    d.write_chain(run(3, 1, 1));
    d.entry(1, 1, 0x02, "OPEN", 3, 1, 1);
    d.write_chain(run(3, 2, 1));
    d.entry(1, 2, 0x80, "GONE", 3, 2, 1);
    d.write_chain(run(3, 3, 1));
    d.entry(1, 3, 0x83, "SIXTEEN CHARS..!", 3, 3, 1);
    d.set(3, 0, SECTOR_SPOILED);
    d.set(3, 1, SECTOR_SPOILED);
    d.set(3, 2, SECTOR_SPOILED);
    d.set(3, 3, SECTOR_SPOILED);
    // Index 2 is track 3 and index 3 is track 4. Track 4 gets a map row only because of its flag,
    // since all its sectors are stored.
    d.damage.end_guessed[2] = true;
    d.damage.uncertain[3] = true;
    expect_text(d.report(),
                "Sector map of the tracks with losses (# stored, ? spoiled):\n"
                "          0         1         2\n"
                "          012345678901234567890\n"
                "track  3  ????#################  end guessed\n"
                "track  4  #####################  uncertain\n"
                "Damaged files:\n"
                "  \"Ab 1\"x            seq<    1 block, 1 spoiled\n"
                "  \"open\"            *prg     1 block, 1 spoiled\n"
                "  \"gone\"             del     1 block, 1 spoiled\n"
                "  \"sixteen chars..!\" usr     1 block, 1 spoiled\n");
}

TEST(DamageReport, BrokenLinksAreNamed) {
    disk d;
    d.file(0, "LOOP", run(17, 0, 3));
    // LOOP turns back from 17/2 to 17/0. FAR's middle sector 17/6 points to 40/1, outside a
    // 35-track disk, so 17/7 is the 1 sector lost.
    d.link(17, 2, 17, 0);
    d.file(1, "FAR", run(17, 5, 3));
    d.link(17, 6, 40, 1);
    // Slot 2 gets an entry with no chain written for it, starting at 17/30, so its claimed 4
    // blocks are all counted missing or unreachable.
    d.entry(1, 2, 0x82, "NOWHERE", 17, 30, 4);
    d.set(35, 0, SECTOR_MISSING);
    expect_text(d.report(),
                "Sector map of the tracks with losses (# stored, X missing):\n"
                "          0         1         2\n"
                "          012345678901234567890\n"
                "track 35  X################\n"
                "Damaged files:\n"
                "  \"loop\"             prg     3 blocks (17/2 links back to 17/0)\n"
                "  \"far\"              prg     3 blocks, 1 missing or unreachable (17/6 links to 40/1, "
                "no such sector)\n"
                "  \"nowhere\"          prg     4 blocks, 4 missing or unreachable (starts at 17/30, no such "
                "sector)\n"
                "1 bad sector is a free block.\n");
}

TEST(DamageReport, DirectorySectorOfGarbageIsOneLine) {
    // 18/4 holds bytes of no directory: most of its entries claim types the
    // drive never writes, tracks past the disk or more blocks than it has.
    // Each such entry is counted, none listed; real files stay named.
    disk d;
    d.file(0, "KEEP", run(17, 0, 2));
    // 18/1 now links to 18/4, making the filled sector the directory's second sector.
    d.link(18, 1, 18, 4);
    std::uint8_t* junk = d.at(18, 4);
    // Fills the sector with a byte pattern that the cast takes modulo 256. The two writes below
    // then overwrite its link so the chain ends at 18/4.
    for (int i = 0; i < 256; ++i) junk[i] = static_cast<std::uint8_t>(i * 151 + 77);
    junk[0] = 0;  // the chain ends here
    junk[1] = 0xFF;
    // KEEP's second sector is missing, so the real file must still appear among the damaged ones
    // next to the one-line summary.
    d.set(17, 1, SECTOR_MISSING);
    const std::string report = d.report();
    int lines = 0;
    for (char c : report) lines += c == '\n' ? 1 : 0;
    // The report is expected to stay short: the sector's junk entries are summed up in one line,
    // not listed one by one.
    EXPECT_LT(lines, 12) << report;
    EXPECT_NE(report.find("Directory sector 18/4 holds "), std::string::npos) << report;
    EXPECT_NE(report.find(" that describe no file: the sector is probably spoiled or misplaced.\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("  \"keep\"             prg     2 blocks, 1 missing or unreachable (17/1 missing)\n"),
              std::string::npos)
        << report;
}

TEST(DamageReport, NoImageNoNames) {
    disk d;
    d.set(1, 0, SECTOR_MISSING);
    std::FILE* out = std::tmpfile();
    // A null image leaves the record as the only source, so the map is expected to print while the
    // file part is replaced by one line.
    print_damage_report(out, nullptr, &d.damage);
    std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    ASSERT_EQ(std::fread(text.data(), 1, text.size(), out), text.size());
    std::fclose(out);
    EXPECT_NE(text.find("track  1  X####################\n"
                        "The image could not be read back: the files cannot be named.\n"),
              std::string::npos)
        << text;
}

// ---- The report of a 40-track disk

TEST(DamageReport, FileOnTrack38IsAFileOn40TracksAndNonsenseOn35) {
    disk d(D64_MAX_TRACKS, 0xC0);
    // The 3-block file lies on 38/0-2, which the 0xC0 extension marks used. 17/0 is a missing free
    // block.
    d.file(0, "HIGH", run(38, 0, 3));
    d.set(38, 1, SECTOR_MISSING);
    d.set(17, 0, SECTOR_MISSING);
    expect_text(d.report(),
                "Sector map of the tracks with losses (# stored, X missing):\n"
                "          0         1         2\n"
                "          012345678901234567890\n"
                "track 17  X####################\n"
                "track 38  #X###############\n"
                "Damaged files:\n"
                "  \"high\"             prg     3 blocks, 2 missing or unreachable (38/1 missing)\n"
                "1 bad sector is a free block.\n");
    // The same image reported again with a 35-track record: the entry starting on track 38 becomes
    // one entry that describes no file, and track 38 leaves the map.
    d.damage.tracks = D64_TRACKS;
    expect_text(d.report(),
                "Sector map of the tracks with losses (# stored, X missing):\n"
                "          0         1         2\n"
                "          012345678901234567890\n"
                "track 17  X####################\n"
                "Directory sector 18/1 holds 1 entry that describes no file: the sector is probably spoiled or "
                "misplaced.\n"
                "No file is affected: the bad sectors are free blocks.\n");
}

// The header shared by the expected texts whose only bad sectors are missing ones.
const char MAP_MISSING[] =
    "Sector map of the tracks with losses (# stored, X missing):\n"
    "          0         1         2\n"
    "          012345678901234567890\n";

// The expected line when exactly one loose bad sector lies on tracks 36-40 and the BAM's layout
// for them is unknown.
const char CANNOT_TELL_ONE[] =
    "1 bad sector on tracks 36-40 no file's chain reaches: the BAM (18/0) does not show where it keeps those "
    "tracks (at offset 0xC0 or 0xAC), so free blocks there cannot be told from used ones.\n";

// Bad sectors no file reaches, on tracks 36-40 and beside them, told by
// the BAM as far as it can tell.
struct loose_case {
    const char* what;
    int tracks;
    // Passed as the `disk` constructor's `extension`. 0 leaves the bytes for tracks 36-40 zero.
    int extension;  // where the BAM keeps tracks 36-40
    void (*change)(disk*);
    std::string expected;
};

const loose_case LOOSE_CASES[] = {
    {"no layout known", D64_MAX_TRACKS, 0, [](disk* d) { d->set(37, 3, SECTOR_MISSING); },
     std::string(MAP_MISSING) + "track 37  ###X#############\nNo file is affected.\n" + CANNOT_TELL_ONE},
    {"no layout known, more sectors and one on track 35", D64_MAX_TRACKS, 0,
     [](disk* d) {
         // 35/0 is a free block the BAM can vouch for. 37/3 and 40/16 fall where the layout is
         // unknown, so they are counted together as 2 on their own line.
         d->set(35, 0, SECTOR_MISSING);
         d->set(37, 3, SECTOR_MISSING);
         d->set(40, 16, SECTOR_SPOILED);
     },
     "Sector map of the tracks with losses (# stored, X missing, ? spoiled):\n"
     "          0         1         2\n"
     "          012345678901234567890\n"
     "track 35  X################\n"
     "track 37  ###X#############\n"
     "track 40  ################?\n"
     "No file is affected.\n"
     "1 bad sector is a free block.\n"
     "2 bad sectors on tracks 36-40 no file's chain reaches: the BAM (18/0) does not show where it keeps those "
     "tracks (at offset 0xC0 or 0xAC), so free blocks there cannot be told from used ones.\n"},
    {"layout inconsistent", D64_MAX_TRACKS, 0xC0,
     [](disk* d) {
         d->set(37, 3, SECTOR_MISSING);
         // A count one too high on track 36 makes the 0xC0 layout disagree with itself, so the
         // expected text matches the "no layout known" case.
         ++d->bam_entry(36)[0];
     },
     std::string(MAP_MISSING) + "track 37  ###X#############\nNo file is affected.\n" + CANNOT_TELL_ONE},
    {"free at 0xC0", D64_MAX_TRACKS, 0xC0, [](disk* d) { d->set(37, 3, SECTOR_MISSING); },
     std::string(MAP_MISSING) + "track 37  ###X#############\nNo file is affected: the bad sectors are free blocks.\n"},
    {"used at 0xAC", D64_MAX_TRACKS, 0xAC,
     [](disk* d) {
         d->set(37, 3, SECTOR_MISSING);
         // Marks 37/3 used at 0xAC, so the loose sector is expected to count as used but
         // unreached, not as free.
         d->set_free(37, 3, false);
     },
     std::string(MAP_MISSING) +
         "track 37  ###X#############\nNo file is affected.\n"
         "1 bad sector is marked used in the BAM, but no file's chain reaches it.\n"},
    // Without its BAM the whole disk is unknown, said once.
    {"BAM spoiled", D64_MAX_TRACKS, 0,
     [](disk* d) {
         // A spoiled 18/0 is expected to replace every BAM-based line with one sentence, and no
         // count of free or used sectors follows.
         d->set(18, 0, SECTOR_SPOILED);
         d->set(37, 3, SECTOR_MISSING);
     },
     "Sector map of the tracks with losses (# stored, X missing, ? spoiled):\n"
     "          0         1         2\n"
     "          012345678901234567890\n"
     "track 18  ?##################\n"
     "track 37  ###X#############\n"
     "The BAM (18/0) is spoiled: free blocks cannot be told from used ones.\n"
     "No file is affected.\n"},
    // A 35-track record's sectors past track 35 are no part of the disk.
    {"35 tracks", D64_TRACKS, 0,
     [](disk* d) {
         d->set(35, 16, SECTOR_MISSING);
         // 37/3 is set in the record's room for 40 tracks but lies past the 35 tracks the record
         // names, so it is expected to be left out of the map and the count.
         d->set(37, 3, SECTOR_MISSING);
     },
     std::string(MAP_MISSING) + "track 35  ################X\nNo file is affected: the bad sectors are free blocks.\n"},
};

void PrintTo(const loose_case& c, std::ostream* os) { *os << c.what; }

class LooseLosses : public testing::TestWithParam<loose_case> {};

TEST_P(LooseLosses, AreToldByTheBamAsFarAsItCanTell) {
    const loose_case& c = GetParam();
    // Room for 40 tracks also under a 35-track record, which must not look.
    disk d(D64_MAX_TRACKS, c.extension);
    d.damage.tracks = c.tracks;
    c.change(&d);
    expect_text(d.report(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LooseLosses, testing::ValuesIn(LOOSE_CASES),
                         [](const testing::TestParamInfo<loose_case>& p) { return case_name(p.param.what); });

// The map of a copy whose stream stopped at a sector (or ended), then
// changed by the case.
struct map_case {
    const char* what;
    int tracks;
    // The first sector not copied. For example, 36/5 means 36/0-4 were stored. 0 means every
    // sector was copied.
    int stop_track, stop_sector;  // the first sector not copied; stop 0: every track ended
    void (*change)(copy_damage*);
    const char* expected;
};

// When a stop falls on a track's first sector, the expected text has no map rows, only a line for
// the tracks not copied. For example, "stopped in track 36" adds a row for track 36 and a line for
// 37-40.
const map_case MAP_CASES[] = {
    {"stopped at the start of track 36", D64_MAX_TRACKS, 36, 0, [](copy_damage*) {}, "tracks 36-40 not copied\n"},
    {"stopped in track 36", D64_MAX_TRACKS, 36, 5, [](copy_damage*) {},
     "Sector map of the tracks with losses (# stored, . not copied):\n"
     "          0         1         2\n"
     "          012345678901234567890\n"
     "track 36  #####............\n"
     "tracks 37-40 not copied\n"},
    {"stopped at the start of track 40", D64_MAX_TRACKS, 40, 0, [](copy_damage*) {}, "track 40  not copied\n"},
    {"35 tracks stopped at the start of track 35", D64_TRACKS, 35, 0, [](copy_damage*) {},
     "track 35  not copied\n"},
    {"35 tracks all copied", D64_TRACKS, 0, 0, [](copy_damage*) {}, ""},
    {"missing on track 38", D64_MAX_TRACKS, 0, 0,
     [](copy_damage* d) { d->sectors[sector_index(38, 4)] = SECTOR_MISSING; },
     "Sector map of the tracks with losses (# stored, X missing):\n"
     "          0         1         2\n"
     "          012345678901234567890\n"
     "track 38  ####X############\n"},
    {"flags on tracks 39 and 40", D64_MAX_TRACKS, 0, 0,
     [](copy_damage* d) {
         // Index 38 is track 39 and index 39 is track 40. No sector is bad, so the legend is
         // expected to name only "# stored".
         d->uncertain[38] = true;
         d->end_guessed[39] = true;
     },
     "Sector map of the tracks with losses (# stored):\n"
     "          0         1         2\n"
     "          012345678901234567890\n"
     "track 39  #################      uncertain\n"
     "track 40  #################      end guessed\n"},
};

void PrintTo(const map_case& c, std::ostream* os) { *os << c.what; }

class SectorMap : public testing::TestWithParam<map_case> {};

TEST_P(SectorMap, ShowsTheDisksTracks) {
    const map_case& c = GetParam();
    copy_damage damage;
    damage_start(&damage, c.tracks);
    // For example, stop 36/5 stores every index below `sector_index(36, 5)`. Stop 0 stores
    // `disk_sectors(c.tracks)` sectors, all of the disk.
    const int copied = c.stop_track == 0 ? disk_sectors(c.tracks) : sector_index(c.stop_track, c.stop_sector);
    for (int index = 0; index < copied; ++index) damage.sectors[index] = SECTOR_STORED;
    c.change(&damage);
    // The case's change comes before `damage_finish`, so a sector it sets missing is not affected
    // by the not-copied handling.
    damage_finish(&damage, c.stop_track);
    std::FILE* out = std::tmpfile();
    print_sector_map(out, &damage);
    std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    ASSERT_EQ(std::fread(text.data(), 1, text.size(), out), text.size());
    std::fclose(out);
    expect_text(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SectorMap, testing::ValuesIn(MAP_CASES),
                         [](const testing::TestParamInfo<map_case>& p) { return case_name(p.param.what); });

TEST(DamageReport, FortyTrackCopyStoppedOnTrack36NamesTheFileThere) {
    disk d(D64_MAX_TRACKS, 0xC0);
    d.file(0, "EARLY", run(17, 0, 2));
    // LATE runs 19/0 -> 36/0 -> 36/1. The stop at 36/0 loses its last two sectors, while EARLY on
    // track 17 is untouched.
    d.file(1, "LATE", {{19, 0}, {36, 0}, {36, 1}});
    for (int index = sector_index(36, 0); index < D64_MAX_SECTORS; ++index) d.damage.sectors[index] = SECTOR_NOT_COPIED;
    damage_finish(&d.damage, 36);
    expect_text(d.report(),
                "tracks 36-40 not copied\n"
                "The copy stopped on track 36: the rest of the disk is not in the image.\n"
                "Damaged files:\n"
                "  \"late\"             prg     3 blocks, 2 missing or unreachable (36/0 not copied)\n");
}

// ---- After a copy

std::string report_after_copy(const std::uint8_t* image, const copy_damage* damage) {
    // The same capture as `disk::report`, but through `report_copy_damage`.
    std::FILE* out = std::tmpfile();
    report_copy_damage(out, image, damage);
    std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), out), text.size());
    std::fclose(out);
    return text;
}

TEST(ReportAfterCopy, CleanCopyAddsNothing) {
    disk d;
    // The constructor's record has every sector stored, and the test expects `report_copy_damage`
    // to print nothing for it.
    EXPECT_EQ(report_after_copy(d.image.data(), &d.damage), "");
}

// A 35-track copy leaves the record's sectors past track 35 not copied.
TEST(ReportAfterCopy, Clean35TrackCopyAddsNothing) {
    disk d;
    // Restarts the record with 35 tracks and stores only its `D64_SECTORS` sectors. The test
    // expects no report from the sectors left not copied past them.
    damage_start(&d.damage, D64_TRACKS);
    for (int index = 0; index < D64_SECTORS; ++index) d.damage.sectors[index] = SECTOR_STORED;
    damage_finish(&d.damage, 0);
    EXPECT_EQ(report_after_copy(d.image.data(), &d.damage), "");
}

TEST(ReportAfterCopy, FailedCopyNamesWhatItDidNotGet) {
    disk d;
    d.file(0, "EARLY", run(17, 0, 2));
    d.file(1, "LATE", run(20, 0, 2));
    // The stream stopped on track 20 after its first sector: the file ends there.
    for (int index = sector_index(20, 1); index < D64_SECTORS; ++index) d.damage.sectors[index] = SECTOR_NOT_COPIED;
    damage_finish(&d.damage, 20);
    // What the stream did not bring reads as zeros, as in the copy's image.
    std::fill(d.image.begin() + sector_offset(sector_index(20, 1)), d.image.end(), 0);
    const std::string text = report_after_copy(d.image.data(), &d.damage);
    EXPECT_NE(text.find("The copy stopped on track 20: the rest of the disk is not in the image.\n"
                        "Damaged files:\n"
                        "  \"late\"             prg     2 blocks, 1 missing or unreachable (20/1 not copied)\n"),
              std::string::npos)
        << text;
}

// ---- Reading the image back

TEST(ReadImageBack, ShortFileReadsAsZerosPastItsEnd) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // The file holds only one sector of 0x5A. The image is prefilled with 0xEE so that any byte
    // left unwritten by the read would show.
    std::vector<std::uint8_t> sector(D64_SECTOR_BYTES, 0x5A);
    ASSERT_EQ(std::fwrite(sector.data(), 1, sector.size(), file), sector.size());
    std::vector<std::uint8_t> image(D64_IMAGE_BYTES, 0xEE);
    // A file shorter than the image is expected to read successfully. Bytes past its end are
    // expected to become zero, which the first and last bytes of the rest show.
    ASSERT_TRUE(read_image_back(file, image.data()));
    EXPECT_EQ(image[0], 0x5A);
    EXPECT_EQ(image[D64_SECTOR_BYTES - 1], 0x5A);
    EXPECT_EQ(image[D64_SECTOR_BYTES], 0);
    EXPECT_EQ(image[D64_IMAGE_BYTES - 1], 0);
    std::fclose(file);
}

}  // namespace
