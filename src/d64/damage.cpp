#include "d64/damage.h"

void damage_start(copy_damage* damage) {
    for (sector_condition& condition : damage->sectors) condition = SECTOR_NOT_COPIED;
    damage->stop_track = 0;
    for (bool& flag : damage->end_guessed) flag = false;
    for (bool& flag : damage->uncertain) flag = false;
}

void damage_finish(copy_damage* damage, int stop_track) {
    damage->stop_track = stop_track;
    const int passed = stop_track == 0 ? D64_TRACKS : stop_track - 1;
    for (int index = 0; index < track_start_table[passed]; ++index)
        if (damage->sectors[index] == SECTOR_NOT_COPIED) damage->sectors[index] = SECTOR_MISSING;
}

bool any_sector_bad(const copy_damage* damage) {
    for (sector_condition condition : damage->sectors)
        if (sector_bad(condition)) return true;
    return false;
}

bool damage_found(const copy_damage* damage) {
    if (damage->stop_track != 0 || any_sector_bad(damage)) return true;
    for (int t = 0; t < D64_TRACKS; ++t)
        if (damage->end_guessed[t] || damage->uncertain[t]) return true;
    return false;
}
