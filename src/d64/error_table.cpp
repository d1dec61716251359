#include "d64/error_table.h"

std::uint8_t error_code_for(sector_condition condition) {
    switch (condition) {
    case SECTOR_STORED: return ERROR_CODE_GOOD;
    case SECTOR_SPOILED: return ERROR_CODE_DATA_CHECKSUM;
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
    for (int i = 0; i < D64_SECTORS; ++i) table[i] = error_code_for(damage->sectors[i]);
}

bool append_error_table(std::FILE* file, const copy_damage* damage) {
    std::uint8_t table[D64_SECTORS];
    build_error_table(damage, table);
    if (std::fseek(file, D64_IMAGE_BYTES, SEEK_SET) != 0) return false;
    if (std::fwrite(table, 1, sizeof table, file) != sizeof table) return false;
    return std::fflush(file) == 0 && !std::ferror(file);
}
