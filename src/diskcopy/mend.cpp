#include "diskcopy/mend.h"

#include <cstring>

namespace {

// The sector lists wrap to stay within an 80-column terminal.
constexpr int REPORT_COLUMNS = 78;

// The condition of a pass's sector, as far as the mend may use it: a sector
// on a track whose end was guessed or whose placement is uncertain brings
// nothing. A guessed track can hold the rest of the track before it, a sound
// read at a wrong place, when that track's end was guessed too early.
sector_condition usable_read(const disk_pass* pass, int index) {
    const int track = track_of_index(index);
    if (pass->damage.end_guessed[track - 1] || pass->damage.uncertain[track - 1]) return SECTOR_NOT_COPIED;
    return pass->damage.sectors[index];
}

bool same_data(const table_image* image, const disk_pass* pass, int index) {
    return std::memcmp(image->data + sector_offset(index), pass->data + sector_offset(index), D64_SECTOR_BYTES) == 0;
}

// What the rules do with one sector, given the image's and the pass's word.
sector_change change_for(sector_condition held, sector_condition read) {
    if (held == SECTOR_STORED) return CHANGE_NONE;
    if (read == SECTOR_STORED) return CHANGE_MENDED;
    if (read == SECTOR_SPOILED && held == SECTOR_MISSING) return CHANGE_FILLED;
    return CHANGE_NONE;
}

void print_sector_list(std::FILE* out, const char* heading, const mend_merge* merge, sector_change kind,
                       int count) {
    int column = std::fprintf(out, "%s (%d sector%s):", heading, count, count == 1 ? "" : "s");
    for (int index = 0; index < D64_SECTORS; ++index) {
        if (merge->change[index] != kind) continue;
        char place[8];
        const int width = std::snprintf(place, sizeof place, "%d/%d", track_of_index(index), sector_of_index(index));
        if (column + 1 + width > REPORT_COLUMNS) {
            std::fputs("\n ", out);
            column = 1;
        }
        std::fprintf(out, " %s", place);
        column += 1 + width;
    }
    std::fputc('\n', out);
}

}  // namespace

bool table_has_bad(const std::uint8_t* table) {
    for (int index = 0; index < D64_SECTORS; ++index)
        if (condition_for_error_code(table[index]) != SECTOR_STORED) return true;
    return false;
}

int find_other_disk(const table_image* image, const disk_pass* pass) {
    for (int index = 0; index < D64_SECTORS; ++index) {
        if (condition_for_error_code(image->table[index]) != SECTOR_STORED) continue;
        if (usable_read(pass, index) == SECTOR_STORED && !same_data(image, pass, index)) return index;
    }
    return -1;
}

void merge_pass(table_image* image, const disk_pass* pass, mend_merge* merge) {
    merge->mended = 0;
    merge->filled = 0;
    merge->still_bad = 0;
    for (sector_change& change : merge->change) change = CHANGE_NONE;
    // Checked before anything is touched: a refused pass changes nothing.
    merge->other_disk = find_other_disk(image, pass);
    for (int index = 0; index < D64_SECTORS; ++index) {
        const sector_condition held = condition_for_error_code(image->table[index]);
        const sector_condition read = usable_read(pass, index);
        const sector_change change = merge->other_disk >= 0 ? CHANGE_NONE : change_for(held, read);
        merge->change[index] = change;
        if (change != CHANGE_NONE) {
            std::memcpy(image->data + sector_offset(index), pass->data + sector_offset(index), D64_SECTOR_BYTES);
            image->table[index] = error_code_for(read);
            ++(change == CHANGE_MENDED ? merge->mended : merge->filled);
        }
        if (condition_for_error_code(image->table[index]) != SECTOR_STORED) ++merge->still_bad;
    }
}

void damage_from_table(const std::uint8_t* table, copy_damage* damage) {
    damage_start(damage);
    for (int index = 0; index < D64_SECTORS; ++index) damage->sectors[index] = condition_for_error_code(table[index]);
    damage_finish(damage, 0);
}

void print_mend_report(std::FILE* out, const char* file_name, const table_image* image,
                       const mend_merge* merge) {
    if (merge->mended > 0) print_sector_list(out, "Mended in this pass", merge, CHANGE_MENDED, merge->mended);
    if (merge->filled > 0)
        print_sector_list(out, "Filled with a spoiled read", merge, CHANGE_FILLED, merge->filled);
    if (merge->mended == 0 && merge->filled == 0) std::fputs("Nothing mended in this pass.\n", out);
    if (merge->still_bad == 0) {
        std::fprintf(out, "No bad sector remains: the error table was dropped, and %s is now a plain "
                          "%ld-byte D64 image.\n",
                     file_name, D64_IMAGE_BYTES);
        return;
    }
    std::fprintf(out, "Still bad: %d sector%s.\n", merge->still_bad, merge->still_bad == 1 ? "" : "s");
    copy_damage damage{};
    damage_from_table(image->table, &damage);
    print_damage_report(out, image->data, &damage);
    std::fprintf(out, "The error table stays in %s and marks the %d bad sector%s; another pass may mend %s.\n",
                 file_name, merge->still_bad, merge->still_bad == 1 ? "" : "s",
                 merge->still_bad == 1 ? "it" : "them");
}
