// Mending an image from a further pass: each rule of the merge on a small
// set of sectors, the refusal of another disk, and the report of a pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "d64/mend.h"
#include "report/mend_report.h"

namespace {

// Data that tell sectors and reads apart: every byte of the sector is `tag`.
void fill(std::uint8_t* image, int index, std::uint8_t tag) {
    std::memset(image + static_cast<long>(index) * D64_SECTOR_BYTES, tag, D64_SECTOR_BYTES);
}

std::uint8_t tag_of(const std::uint8_t* image, int index) { return image[static_cast<long>(index) * D64_SECTOR_BYTES]; }

// An image whose sectors all hold 0x11 and are sound, and a pass that read
// every sector soundly with the same data: the merge of the two changes
// nothing until a test makes them differ.
struct fixture {
    std::unique_ptr<table_image> image = std::make_unique<table_image>();
    std::unique_ptr<disk_pass> pass = std::make_unique<disk_pass>();
    std::unique_ptr<mend_merge> merge = std::make_unique<mend_merge>();

    fixture() {
        std::memset(image->data, 0x11, sizeof image->data);
        std::memset(image->table, ERROR_CODE_GOOD, sizeof image->table);
        std::memset(pass->data, 0x11, sizeof pass->data);
        damage_start(&pass->damage);
        for (sector_condition& c : pass->damage.sectors) c = SECTOR_STORED;
        damage_finish(&pass->damage, 0);
    }

    void held(int index, std::uint8_t code, std::uint8_t tag) {
        image->table[index] = code;
        fill(image->data, index, tag);
    }

