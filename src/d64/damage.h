#pragma once
#include <cstdint>

#include "d64/d64.h"

// The condition of every sector of an image, as a copy or a mend's pass
// records it: damage_start before the stream, SECTOR_STORED or
// SECTOR_SPOILED for each sector written, damage_finish when the stream
// ends. What it means for the disk's files is the walk's (cbmdos/walk.h);
// the report that prints it is report/damage_report.h.

enum sector_condition : std::uint8_t {
    SECTOR_NOT_COPIED,  // the stream stopped before this sector came (a failed copy)
    SECTOR_STORED,      // arrived and written
    SECTOR_MISSING,     // its track is over and it never arrived
    SECTOR_SPOILED,     // written, but the disk's own checksum says the data are wrong
};

struct copy_damage {
    int tracks = D64_TRACKS;            // the disk's: 35 or 40; only its sectors count
    sector_condition sectors[D64_MAX_SECTORS];  // in image order (sector_index)
    int stop_track;                     // where the stream stopped; 0 when every track ended
    bool end_guessed[D64_MAX_TRACKS];   // by track - 1: the track's end was inferred
    bool uncertain[D64_MAX_TRACKS];     // by track - 1: its sectors may lie at wrong places
};

// Before the stream of a disk of `tracks` tracks: nothing copied, no stop,
// no flags.
void damage_start(copy_damage* damage, int tracks = D64_TRACKS);

// After the stream: `stop_track` 0 when every track ended, else the track
// the stream stopped on. Sectors still not copied on the tracks the copy got
// past become missing; those of the stop track and later stay not copied.
void damage_finish(copy_damage* damage, int stop_track);

// Whether a sector is bad: only a sound read can be trusted, so a missing,
// spoiled or not copied sector is. The error table, the mend and the report
// all ask this.
constexpr bool sector_bad(sector_condition condition) { return condition != SECTOR_STORED; }

// Whether the disk's data for a sector arrived at all, sound or spoiled:
// anything else is zeros in the image.
constexpr bool sector_arrived(sector_condition condition) {
    return condition == SECTOR_STORED || condition == SECTOR_SPOILED;
}

// A bad sector on a track the copy got past: missing or spoiled. One not
// copied is where a failed copy stopped, which the report tells apart.
constexpr bool sector_lost(sector_condition condition) {
    return sector_bad(condition) && condition != SECTOR_NOT_COPIED;
}

// True when any sector is bad; then the image needs its error table.
bool any_sector_bad(const copy_damage* damage);

// True when the report has anything to say: a sector not stored soundly, a
// failed copy, or a track whose end was guessed or whose sectors are uncertain.
bool damage_found(const copy_damage* damage);
