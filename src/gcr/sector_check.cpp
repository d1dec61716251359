/*
 * Tests a sector against its recorded checksum: XORs the 256 decoded data bytes, scans the 64
 * five-byte GCR groups for codes that are no nybble's, and decodes the two checksum codes at bytes
 * 320-321.
 */
#include "gcr/sector_check.h"

#include "d64/d64.h"
#include "gcr/gcr.h"

namespace {

constexpr std::uint32_t DATA_GROUPS = D64_SECTOR_BYTES / GCR_GROUP_DATA;
constexpr std::uint32_t CHECKSUM_BYTE = DATA_GROUPS * GCR_GROUP_BYTES;  // 320; its low code runs into 321

// Bit c set when code c is a nybble's.
constexpr std::uint32_t make_valid_mask() {
    std::uint32_t mask = 0;
    for (unsigned code = 0; code < 32; ++code)
        if (gcr_decode_table[code] != GCR_INVALID) mask |= 1u << code;
    return mask;
}

constexpr std::uint32_t VALID_CODES = make_valid_mask();

bool group_valid(const std::uint8_t* gcr) {
    std::uint64_t bits = 0;
    for (std::uint32_t i = 0; i < GCR_GROUP_BYTES; ++i) bits = (bits << 8) | gcr[i];
    // The 40 bits hold eight five-bit codes; shifts 35, 30, ..., 0 take them most significant
    // first.
    for (int shift = 35; shift >= 0; shift -= 5)
        if (!gcr_code_valid(static_cast<unsigned>(bits >> shift) & 0x1Fu)) return false;
    return true;
}

}  // namespace

bool gcr_code_valid(unsigned code) { return code < 32 && ((VALID_CODES >> code) & 1u) != 0; }

sector_check check_sector(const std::uint8_t* packet, const std::uint8_t* data) {
    sector_check check;
    for (std::uint32_t i = 0; i < D64_SECTOR_BYTES; ++i)
        check.data_checksum = static_cast<std::uint8_t>(check.data_checksum ^ data[i]);
    // Stops at the first invalid group; data_checksum still covers all 256 bytes.
    for (std::uint32_t k = 0; k < DATA_GROUPS && !check.invalid_code; ++k)
        check.invalid_code = !group_valid(packet + k * GCR_GROUP_BYTES);

    // The high code is bits 7-3 of byte 320, the low one bits 2-0 of it and bits 7-6 of 321: bytes
    // 0x52, 0x40 give codes 10 and 9, nybbles 0 and 8.
    const unsigned high = packet[CHECKSUM_BYTE] >> 3;
    const unsigned low = ((packet[CHECKSUM_BYTE] & 0x07u) << 2) | (packet[CHECKSUM_BYTE + 1] >> 6);
    if (!gcr_code_valid(high) || !gcr_code_valid(low)) check.invalid_code = true;
    // An invalid code's 255 leaves nybble 15 after the byte cast and mask, as gcr_decode_group
    // decodes it.
    check.disk_checksum = static_cast<std::uint8_t>((gcr_decode_table[high] << 4) | (gcr_decode_table[low] & 0x0Fu));
    check.checksum_mismatch = check.disk_checksum != check.data_checksum;
    return check;
}
