// The damage report on disks written by cc1541, a second and independent
// D64 writer: a misreading of the directory layout, or of where a 40-track
// disk's BAM keeps tracks 36-40, cannot hide behind test images made with
// our own idea of it. cc1541 -v lists the sectors it gave
// each file; the test takes some of them away and checks what the walk and
// the report make of it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "cbmdos/walk.h"
#include "d64/damage.h"
#include "read_image_back.h"
#include "report/damage_report.h"

namespace {

struct placed_file {
    std::string name;  // as cc1541 shows it
    int blocks = 0;
    std::vector<std::pair<int, int>> sectors;  // in chain order
};

// cc1541 is installed by scripts/install-deps.sh; only outside CI may it be
// absent, and then the test is skipped rather than failed.
bool have_cc1541() {
    return std::system("command -v cc1541 >/dev/null 2>&1") == 0;
}

struct scratch_dir {
    std::string path;
    scratch_dir() {
        char name[] = "/tmp/orvelan-damage-XXXXXX";
        if (mkdtemp(name) != nullptr) path = name;
    }
    ~scratch_dir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

void write_bytes(const std::string& path, std::size_t count) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    for (std::size_t i = 0; i < count; ++i) std::fputc(static_cast<int>((i * 7 + 3) & 0xFF), f);
    std::fclose(f);
}

// The "File allocation" part of cc1541 -v: a header line per file
//   01/00  12 (0x00 0x01:0x00) "a.bin" => "first" (SL: 10)
// then indented lines of its sectors, "TT/SS" each, some with a leading dot.
std::vector<placed_file> parse_allocation(const std::string& text) {
    std::vector<placed_file> files;
    std::size_t at = text.find("File allocation:");
    if (at == std::string::npos) return files;
    at = text.find('\n', at);
    while (at != std::string::npos && at + 1 < text.size()) {
        const std::size_t end = text.find('\n', at + 1);
        const std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        at = end;
        if (line.empty()) break;
        const std::size_t arrow = line.find("=> \"");
        if (arrow != std::string::npos) {
            placed_file file;
            const std::size_t close = line.find('"', arrow + 4);
            file.name = line.substr(arrow + 4, close - arrow - 4);
            file.blocks = std::atoi(line.c_str() + 6);
            files.push_back(file);
        } else if (!files.empty()) {
            for (std::size_t i = 0; i + 5 <= line.size(); ++i) {
                if (line[i + 2] != '/' || !std::isdigit(static_cast<unsigned char>(line[i]))) continue;
                files.back().sectors.emplace_back(std::atoi(line.substr(i, 2).c_str()),
                                                  std::atoi(line.substr(i + 3, 2).c_str()));
                i += 4;
            }
        }
    }
    return files;
}

struct written_disk {
    std::vector<std::uint8_t> image;
    std::vector<placed_file> files;
    copy_damage damage{};
};

// Runs cc1541 on `arguments` (file options, local files relative to `dir`)
// and reads back the image of `tracks` tracks and its file allocation.
void make_disk(const scratch_dir& dir, const std::string& arguments, written_disk* disk, int tracks = D64_TRACKS) {
    const std::string command = "cd '" + dir.path + "' && cc1541 -v " + arguments + " disk.d64 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    ASSERT_EQ(pclose(pipe), 0) << output;
    disk->files = parse_allocation(output);
    ASSERT_FALSE(disk->files.empty()) << output;

    std::FILE* image = std::fopen((dir.path + "/disk.d64").c_str(), "rb");
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(std::fseek(image, 0, SEEK_END), 0);
    EXPECT_EQ(std::ftell(image), disk_image_bytes(tracks));
    disk->image.assign(static_cast<std::size_t>(disk_image_bytes(tracks)), 0);
    ASSERT_TRUE(read_image_back(image, disk->image.data(), disk_image_bytes(tracks)));
    std::fclose(image);
    damage_start(&disk->damage, tracks);
    for (sector_condition& c : disk->damage.sectors) c = SECTOR_STORED;
}

std::string report_of(written_disk* disk) {
    std::FILE* out = std::tmpfile();
    print_damage_report(out, disk->image.data(), &disk->damage);
    std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), out), text.size());
    std::fclose(out);
    return text;
}

#define REQUIRE_CC1541()                                                   \
    do {                                                                   \
        if (!have_cc1541()) {                                              \
            if (std::getenv("CI") != nullptr) FAIL() << "cc1541 missing";  \
            GTEST_SKIP() << "cc1541 is not installed";                     \
        }                                                                  \
    } while (0)

