#pragma once
#include <array>
#include <cstdint>

// Commodore GCR: each nybble is recorded as a 5-bit code, most significant bit
// first; a data byte is two codes, high nybble first. Five bytes hold eight
// codes, that is four data bytes.

inline constexpr std::uint32_t GCR_GROUP_BYTES = 5;
inline constexpr std::uint32_t GCR_GROUP_DATA = 4;

// The table entry of the 16 codes that are no nybble's.
inline constexpr std::uint8_t GCR_INVALID = 255;

// The nybble for each of the 32 codes; the 16 codes that are no nybble's hold
// GCR_INVALID.
inline constexpr std::array<std::uint8_t, 32> gcr_decode_table = {
    255, 255, 255, 255, 255, 255, 255, 255,  // 0x00-0x07
    255, 8,   0,   1,   255, 12,  4,   5,    // 0x08-0x0F
    255, 255, 2,   3,   255, 15,  6,   7,    // 0x10-0x17
    255, 9,   10,  11,  255, 13,  14,  255,  // 0x18-0x1F
};

// Decodes the eight codes of `gcr` (5 bytes) into `data` (4 bytes). Output
// byte j is (entry of code 2j) << 4 | (entry of code 2j+1) & 0x0F, so an
// invalid code leaves the nybble 15 in its place; nothing is reported.
inline void gcr_decode_group(const std::uint8_t* gcr, std::uint8_t* data) {
    const std::uint64_t bits = (static_cast<std::uint64_t>(gcr[0]) << 32) |
                               (static_cast<std::uint64_t>(gcr[1]) << 24) |
                               (static_cast<std::uint64_t>(gcr[2]) << 16) |
                               (static_cast<std::uint64_t>(gcr[3]) << 8) | gcr[4];
    for (unsigned j = 0; j < GCR_GROUP_DATA; ++j) {
        const unsigned pair = static_cast<unsigned>(bits >> (30 - 10 * j)) & 0x3FFu;  // byte j's codes
        const unsigned high = gcr_decode_table[pair >> 5];
        const unsigned low = gcr_decode_table[pair & 0x1Fu];
        data[j] = static_cast<std::uint8_t>(((high << 4) | (low & 0x0Fu)) & 0xFFu);
    }
}
