// D64 placement: the track table, sector numbers and the placing of a sector
// with every message, in an image in memory as the copy places it and in a
// file.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "d64/d64.h"
#include "fake_port.h"
#include "gcr/packet.h"
#include "packet_builder.h"

namespace {

// Copies n raw bytes into a string, so that EXPECT_EQ compares whole 256-byte sectors at once and
// hex_dump can print both sides when they differ.
std::string bytes_of(const std::uint8_t* p, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

// A built packet, restored as the copy restores it before placing it.
builder::raw_packet restored_packet(const builder::packet_spec& spec) {
    builder::raw_packet p = builder::build_packet(spec);
    // The placing and decoding functions read a packet in restored form, so a built packet goes
    // through unscramble_packet before any of them sees it.
    unscramble_packet(p.data());
    return p;
}

// What the copy does with an accepted packet's sector: decoded once, put at
// its place in the image in memory, a refusal's messages written. Returns
// the packet's last-sector mark, which stands whatever became of the sector.
int place_as_copy(const std::uint8_t* packet, int track, std::vector<std::uint8_t>* image) {
    std::uint8_t data[D64_SECTOR_BYTES];
    decode_sector_data(packet, data);
    // Only the outcome's status is used. report_store_status turns it into the ERROR lines the
    // tests capture from stderr, and every row that places a sector expects it to print nothing.
    report_store_status(place_sector_in_image(packet, data, track, image->data()).status);
    // The mark is read after placing and whatever the status was, so a refused sector still hands
    // back its mark (row t31_s17_refused_keeps_mark).
    return unscrambled_last_mark(packet);
}

// place_as_copy into a file, through place_sector.
int place_in_file(const std::uint8_t* packet, int track, std::FILE* file) {
    std::uint8_t data[D64_SECTOR_BYTES];
    decode_sector_data(packet, data);
    report_store_status(place_sector(packet, data, track, file).status);
    return unscrambled_last_mark(packet);
}

// The image starts all zero, so any nonzero byte found after placing can only have come from the
// placed sector.
std::vector<std::uint8_t> blank_image() { return std::vector<std::uint8_t>(D64_IMAGE_BYTES, 0); }

// Returns true for n == 0, which the before and after checks in PlacesOrRefuses rely on when the
// sector sits at either end of the image.
bool all_zero(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// first_sector is the image-wide index of a track's sector 0. For example, track 25 starts at 357
// + 7 * 19 = 490, because tracks 18-24 hold 19 sectors each.
struct table_row {
    int track;
    int first_sector;
};

class TrackTable : public testing::TestWithParam<table_row> {};

TEST_P(TrackTable, FirstSectorIndex) {
    const table_row r = GetParam();
    // The table is indexed from 0 for track 1, hence r.track - 1.
    EXPECT_EQ(track_start_table[r.track - 1], r.first_sector) << "track " << r.track;
}

INSTANTIATE_TEST_SUITE_P(Rows, TrackTable,
                         testing::Values(table_row{1, 0}, table_row{2, 21}, table_row{17, 336},
                                         table_row{18, 357}, table_row{24, 471}, table_row{25, 490},
                                         table_row{30, 580}, table_row{31, 598}, table_row{35, 666},
                                         table_row{36, 683}, table_row{40, 751}));

TEST(TrackTable, ImageSizeFollowsFromTheTable) {
    // Entry 35 is where track 36 would start, i.e. the count of sectors on tracks 1-35. That gives
    // 683 * 256 bytes, and equally (666 + 17) * 256, the start of track 35 plus its 17 sectors.
    EXPECT_EQ(track_start_table[35] * D64_SECTOR_BYTES, D64_IMAGE_BYTES);
    EXPECT_EQ((track_start_table[34] + sectors_on_track(35)) * D64_SECTOR_BYTES, D64_IMAGE_BYTES);
}

struct zone_row {
    int track;
    int sectors;
};

class SectorsOnTrack : public testing::TestWithParam<zone_row> {};

// Tracks outside 1-40 give 0 sectors (rows 0 and 41). The rows pin each zone boundary: 17/18,
// 24/25 and 30/31.
TEST_P(SectorsOnTrack, Zone) { EXPECT_EQ(sectors_on_track(GetParam().track), GetParam().sectors); }

INSTANTIATE_TEST_SUITE_P(Zones, SectorsOnTrack,
                         testing::Values(zone_row{0, 0}, zone_row{1, 21}, zone_row{17, 21}, zone_row{18, 19},
                                         zone_row{24, 19}, zone_row{25, 18}, zone_row{30, 18},
                                         zone_row{31, 17}, zone_row{35, 17}, zone_row{40, 17},
                                         zone_row{41, 0}));

struct code_row {
    // Every other byte of the packet is zero, so the expected sector depends on this byte alone;
    // 0x0A and 0xCA both expect sector 0.
    std::uint8_t code;  // restored byte 322
    int sector;         // above 254: invalid
};

class SectorCode : public testing::TestWithParam<code_row> {};

TEST_P(SectorCode, Decodes) {
    std::array<std::uint8_t, 324> packet{};
    packet[PACKET_SECTOR_CODE] = GetParam().code;
    const int sector = packet_sector_number(packet.data());
    // For an invalid code only "above 254" is required, so any such value counts as invalid.
    if (GetParam().sector > 254)
        EXPECT_GT(sector, 254) << "code 0x" << std::hex << int(GetParam().code);
    else
        EXPECT_EQ(sector, GetParam().sector) << "code 0x" << std::hex << int(GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Codes, SectorCode,
                         testing::Values(code_row{0x0A, 0}, code_row{0x2A, 16}, code_row{0xCA, 0},
                                         code_row{0x35, 31}, code_row{0x00, 255}, code_row{0x20, 255},
                                         code_row{0x09, 8}, code_row{0x33, 19}, code_row{0x15, 15},
                                         code_row{0x1F, 255}));

struct place_row {
    const char* name;
    int track;
    int sector;
    bool last;
    // Worked example: t17_s20 lands at (336 + 20) * 256 = 91136, and t35_s16 at (666 + 16) * 256 =
    // 174592, the last sector of a 35-track image.
    long offset;  // where the sector lands; -1: refused
    const char* messages;
};

class StoreSector : public testing::TestWithParam<place_row> {};

TEST_P(StoreSector, PlacesOrRefuses) {
    const place_row r = GetParam();
    builder::packet_spec spec;
    spec.data = builder::pattern(r.track, r.sector);
    spec.sector = r.sector;
    spec.last = r.last;
    const builder::raw_packet packet = restored_packet(spec);

    std::vector<std::uint8_t> image = blank_image();
    // Capture starts before placing, so the comparison below sees exactly the messages of this one
    // sector.
    testing::internal::CaptureStderr();
    const int mark = place_as_copy(packet.data(), r.track, &image);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.messages);
    // The mark follows spec.last whether the sector was placed or refused.
    EXPECT_EQ(mark, r.last ? 1 : 0);

    if (r.offset < 0) {
        // A refused sector must leave every byte of the image at zero.
        EXPECT_TRUE(all_zero(image.data(), image.size())) << "nothing is written for a refused sector";
        return;
    }
    const std::size_t at = static_cast<std::size_t>(r.offset);
    EXPECT_TRUE(all_zero(image.data(), at)) << "the image before the sector is untouched";
    // Together with the check before it, this shows the write covers exactly the 256 bytes at the
    // offset.
    EXPECT_TRUE(all_zero(image.data() + at + 256, image.size() - at - 256)) << "the image after it is untouched";
    const std::string expected = bytes_of(spec.data.data(), 256);
    const std::string actual = bytes_of(image.data() + at, 256);
    EXPECT_EQ(actual, expected) << "expected " << hex_dump(expected) << "\nactual   " << hex_dump(actual);
}

// Expected when the sector number is at or past the track's count. Track 18 has 19 sectors (0-18),
// so sector 20 is refused; track 25 has 18, so sector 18 is refused.
constexpr char kRange[] = "ERROR: illegal value for sector on current track\n";

// The lambda names each instance after its row, so a failure shows for example t25_s18_refused
// rather than an index.
INSTANTIATE_TEST_SUITE_P(
    Placement, StoreSector,
    testing::Values(place_row{"t1_s0", 1, 0, false, 0, ""},
                    place_row{"t17_s20", 17, 20, true, 91136, ""},
                    place_row{"t18_s0", 18, 0, false, 91392, ""},
                    place_row{"t18_s20_refused", 18, 20, false, -1, kRange},
                    place_row{"t24_s18", 24, 18, true, (471 + 18) * 256L, ""},
                    place_row{"t25_s18_refused", 25, 18, false, -1, kRange},
                    place_row{"t30_s17", 30, 17, false, (580 + 17) * 256L, ""},
                    place_row{"t31_s17_refused_keeps_mark", 31, 17, true, -1, kRange},
                    place_row{"t35_s16", 35, 16, true, 174592, ""}),
    [](const testing::TestParamInfo<place_row>& p) { return std::string(p.param.name); });

struct bad_code_row {
    const char* name;
    int code;  // 5-bit code put in place of the sector's own
    // Goes into spec.sector while the code is overridden. In the third row, 0x15 with 16 gives
    // sector 31, a valid code that only fails the range check for track 2's 21 sectors.
    int sector_bit4;
    const char* messages;
};

class StoreBadCode : public testing::TestWithParam<bad_code_row> {};

TEST_P(StoreBadCode, RefusedWithMessagesInOrder) {
    const bad_code_row r = GetParam();
    builder::packet_spec spec;
    spec.data = builder::pattern(2, 3);
    spec.sector = r.sector_bit4;
    spec.sector_code_override = r.code;
    spec.last = true;
    const builder::raw_packet packet = restored_packet(spec);
    std::vector<std::uint8_t> image = blank_image();
    testing::internal::CaptureStderr();
    // spec.last is true, so getting 1 back shows the mark survives a refusal caused by a bad code.
    EXPECT_EQ(place_as_copy(packet.data(), 2, &image), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.messages);
    EXPECT_TRUE(all_zero(image.data(), image.size()));
}

// An invalid code yields both lines in this order; in SectorCode, code 0x00 decodes to a number
// above 254, which then also fails the range check.
constexpr char kBadCode[] =
    "ERROR: illegal GCR value for sector\nERROR: illegal value for sector on current track\n";

INSTANTIATE_TEST_SUITE_P(Codes, StoreBadCode,
                         testing::Values(bad_code_row{"code_00", 0x00, 0, kBadCode},
                                         bad_code_row{"code_1C_with_16", 0x1C, 16, kBadCode},
                                         bad_code_row{"code_15_with_16_is_sector_31", 0x15, 16, kRange}),
                         [](const testing::TestParamInfo<bad_code_row>& p) { return std::string(p.param.name); });

TEST(StoreSector, AllFFRawPacketStoresNothing) {
    std::array<std::uint8_t, 324> packet;
    packet.fill(0xFF);
    // A raw packet of all 0xFF passes the checksum, so it is only the sector code, read after
    // restoring, that keeps it out of the image.
    ASSERT_EQ(packet_checksum_ok(packet.data()), 1);
    unscramble_packet(packet.data());
    std::array<std::uint8_t, 256> data{};
    decode_sector_data(packet.data(), data.data());
    std::array<std::uint8_t, 256> ones;
    ones.fill(0xFF);
    // Once restored, every code in this packet is 0.
    EXPECT_EQ(data, ones) << "all codes 0 decode to nybbles 15";

    std::vector<std::uint8_t> image = blank_image();
    testing::internal::CaptureStderr();
    EXPECT_EQ(place_as_copy(packet.data(), 1, &image), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kBadCode);
    EXPECT_TRUE(all_zero(image.data(), image.size()));
}

// Bad codes in the data do not refuse the sector: only the affected byte turns to 0xFF, nothing is
// printed, and the other 255 bytes are stored unchanged.
TEST(StoreSector, InvalidDataCodesStoreNybble15) {
    builder::packet_spec spec;
    spec.data = builder::pattern(5, 5);
    spec.sector = 5;
    builder::raw_packet packet = restored_packet(spec);
    // Overwritten after restoring, so the bad code reaches the decoder as it stands.
    packet[0] = 0x00;  // first two codes of data byte 0 become 0x00 and part of the next
    std::vector<std::uint8_t> image = blank_image();
    testing::internal::CaptureStderr();
    place_as_copy(packet.data(), 5, &image);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::size_t offset = static_cast<std::size_t>(builder::image_offset(5, 5));
    EXPECT_EQ(image[offset], 0xFF);
    EXPECT_EQ(bytes_of(image.data() + offset + 1, 255), bytes_of(spec.data.data() + 1, 255));
}

// Placing the same track and sector twice prints nothing; the second sector's data simply
// overwrites the first.
TEST(StoreSector, LaterDuplicateStands) {
    std::vector<std::uint8_t> image = blank_image();
    builder::packet_spec first;
    first.data = builder::pattern(20, 4);
    first.sector = 4;
    builder::packet_spec second = first;
    second.data = builder::pattern(99, 99);
    testing::internal::CaptureStderr();
    place_as_copy(restored_packet(first).data(), 20, &image);
    place_as_copy(restored_packet(second).data(), 20, &image);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::size_t offset = static_cast<std::size_t>(builder::image_offset(20, 4));
    EXPECT_EQ(bytes_of(image.data() + offset, 256), bytes_of(second.data.data(), 256));
}

#ifndef _WIN32
TEST(StoreSector, FullDeviceReportsSaveFailureNotSeek) {
    // The first sector sits in stdio's buffer; writing it out fails when the
    // second one is positioned. That is a failed save, not a failed seek.
    std::FILE* file = std::fopen("/dev/full", "wb+");
    // Systems without /dev/full skip the test instead of failing it.
    if (file == nullptr) GTEST_SKIP() << "no /dev/full";
    builder::packet_spec spec;
    spec.data = builder::pattern(1, 0);
    const std::uint8_t* data = spec.data.data();
    testing::internal::CaptureStderr();
    const store_outcome first = place_sector(restored_packet(spec).data(), data, 1, file);
    spec.sector = 1;
    const store_outcome second = place_sector(restored_packet(spec).data(), data, 1, file);
    // place_sector prints nothing itself; the messages come only from report_store_status, which
    // this test does not call.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(first.status, STORE_OK);
    EXPECT_EQ(second.status, STORE_WRITE_FAILED);
    std::fclose(file);
}

TEST(StoreSector, UnbufferedFullDeviceFailsTheWrite) {
    std::FILE* file = std::fopen("/dev/full", "wb+");
    if (file == nullptr) GTEST_SKIP() << "no /dev/full";
    // With no buffer, the first write reaches the device at once and fails there, so the failure
    // is reported as a failed save and no seek is involved.
    std::setvbuf(file, nullptr, _IONBF, 0);
    builder::packet_spec spec;
    spec.data = builder::pattern(1, 0);
    spec.last = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(place_in_file(restored_packet(spec).data(), 1, file), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: could not save to file\n");
    std::fclose(file);
}

TEST(StoreSector, UnpositionableFileReportsSeek) {
    int fds[2];
    // fseek fails on a pipe, which gives the seek message even though nothing was written.
    ASSERT_EQ(pipe(fds), 0);
    std::FILE* file = fdopen(fds[1], "wb");
    ASSERT_NE(file, nullptr);
    builder::packet_spec spec;
    spec.data = builder::pattern(3, 2);
    spec.sector = 2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(place_in_file(restored_packet(spec).data(), 3, file), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: could not seek to offset\n");
    std::fclose(file);
    // fclose closed only the write end; the read end is closed here.
    close(fds[0]);
}
#endif

}  // namespace