TEST(DamageOnCc1541Disk, NamesTheFileWhoseSectorIsMissing) {
    REQUIRE_CC1541();
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    write_bytes(dir.path + "/big.bin", 30000);
    write_bytes(dir.path + "/small.bin", 600);
    write_bytes(dir.path + "/one.bin", 10);
    written_disk disk;
    make_disk(dir,
              "-n 'damaged' -f 'the big one' -w big.bin -f 'notes' -T SEQ -w small.bin "
              "-f 'x#a0y' -P -w one.bin",
              &disk);
    ASSERT_EQ(disk.files.size(), 3u);
    const placed_file& big = disk.files[0];
    ASSERT_EQ(big.blocks, 119);
    ASSERT_EQ(big.sectors.size(), 119u);

    // The 50th sector of the big file and one free sector never arrived.
    const auto [lost_track, lost_sector] = big.sectors[49];
    disk.damage.sectors[sector_index(lost_track, lost_sector)] = SECTOR_MISSING;
    disk.damage.sectors[sector_index(35, 16)] = SECTOR_MISSING;

    disk_walk walk;
    walk_disk(disk.image.data(), &disk.damage, &walk);
    ASSERT_EQ(walk.directory.end, CHAIN_COMPLETE);
    ASSERT_EQ(walk.files, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(walk.file[i].blocks, disk.files[i].blocks) << disk.files[i].name;
        EXPECT_EQ(file_damaged(&walk.file[i]), i == 0) << disk.files[i].name;
    }
    EXPECT_EQ(walk.file[0].sound, 49);
    EXPECT_EQ(walk.file[0].lost, 70);
    EXPECT_EQ(walk.file[0].broke.track, lost_track);
    EXPECT_EQ(walk.file[0].broke.sector, lost_sector);
    // Every sector cc1541 gave the small files is found on their chains.
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(walk.file[i].sound, disk.files[i].blocks) << disk.files[i].name;
        for (const auto& [t, s] : disk.files[i].sectors)
            EXPECT_EQ(walk.use[sector_index(t, s)], USE_FILE) << t << "/" << s;
    }

    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "Damaged files:\n"
                  "  \"the big one\"      prg   119 blocks, 70 missing or unreachable (%d/%d missing)\n"
                  "1 bad sector is a free block.\n",
                  lost_track, lost_sector);
    const std::string text = report_of(&disk);
    EXPECT_NE(text.find(expected), std::string::npos) << "expected:\n" << expected << "\nactual:\n" << text;
}

TEST(DamageOnCc1541Disk, OnlyFreeBlocksLost) {
    REQUIRE_CC1541();
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    write_bytes(dir.path + "/a.bin", 5000);
    written_disk disk;
    make_disk(dir, "-f 'game' -w a.bin", &disk);
    // The first free sector of track 30 and the last of the disk.
    disk.damage.sectors[sector_index(30, 0)] = SECTOR_MISSING;
    disk.damage.sectors[sector_index(35, 16)] = SECTOR_MISSING;
    const std::string text = report_of(&disk);
    EXPECT_NE(text.find("\nNo file is affected: the bad sectors are free blocks.\n"), std::string::npos) << text;
}

TEST(DamageOnCc1541Disk, MissingDirectorySectorHidesOnlyItsOwnNames) {
    REQUIRE_CC1541();
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    write_bytes(dir.path + "/f.bin", 300);
    std::string arguments;
    for (int i = 1; i <= 20; ++i) arguments += " -f 'file" + std::to_string(i) + "' -w f.bin";
    written_disk disk;
    make_disk(dir, arguments, &disk);
    ASSERT_EQ(disk.files.size(), 20u);

    // The second directory sector, as the first one links to it, holds files 9-16.
    const std::uint8_t* first = disk.image.data() + static_cast<long>(sector_index(18, 1)) * D64_SECTOR_BYTES;
    ASSERT_EQ(first[0], 18);
    const int second = first[1];
    disk.damage.sectors[sector_index(18, second)] = SECTOR_MISSING;
    // And a sector of file 20, so that a name from past the hole is reported.
    const auto [t, s] = disk.files[19].sectors[1];
    disk.damage.sectors[sector_index(t, s)] = SECTOR_MISSING;

    disk_walk walk;
    walk_disk(disk.image.data(), &disk.damage, &walk);
    EXPECT_EQ(walk.directory.end, CHAIN_MISSING);
    ASSERT_EQ(walk.files, 12);
    std::vector<std::string> named;
    for (int i = 0; i < walk.files; ++i) {
        std::string name;
        for (std::uint8_t b : walk.file[i].name)
            if (b != 0xA0) name += static_cast<char>(std::tolower(b));
        named.push_back(name);
    }
    EXPECT_EQ(named, (std::vector<std::string>{"file1", "file2", "file3", "file4", "file5", "file6", "file7",
                                               "file8", "file17", "file18", "file19", "file20"}));

    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "Directory sector 18/%d is missing: the list of files may be incomplete.\n"
                  "Damaged files:\n"
                  "  \"file20\"           prg     2 blocks, 1 missing or unreachable (%d/%d missing)\n",
                  second, t, s);
    const std::string text = report_of(&disk);
    EXPECT_NE(text.find(expected), std::string::npos) << "expected:\n" << expected << "\nactual:\n" << text;
}

