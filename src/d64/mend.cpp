#include "d64/mend.h"

#include <cstring>

namespace {

// The condition of a pass's sector, as far as the mend may use it: a sector
// on a track whose end was guessed or whose placement is uncertain brings
// nothing. A guessed track can hold the rest of the track before it, a sound
// read at a wrong place, when that track's end was guessed too early.
sector_condition usable_read(const disk_pass* pass, int index) {
    if (index >= disk_sectors(pass->damage.tracks)) return SECTOR_NOT_COPIED;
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

}  // namespace

bool table_has_bad(const table_image* image) {
    for (int index = 0; index < disk_sectors(image->tracks); ++index)
        if (error_code_bad(image->table[index])) return true;
    return false;
}

int find_other_disk(const table_image* image, const disk_pass* pass) {
    for (int index = 0; index < disk_sectors(image->tracks); ++index) {
        if (error_code_bad(image->table[index])) continue;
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
    for (int index = 0; index < disk_sectors(image->tracks); ++index) {
        const sector_condition held = condition_for_error_code(image->table[index]);
        const sector_condition read = usable_read(pass, index);
        const sector_change change = merge->other_disk >= 0 ? CHANGE_NONE : change_for(held, read);
        merge->change[index] = change;
        if (change != CHANGE_NONE) {
            std::memcpy(image->data + sector_offset(index), pass->data + sector_offset(index), D64_SECTOR_BYTES);
            image->table[index] = error_code_for(read);
            ++(change == CHANGE_MENDED ? merge->mended : merge->filled);
        }
        if (error_code_bad(image->table[index])) ++merge->still_bad;
    }
}

void damage_from_table(const table_image* image, copy_damage* damage) {
    damage_start(damage, image->tracks);
    for (int index = 0; index < disk_sectors(image->tracks); ++index)
        damage->sectors[index] = condition_for_error_code(image->table[index]);
    damage_finish(damage, 0);
}
