#pragma once
#include <cstdint>
#include <cstdio>

#include "d64/d64.h"
#include "d64/damage.h"

// The error table that follows the sectors of a D64 image whose disk had
// errors (683 of a 35-track disk, 768 of a 40-track one): one byte per
// sector in image order, 0x01 for a good sector and the
// drive's error code otherwise. Emulators and other tools read it; an image
// without errors carries none.

inline constexpr long D64_TABLE_IMAGE_BYTES = D64_IMAGE_BYTES + D64_SECTORS;  // 175531

// The bytes of the image of a disk of `tracks` tracks with its table:
// 175531 for 35, 197376 for 40.
constexpr long disk_table_image_bytes(int tracks) { return disk_image_bytes(tracks) + disk_sectors(tracks); }

inline constexpr std::uint8_t ERROR_CODE_GOOD = 0x01;
inline constexpr std::uint8_t ERROR_CODE_NOT_FOUND = 0x02;       // "20, READ ERROR": the sector never came
inline constexpr std::uint8_t ERROR_CODE_DATA_CHECKSUM = 0x05;   // "23, READ ERROR": the data fail their checksum

// The table byte for a sector in `condition`.
std::uint8_t error_code_for(sector_condition condition);

// The condition a table byte stands for: 0x01, and 0x00 ("no error
// recorded", which some tools write), are sound; 0x05 is spoiled; any other
// code counts as missing, since the sector's data cannot be trusted.
sector_condition condition_for_error_code(std::uint8_t code);

// Whether a table byte marks its sector bad.
inline bool error_code_bad(std::uint8_t code) { return sector_bad(condition_for_error_code(code)); }

// Fills `table` (one byte per sector of the copy's disk) from the
// conditions of a copy.
void build_error_table(const copy_damage* damage, std::uint8_t* table);

// Writes the table right after the disk's sectors in `file` (which must hold
// them all) and flushes it; false when the file refuses it.
bool append_error_table(std::FILE* file, const copy_damage* damage);
