/*
 * Tests the one-byte codes of a D64 error table: how each sector condition is written and read
 * back, the table built from a copy's damage record, and that table appended to an image file.
 * Each test starts a copy_damage with damage_start and sets its sectors. It then hands the record
 * to build_error_table, any_sector_bad or append_error_table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "d64/error_table.h"

namespace {

TEST(ErrorTable, EachConditionReadsBackAsItself) {
    // A table written by a copy and read by a later mend must agree on what
    // is sound, spoiled and missing; a not-copied sector is simply missing.
    const struct {
        sector_condition written;
        std::uint8_t code;
        sector_condition read;
    } cases[] = {
        {SECTOR_STORED, 0x01, SECTOR_STORED},
        {SECTOR_SPOILED, 0x05, SECTOR_SPOILED},
        {SECTOR_MISSING, 0x02, SECTOR_MISSING},
        {SECTOR_NOT_COPIED, 0x02, SECTOR_MISSING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.written));
        EXPECT_EQ(error_code_for(c.written), c.code);
        EXPECT_EQ(condition_for_error_code(c.code), c.read);
    }
}

TEST(ErrorTable, CodesOfOtherToolsAreReadSafely) {
    // 0x00 means "no error recorded"; every drive error code but the data
    // checksum's leaves the data untrusted.
    EXPECT_EQ(condition_for_error_code(0x00), SECTOR_STORED);
    // The counter is an int so the loop can reach 0xFF and stop; a uint8_t counter would wrap to 0
    // and never end.
    for (int code = 0x02; code <= 0xFF; ++code) {
        if (code == 0x05) continue;
        EXPECT_EQ(condition_for_error_code(static_cast<std::uint8_t>(code)), SECTOR_MISSING) << code;
    }
}

TEST(ErrorTable, BuiltInImageOrder) {
    copy_damage damage;
    damage_start(&damage);
    for (auto& s : damage.sectors) s = SECTOR_STORED;
    damage.sectors[sector_index(18, 1)] = SECTOR_SPOILED;
    damage.sectors[sector_index(35, 16)] = SECTOR_MISSING;
    std::uint8_t table[D64_SECTORS];
    build_error_table(&damage, table);
    for (int i = 0; i < D64_SECTORS; ++i) {
        // Entry i of the table belongs to the sector whose sector_index is i, so the two marked
        // sectors land at those indexes and every other entry reads 0x01.
        const std::uint8_t want = i == sector_index(18, 1) ? 0x05 : i == sector_index(35, 16) ? 0x02 : 0x01;
        EXPECT_EQ(table[i], want) << "sector index " << i;
    }
    EXPECT_EQ(D64_TABLE_IMAGE_BYTES, 175531);
}

}  // namespace

namespace {

TEST(ErrorTable, NeededForAnySectorNotSound) {
    copy_damage damage;
    damage_start(&damage);
    for (auto& s : damage.sectors) s = SECTOR_STORED;
    EXPECT_FALSE(any_sector_bad(&damage));
    for (sector_condition c : {SECTOR_SPOILED, SECTOR_MISSING, SECTOR_NOT_COPIED}) {
        // Each condition overwrites the previous one on the same sector, so exactly one sector is
        // bad at each check.
        damage.sectors[sector_index(35, 16)] = c;
        EXPECT_TRUE(any_sector_bad(&damage)) << static_cast<int>(c);
    }
}

TEST(ErrorTable, AppendedRightAfterTheSectors) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // The 0x4B filler lets the comparison below tell the image's own bytes from the table bytes
    // that follow them.
    std::vector<std::uint8_t> image(D64_IMAGE_BYTES, 0x4B);
    ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), file), image.size());
    copy_damage damage;
    damage_start(&damage);
    for (auto& s : damage.sectors) s = SECTOR_STORED;
    damage.sectors[0] = SECTOR_MISSING;
    damage.sectors[D64_SECTORS - 1] = SECTOR_SPOILED;
    ASSERT_TRUE(append_error_table(file, &damage));
    std::rewind(file);
    // Asking for ten bytes more than the expected size makes the read count prove that nothing was
    // written past the table.
    std::vector<std::uint8_t> back(D64_TABLE_IMAGE_BYTES + 10);
    ASSERT_EQ(std::fread(back.data(), 1, back.size(), file), static_cast<std::size_t>(D64_TABLE_IMAGE_BYTES));
    std::fclose(file);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), back.begin())) << "the sectors were left alone";
    EXPECT_EQ(back[D64_IMAGE_BYTES], 0x02);
    EXPECT_EQ(back[D64_TABLE_IMAGE_BYTES - 1], 0x05);
    EXPECT_EQ(std::count(back.begin() + D64_IMAGE_BYTES, back.begin() + D64_TABLE_IMAGE_BYTES, 0x01), D64_SECTORS - 2);
}

#ifndef _WIN32
TEST(ErrorTable, RefusedByAFullDevice) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    // Systems without /dev/full skip the test rather than fail it.
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    copy_damage damage;
    damage_start(&damage);
    // Writes to /dev/full fail for lack of space, so append_error_table must report that failure
    // by returning false.
    EXPECT_FALSE(append_error_table(full, &damage));
    std::fclose(full);
}
#endif

}  // namespace
