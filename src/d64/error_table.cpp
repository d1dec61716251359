/*
 * Converts between sector conditions and D64 error-table bytes, and writes that table after a
 * copy's sectors: build_error_table maps each sector in image order through error_code_for, and
 * append_error_table places the result just past the sector data, then flushes.
 */
#include "d64/error_table.h"

std::uint8_t error_code_for(sector_condition condition) {
    switch (condition) {
    case SECTOR_STORED: return ERROR_CODE_GOOD;
    case SECTOR_SPOILED: return ERROR_CODE_DATA_CHECKSUM;
    // Not-copied sectors fall through to the not-found code, so reading the table back gives
    // SECTOR_MISSING for them.
    case SECTOR_MISSING:
    case SECTOR_NOT_COPIED: break;
    }
    return ERROR_CODE_NOT_FOUND;
}

sector_condition condition_for_error_code(std::uint8_t code) {
    if (code == ERROR_CODE_GOOD || code == 0x00) return SECTOR_STORED;
    if (code == ERROR_CODE_DATA_CHECKSUM) return SECTOR_SPOILED;
    return SECTOR_MISSING;
}

void build_error_table(const copy_damage* damage, std::uint8_t* table) {
    for (int i = 0; i < disk_sectors(damage->tracks); ++i) table[i] = error_code_for(damage->sectors[i]);
}

bool append_error_table(std::FILE* file, const copy_damage* damage) {
    std::uint8_t table[D64_MAX_SECTORS];
    build_error_table(damage, table);
    const std::size_t count = static_cast<std::size_t>(disk_sectors(damage->tracks));
    // For 35 tracks the table starts at byte 174848 (175531 minus 683), overwriting anything
    // already there.
    if (std::fseek(file, disk_image_bytes(damage->tracks), SEEK_SET) != 0) return false;
    if (std::fwrite(table, 1, count, file) != count) return false;
    return std::fflush(file) == 0 && !std::ferror(file);
}
