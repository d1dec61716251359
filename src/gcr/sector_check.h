#pragma once
#include <cstdint>

// The disk's own test of a sector. The drive records an XOR checksum of the
// 256 data bytes after them; a packet carries its GCR code (bytes 320 and bits
// 7-6 of 321 of the unscrambled packet). A sector whose recorded checksum
// disagrees with its data, or whose block holds a code that is no nybble's,
// came off the disk spoiled, however clean its transfer was.

struct sector_check {
    bool checksum_mismatch = false;  // the recorded checksum is not the XOR of the data as decoded
    bool invalid_code = false;       // one of the 512 data codes or the 2 checksum codes is invalid
    std::uint8_t data_checksum = 0;  // XOR of the 256 data bytes as decoded
    std::uint8_t disk_checksum = 0;  // the recorded checksum as decoded
};

inline bool sector_spoiled(const sector_check& check) { return check.checksum_mismatch || check.invalid_code; }

// True for the 16 five-bit codes that stand for a nybble.
bool gcr_code_valid(unsigned code);

// Checks the data block of an unscrambled packet against its recorded
// checksum. `data` is the block as decode_sector_data gave it: invalid codes
// decode as the copy decodes them (nybble 15), so the checksums compared are
// those of the data the image receives.
sector_check check_sector(const std::uint8_t* packet, const std::uint8_t* data);