// ---- 40 tracks: cc1541 keeps the BAM entries of tracks 36-40 at 0xC0 with
// -4 and at 0xAC with -5.

struct forty_track_layout {
    const char* name;
    const char* options;
    bam_extension extension;
};

void PrintTo(const forty_track_layout& l, std::ostream* os) { *os << l.options; }

class DamageOnCc1541FortyTrackDisk : public testing::TestWithParam<forty_track_layout> {
protected:
    // A small file low on the disk and a 20-block one made to start on
    // track 38 (it runs on to 39).
    void make(written_disk* disk) {
        ASSERT_FALSE(dir.path.empty());
        write_bytes(dir.path + "/low.bin", 3000);
        write_bytes(dir.path + "/high.bin", 5000);
        make_disk(dir, std::string(GetParam().options) + " -f 'low' -w low.bin -r 38 -f 'on38' -w high.bin", disk,
                  D64_MAX_TRACKS);
        ASSERT_EQ(disk->files.size(), 2u);
        ASSERT_EQ(disk->files[1].blocks, 20);
        ASSERT_EQ(disk->files[1].sectors.size(), 20u);
        ASSERT_EQ(disk->files[1].sectors[0].first, 38);
    }

    // A sector of track `track` that cc1541 gave no file.
    static int free_sector(const written_disk& disk, int track) {
        for (int s = 0; s < sectors_on_track(track); ++s) {
            bool taken = false;
            for (const placed_file& file : disk.files)
                for (const auto& [t, sector] : file.sectors) taken = taken || (t == track && sector == s);
            if (!taken) return s;
        }
        return -1;
    }

    scratch_dir dir;
};

TEST_P(DamageOnCc1541FortyTrackDisk, NamesTheFileOnTrack38AndTellsTheRestByTheBam) {
    REQUIRE_CC1541();
    written_disk disk;
    make(&disk);
    const placed_file& high = disk.files[1];
    // The sixth sector of the file (still on 38) never arrived, and neither
    // did one of its sectors on 39 past the break, nor a free one on 40.
    const auto [lost_track, lost_sector] = high.sectors[5];
    ASSERT_EQ(lost_track, 38);
    const auto [late_track, late_sector] = high.sectors[19];
    ASSERT_EQ(late_track, 39);
    const int free_on_40 = free_sector(disk, 40);
    ASSERT_GE(free_on_40, 0);
    disk.damage.sectors[sector_index(lost_track, lost_sector)] = SECTOR_MISSING;
    disk.damage.sectors[sector_index(late_track, late_sector)] = SECTOR_MISSING;
    disk.damage.sectors[sector_index(40, free_on_40)] = SECTOR_MISSING;

    disk_walk walk;
    walk_disk(disk.image.data(), &disk.damage, &walk);
    EXPECT_EQ(walk.extension, GetParam().extension);
    ASSERT_EQ(walk.directory.end, CHAIN_COMPLETE);
    ASSERT_EQ(walk.files, 2);
    EXPECT_FALSE(file_damaged(&walk.file[0]));
    EXPECT_EQ(walk.file[0].sound, disk.files[0].blocks);
    const file_walk& on38 = walk.file[1];
    EXPECT_EQ(on38.first_track, 38);
    EXPECT_EQ(on38.sound, 5);
    EXPECT_EQ(on38.lost, 15);
    EXPECT_EQ(on38.broke.end, CHAIN_MISSING);
    EXPECT_EQ(on38.broke.track, lost_track);
    EXPECT_EQ(on38.broke.sector, lost_sector);
    for (int i = 0; i <= 5; ++i) {
        const auto [t, s] = high.sectors[i];
        EXPECT_EQ(walk.use[sector_index(t, s)], USE_FILE) << t << "/" << s;
    }
    EXPECT_EQ(bam_block_state(disk.image.data(), &walk, late_track, late_sector), BLOCK_USED);
    EXPECT_EQ(bam_block_state(disk.image.data(), &walk, 40, free_on_40), BLOCK_FREE);

    char expected[300];
    std::snprintf(expected, sizeof expected,
                  "Damaged files:\n"
                  "  \"on38\"             prg    20 blocks, 15 missing or unreachable (%d/%d missing)\n"
                  "1 more bad sector is marked used in the BAM: perhaps the rest of a file above.\n"
                  "1 bad sector is a free block.\n",
                  lost_track, lost_sector);
    const std::string text = report_of(&disk);
    EXPECT_NE(text.find(expected), std::string::npos) << "expected:\n" << expected << "\nactual:\n" << text;
    EXPECT_EQ(text.find("cannot be told"), std::string::npos) << text;
}

