// The disk's own checksum and code validity, checked on packets built in the
// encode direction and restored by the copy's own unscrambling, so the check
// reads the checksum code exactly where the packet puts it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "d64/d64.h"
#include "gcr/packet.h"
#include "gcr/sector_check.h"
#include "packet_builder.h"

namespace {

using restored_stream = std::array<std::uint8_t, 323>;

constexpr int CHECKSUM_HIGH_CODE = 512;
constexpr int CHECKSUM_LOW_CODE = 513;  // runs from byte 320 into bits 7-6 of 321

constexpr unsigned INVALID_CODES[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                        0x08, 0x0C, 0x10, 0x11, 0x14, 0x18, 0x1C, 0x1F};

std::uint8_t xor_of(const builder::sector_data& data) {
    std::uint8_t x = 0;
    for (std::uint8_t b : data) x ^= b;
    return x;
}

// Restores a raw packet the way the copy does, then checks it.
sector_check check_raw(builder::raw_packet raw) {
    unscramble_packet(raw.data());
    std::uint8_t data[D64_SECTOR_BYTES];
    decode_sector_data(raw.data(), data);
    return check_sector(raw.data(), data);
}

sector_check check_restored(const restored_stream& restored, bool last = false) {
    return check_raw(builder::raw_from_restored(restored, last));
}

std::string describe(const sector_check& c) {
    char text[96];
    std::snprintf(text, sizeof text, "mismatch %d, invalid %d, data checksum 0x%02X, disk checksum 0x%02X",
                  c.checksum_mismatch, c.invalid_code, c.data_checksum, c.disk_checksum);
    return text;
}

struct spoil_case {
    const char* name;
    builder::sector_data data;
    void (*spoil)(restored_stream& restored, const builder::sector_data& data);
    bool mismatch;
    bool invalid;
};

builder::sector_data filled(std::uint8_t value) {
    builder::sector_data d{};
    d.fill(value);
    return d;
}

// Data byte 77 changed after recording, in valid GCR; the checksum recorded
// for the old data stays.
void change_byte_keep_checksum(restored_stream& restored, const builder::sector_data& data) {
    const std::uint8_t changed = static_cast<std::uint8_t>(data[77] ^ 0x10);
    builder::set_block_code(restored, 2 * 77, builder::nybble_code[changed >> 4]);
    builder::set_block_code(restored, 2 * 77 + 1, builder::nybble_code[changed & 15]);
}

void checksum_off_by_one_bit(restored_stream& restored, const builder::sector_data& data) {
    const std::uint8_t wrong = static_cast<std::uint8_t>(xor_of(data) ^ 0x01);
    builder::set_block_code(restored, CHECKSUM_HIGH_CODE, builder::nybble_code[wrong >> 4]);
    builder::set_block_code(restored, CHECKSUM_LOW_CODE, builder::nybble_code[wrong & 15]);
}

void invalid_in_data(restored_stream& restored, const builder::sector_data&) {
    builder::set_block_code(restored, 301, 0x00);
}

void invalid_in_checksum(restored_stream& restored, const builder::sector_data&) {
    builder::set_block_code(restored, CHECKSUM_LOW_CODE, 0x1F);
}

void nothing_read(restored_stream& restored, const builder::sector_data&) {
    // A spot with no flux change at all: every code of the block reads 0x00.
    for (int code = 0; code <= CHECKSUM_LOW_CODE; ++code) builder::set_block_code(restored, code, 0x00);
}

const spoil_case SPOIL_CASES[] = {
    {"sound sector", builder::pattern(17, 3), nullptr, false, false},
    {"all 0x00, checksum 0x00", filled(0x00), nullptr, false, false},
    // 0xFF is the nybble 15, whose code is also what every invalid code decodes
    // to: a sound block of it must not read as spoiled.
    {"all 0xFF, checksum 0x00", filled(0xFF), nullptr, false, false},
    {"data changed in valid GCR, old checksum kept", builder::pattern(17, 3), change_byte_keep_checksum, true,
     false},
    {"checksum of a wrong value", builder::pattern(2, 9), checksum_off_by_one_bit, true, false},
    {"invalid code in the data", builder::pattern(17, 3), invalid_in_data, true, true},
    {"invalid code in the checksum", builder::pattern(17, 3), invalid_in_checksum, true, true},
    {"nothing read at all", builder::pattern(30, 1), nothing_read, true, true},
};

TEST(SectorCheck, SoundAndSpoiledBlocks) {
    for (const spoil_case& c : SPOIL_CASES) {
        for (bool last : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (last ? ", last of its track" : ""));
            builder::packet_spec spec;
            spec.data = c.data;
            spec.sector = 3;
            spec.last = last;
            restored_stream restored = builder::restored_bytes(spec);
            if (c.spoil != nullptr) c.spoil(restored, c.data);
            const sector_check check = check_restored(restored, last);
            EXPECT_EQ(check.checksum_mismatch, c.mismatch) << describe(check);
            EXPECT_EQ(check.invalid_code, c.invalid) << describe(check);
            EXPECT_EQ(sector_spoiled(check), c.mismatch || c.invalid);
        }
    }
}

