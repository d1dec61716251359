#include <gtest/gtest.h>

#include "diskcopy/error_table.h"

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
        const std::uint8_t want = i == sector_index(18, 1) ? 0x05 : i == sector_index(35, 16) ? 0x02 : 0x01;
        EXPECT_EQ(table[i], want) << "sector index " << i;
    }
    EXPECT_EQ(D64_TABLE_IMAGE_BYTES, 175531);
}

}  // namespace
