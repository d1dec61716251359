/*
 * Keeps each copy's sector conditions and per-track flags. damage_start clears them, damage_finish
 * marks what was skipped, and the two queries read the result.
 */
#include "d64/damage.h"

void damage_start(copy_damage* damage, int tracks) {
    damage->tracks = tracks;
    for (sector_condition& condition : damage->sectors) condition = SECTOR_NOT_COPIED;
    damage->stop_track = 0;
    for (bool& flag : damage->end_guessed) flag = false;
    for (bool& flag : damage->uncertain) flag = false;
}

void damage_finish(copy_damage* damage, int stop_track) {
    damage->stop_track = stop_track;
    // With stop_track 18, tracks 1-17 count as passed, so 357 sectors are turned missing if they
    // were not copied.
    const int passed = stop_track == 0 ? damage->tracks : stop_track - 1;
    for (int index = 0; index < disk_sectors(passed); ++index)
        if (damage->sectors[index] == SECTOR_NOT_COPIED) damage->sectors[index] = SECTOR_MISSING;
}

bool any_sector_bad(const copy_damage* damage) {
    for (int index = 0; index < disk_sectors(damage->tracks); ++index)
        if (sector_bad(damage->sectors[index])) return true;
    return false;
}

bool damage_found(const copy_damage* damage) {
    // A stop alone counts as damage, even when every sector so far was stored.
    if (damage->stop_track != 0 || any_sector_bad(damage)) return true;
    for (int t = 0; t < damage->tracks; ++t)
        if (damage->end_guessed[t] || damage->uncertain[t]) return true;
    return false;
}