    void read(int index, sector_condition condition, std::uint8_t tag) {
        pass->damage.sectors[index] = condition;
        fill(pass->data, index, tag);
    }
};

TEST(MendMerge, EachRuleOnOneSector) {
    // The image's word on a sector (its table code), this pass's read, and
    // what the sector holds afterwards.
    const struct {
        const char* name;
        std::uint8_t code;
        sector_condition read;
        std::uint8_t want_tag;  // 0xAA: the image's data, 0xBB: this read's
        std::uint8_t want_code;
        sector_change want_change;
    } cases[] = {
        {"sound kept when read spoiled", 0x01, SECTOR_SPOILED, 0xAA, 0x01, CHANGE_NONE},
        {"sound kept when missing now", 0x01, SECTOR_MISSING, 0xAA, 0x01, CHANGE_NONE},
        {"no-error code of other tools is sound", 0x00, SECTOR_SPOILED, 0xAA, 0x00, CHANGE_NONE},
        {"missing filled by a sound read", 0x02, SECTOR_STORED, 0xBB, 0x01, CHANGE_MENDED},
        {"missing filled by a spoiled read", 0x02, SECTOR_SPOILED, 0xBB, 0x05, CHANGE_FILLED},
        {"missing lost again", 0x02, SECTOR_MISSING, 0xAA, 0x02, CHANGE_NONE},
        {"missing, pass stopped before it", 0x02, SECTOR_NOT_COPIED, 0xAA, 0x02, CHANGE_NONE},
        {"other error code counts as missing", 0x07, SECTOR_SPOILED, 0xBB, 0x05, CHANGE_FILLED},
        {"spoiled replaced by a sound read", 0x05, SECTOR_STORED, 0xBB, 0x01, CHANGE_MENDED},
        {"spoiled kept when spoiled again", 0x05, SECTOR_SPOILED, 0xAA, 0x05, CHANGE_NONE},
        {"spoiled kept when missing now", 0x05, SECTOR_MISSING, 0xAA, 0x05, CHANGE_NONE},
    };
    const int index = sector_index(17, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture f;
        f.held(index, c.code, 0xAA);
        f.read(index, c.read, 0xBB);
        merge_pass(f.image.get(), f.pass.get(), f.merge.get());
        EXPECT_EQ(f.merge->other_disk, -1);
        EXPECT_EQ(tag_of(f.image->data, index), c.want_tag);
        EXPECT_EQ(f.image->table[index], c.want_code);
        EXPECT_EQ(f.merge->change[index], c.want_change);
        EXPECT_EQ(f.merge->mended, c.want_change == CHANGE_MENDED ? 1 : 0);
        EXPECT_EQ(f.merge->filled, c.want_change == CHANGE_FILLED ? 1 : 0);
        EXPECT_EQ(f.merge->still_bad, condition_for_error_code(c.want_code) == SECTOR_STORED ? 0 : 1);
        // Its neighbours, sound in both, are untouched.
        EXPECT_EQ(tag_of(f.image->data, index - 1), 0x11);
        EXPECT_EQ(tag_of(f.image->data, index + 1), 0x11);
        EXPECT_EQ(f.merge->change[index + 1], CHANGE_NONE);
    }
}

TEST(MendMerge, AnotherDiskIsRefusedAndTheImageStaysAsItWas) {
    fixture f;
    // Gains this pass would bring, had it come from the same disk...
    f.held(sector_index(1, 0), ERROR_CODE_NOT_FOUND, 0xAA);
    f.read(sector_index(1, 0), SECTOR_STORED, 0xBB);
    f.held(sector_index(35, 16), ERROR_CODE_DATA_CHECKSUM, 0xAA);
    f.read(sector_index(35, 16), SECTOR_STORED, 0xBB);
    // ...but two sectors the image holds as sound arrive soundly with other
    // data: the first one is named.
    f.read(sector_index(18, 0), SECTOR_STORED, 0x99);
    f.read(sector_index(20, 4), SECTOR_STORED, 0x98);
    const auto before = std::make_unique<table_image>(*f.image);

    EXPECT_EQ(find_other_disk(f.image.get(), f.pass.get()), sector_index(18, 0));
    merge_pass(f.image.get(), f.pass.get(), f.merge.get());
    EXPECT_EQ(f.merge->other_disk, sector_index(18, 0));
    EXPECT_EQ(f.merge->mended, 0);
    EXPECT_EQ(f.merge->filled, 0);
    EXPECT_EQ(f.merge->still_bad, 2);
    EXPECT_EQ(std::memcmp(before.get(), f.image.get(), sizeof(table_image)), 0);
}

TEST(MendMerge, DifferencesThatDoNotShowAnotherDisk) {
    fixture f;
    // A spoiled read of a sound sector is expected to differ; a bad sector's
    // data are no evidence either way; the last sector of the disk counts
    // like any other.
    f.read(sector_index(5, 5), SECTOR_SPOILED, 0x99);
    f.held(sector_index(6, 6), ERROR_CODE_DATA_CHECKSUM, 0xAA);
    f.read(sector_index(6, 6), SECTOR_STORED, 0xBB);
    EXPECT_EQ(find_other_disk(f.image.get(), f.pass.get()), -1);
    f.read(D64_SECTORS - 1, SECTOR_STORED, 0x99);
    EXPECT_EQ(find_other_disk(f.image.get(), f.pass.get()), D64_SECTORS - 1);
}

TEST(MendMerge, GuessedAndUncertainTracksBringNothing) {
    // Where the pass may have placed sectors on a wrong track (a track whose
    // end was guessed can hold the rest of the track before it; after a
    // track that ended short every track is uncertain), a sound read could
    // fill a sector with another sector's data, and a sound sector could
    // seem to come from another disk.
    for (const bool guessed : {true, false}) {
        SCOPED_TRACE(guessed ? "end guessed" : "uncertain");
        fixture f;
        f.held(sector_index(21, 2), ERROR_CODE_NOT_FOUND, 0xAA);
        f.read(sector_index(21, 2), SECTOR_STORED, 0xBB);
        f.read(sector_index(21, 3), SECTOR_STORED, 0x99);
        (guessed ? f.pass->damage.end_guessed : f.pass->damage.uncertain)[21 - 1] = true;
        // A flag covers its own track only.
        f.held(sector_index(22, 0), ERROR_CODE_NOT_FOUND, 0xAA);
        f.read(sector_index(22, 0), SECTOR_STORED, 0xBB);
        merge_pass(f.image.get(), f.pass.get(), f.merge.get());
        EXPECT_EQ(f.merge->other_disk, -1);
        EXPECT_EQ(f.merge->mended, 1);
        EXPECT_EQ(tag_of(f.image->data, sector_index(21, 2)), 0xAA);
        EXPECT_EQ(f.image->table[sector_index(21, 2)], ERROR_CODE_NOT_FOUND);
        EXPECT_EQ(tag_of(f.image->data, sector_index(21, 3)), 0x11);
        EXPECT_EQ(tag_of(f.image->data, sector_index(22, 0)), 0xBB);
    }
}

TEST(MendMerge, TableWithoutBadSectors) {
    fixture f;
    EXPECT_FALSE(table_has_bad(f.image.get()));
    f.image->table[0] = 0x00;
    EXPECT_FALSE(table_has_bad(f.image.get()));
    f.image->table[D64_SECTORS - 1] = ERROR_CODE_DATA_CHECKSUM;
    EXPECT_TRUE(table_has_bad(f.image.get()));
}

TEST(MendMerge, ConditionsFromTheTable) {
    for (int tracks : {D64_TRACKS, D64_MAX_TRACKS}) {
        SCOPED_TRACE(tracks);
        const auto image = std::make_unique<table_image>();
        image->tracks = tracks;
        std::memset(image->table, ERROR_CODE_GOOD, sizeof image->table);
        image->table[sector_index(18, 1)] = ERROR_CODE_DATA_CHECKSUM;
        image->table[sector_index(tracks, 16)] = ERROR_CODE_NOT_FOUND;
        copy_damage damage;
        damage_from_table(image.get(), &damage);
        EXPECT_EQ(damage.tracks, tracks);
        EXPECT_EQ(damage.stop_track, 0);
        for (int i = 0; i < disk_sectors(tracks); ++i) {
            const sector_condition want = i == sector_index(18, 1)        ? SECTOR_SPOILED
                                          : i == sector_index(tracks, 16) ? SECTOR_MISSING
                                                                          : SECTOR_STORED;
            EXPECT_EQ(damage.sectors[i], want) << "sector index " << i;
        }
    }
}

std::string report_of(const table_image* image, const mend_merge* merge) {
    std::FILE* out = std::tmpfile();
    print_mend_report(out, "disk.d64", image, merge);
    std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    const std::size_t got = std::fread(text.data(), 1, text.size(), out);
    std::fclose(out);
    text.resize(got);
    return text;
}

TEST(MendReport, LastBadSectorMended) {
    fixture f;
    f.held(sector_index(17, 3), ERROR_CODE_NOT_FOUND, 0);
    f.held(sector_index(35, 16), ERROR_CODE_DATA_CHECKSUM, 0);
    merge_pass(f.image.get(), f.pass.get(), f.merge.get());
    EXPECT_EQ(report_of(f.image.get(), f.merge.get()),
              "Mended in this pass (2 sectors): 17/3 35/16\n"
              "No bad sector remains: the error table was dropped, and disk.d64 is now a plain "
              "174848-byte D64 image.\n");
}

TEST(MendReport, SectorsStillBadAreMappedAndTheTableStays) {
    fixture f;
    f.held(sector_index(1, 0), ERROR_CODE_NOT_FOUND, 0);
    f.read(sector_index(1, 0), SECTOR_SPOILED, 0x22);
    f.held(sector_index(2, 20), ERROR_CODE_NOT_FOUND, 0);
    f.read(sector_index(2, 20), SECTOR_MISSING, 0);
    merge_pass(f.image.get(), f.pass.get(), f.merge.get());
    const std::string report = report_of(f.image.get(), f.merge.get());
    EXPECT_EQ(report.substr(0, report.find("Sector map")),
              "Filled with a spoiled read (1 sector): 1/0\n"
              "Still bad: 2 sectors.\n");
    EXPECT_NE(report.find("track  1  ?####################\n"), std::string::npos) << report;
    EXPECT_NE(report.find("track  2  ####################X\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nThe error table stays in disk.d64 and marks the 2 bad sectors; another pass may "
                          "mend them.\n"),
              std::string::npos)
        << report;
}

TEST(MendReport, NothingMendedAndLongListsWrap) {
    fixture f;
    f.held(sector_index(9, 9), ERROR_CODE_NOT_FOUND, 0);
    f.read(sector_index(9, 9), SECTOR_MISSING, 0);
    merge_pass(f.image.get(), f.pass.get(), f.merge.get());
    EXPECT_EQ(report_of(f.image.get(), f.merge.get()).rfind("Nothing mended in this pass.\nStill bad: 1 sector.\n", 0),
              0u);

    fixture g;
    for (int s = 0; s < 21; ++s) g.held(sector_index(10, s), ERROR_CODE_NOT_FOUND, 0);
    merge_pass(g.image.get(), g.pass.get(), g.merge.get());
    const std::string report = report_of(g.image.get(), g.merge.get());
    const std::string list = report.substr(0, report.find("No bad"));
    std::size_t start = 0;
    int lines = 0;
    for (std::size_t end; (end = list.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
        EXPECT_LE(end - start, 78u) << list;
    EXPECT_GE(lines, 2) << list;
    EXPECT_NE(list.find(" 10/0 10/1 "), std::string::npos) << list;
    EXPECT_NE(list.find(" 10/20\n"), std::string::npos) << list;
}

}  // namespace