// Every one of the 514 codes of the block is looked at, the two that straddle
// into the marks byte included, and every invalid code is caught. The
// replaced nybble is 15 in the data, so the decoded bytes and the checksum
// still agree: only the code test can tell.
TEST(SectorCheck, InvalidCodeFoundAtEveryPosition) {
    builder::packet_spec spec;
    spec.data = filled(0xFF);  // checksum 0x00: its codes are nybble 0's
    const restored_stream sound = builder::restored_bytes(spec);
    for (int position = 0; position <= CHECKSUM_LOW_CODE; ++position) {
        for (unsigned code : INVALID_CODES) {
            restored_stream restored = sound;
            builder::set_block_code(restored, position, code);
            const sector_check check = check_restored(restored);
            ASSERT_TRUE(check.invalid_code) << "code 0x" << std::hex << code << std::dec << " at " << position;
            if (position < CHECKSUM_HIGH_CODE) {
                ASSERT_FALSE(check.checksum_mismatch) << "at " << position << ": " << describe(check);
            }
        }
    }
}

// The recorded checksum is read from its own place, all eight bits of it:
// each value, recorded with data that agrees, passes and decodes to itself.
TEST(SectorCheck, EveryChecksumValueReadBack) {
    for (unsigned value = 0; value < 256; ++value) {
        builder::packet_spec spec;
        spec.data = builder::pattern(5, 7);
        spec.data[200] = static_cast<std::uint8_t>(spec.data[200] ^ xor_of(spec.data) ^ value);
        const sector_check check = check_raw(builder::build_packet(spec));
        ASSERT_EQ(check.disk_checksum, value) << describe(check);
        ASSERT_EQ(check.data_checksum, value) << describe(check);
        ASSERT_FALSE(sector_spoiled(check)) << "checksum 0x" << std::hex << value;
        // One bit off in the recorded checksum, in either of its codes.
        for (int bit = 0; bit < 8; ++bit) {
            restored_stream restored = builder::restored_bytes(spec);
            const auto wrong = static_cast<std::uint8_t>(value ^ (1u << bit));
            builder::set_block_code(restored, CHECKSUM_HIGH_CODE, builder::nybble_code[wrong >> 4]);
            builder::set_block_code(restored, CHECKSUM_LOW_CODE, builder::nybble_code[wrong & 15]);
            const sector_check off = check_restored(restored);
            ASSERT_TRUE(off.checksum_mismatch) << "checksum 0x" << std::hex << value << " bit " << bit;
            ASSERT_EQ(off.disk_checksum, wrong);
        }
    }
}

TEST(SectorCheck, CodeValidityFollowsTheTable) {
    int valid = 0;
    for (unsigned code = 0; code < 32; ++code) {
        bool is_nybble = false;
        for (std::uint8_t c : builder::nybble_code) is_nybble = is_nybble || c == code;
        EXPECT_EQ(gcr_code_valid(code), is_nybble) << "code 0x" << std::hex << code;
        valid += gcr_code_valid(code) ? 1 : 0;
    }
    EXPECT_EQ(valid, 16);
    EXPECT_FALSE(gcr_code_valid(32));
}

}  // namespace