TEST_P(DamageOnCc1541FortyTrackDisk, OnlyFreeBlocksOfTracks39And40Lost) {
    REQUIRE_CC1541();
    written_disk disk;
    make(&disk);
    const int free_on_39 = free_sector(disk, 39);
    ASSERT_GE(free_on_39, 0);
    disk.damage.sectors[sector_index(39, free_on_39)] = SECTOR_MISSING;
    disk.damage.sectors[sector_index(40, 16)] = SECTOR_SPOILED;
    const std::string text = report_of(&disk);
    char row[40];
    std::snprintf(row, sizeof row, "track 39  %.*sX", free_on_39, "#################");
    EXPECT_NE(text.find(row), std::string::npos) << text;
    EXPECT_NE(text.find("\ntrack 40  ################?\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nNo file is affected: the bad sectors are free blocks.\n"), std::string::npos) << text;
}

// A message hidden in the BAM (-H) fills the bytes from 0xAB that the
// layout at 0xAC would use.
INSTANTIATE_TEST_SUITE_P(Layouts, DamageOnCc1541FortyTrackDisk,
                         testing::Values(forty_track_layout{"BamAtC0", "-4", BAM_EXTENSION_AT_C0},
                                         forty_track_layout{"BamAtAc", "-5", BAM_EXTENSION_AT_AC},
                                         forty_track_layout{"BamAtC0AfterHiddenMessage",
                                                            "-4 -H 'hello there friend'", BAM_EXTENSION_AT_C0}),
                         [](const testing::TestParamInfo<forty_track_layout>& p) { return std::string(p.param.name); });

// A 35-track disk's BAM, here with a long hidden message running past 0xC0,
// read under a 40-track record: nothing in it tells tracks 36-40 apart, yet
// tracks 1-35 are told as before.
TEST(DamageOnCc1541Disk, BamWithoutEntriesFor36To40CannotTellThem) {
    REQUIRE_CC1541();
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    write_bytes(dir.path + "/a.bin", 5000);
    written_disk disk;
    make_disk(dir, "-H 'a hidden message that runs on well past the offsets of both layouts' -f 'game' -w a.bin",
              &disk);
    disk.image.resize(static_cast<std::size_t>(D64_MAX_IMAGE_BYTES), 0);
    damage_start(&disk.damage, D64_MAX_TRACKS);
    for (sector_condition& c : disk.damage.sectors) c = SECTOR_STORED;
    disk.damage.sectors[sector_index(35, 16)] = SECTOR_MISSING;
    disk.damage.sectors[sector_index(37, 3)] = SECTOR_MISSING;

    disk_walk walk;
    walk_disk(disk.image.data(), &disk.damage, &walk);
    EXPECT_EQ(walk.extension, BAM_EXTENSION_UNKNOWN);
    const std::string text = report_of(&disk);
    EXPECT_NE(text.find("\nNo file is affected.\n"
                        "1 bad sector is a free block.\n"
                        "1 bad sector on tracks 36-40 no file's chain reaches: the BAM (18/0) does not show where "
                        "it keeps those tracks (at offset 0xC0 or 0xAC), so free blocks there cannot be told from "
                        "used ones.\n"),
              std::string::npos)
        << text;
}

}  // namespace
