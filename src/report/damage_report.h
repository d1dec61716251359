#pragma once
#include <cstdint>
#include <cstdio>

#include "d64/damage.h"

// The damage report, for a person reading standard error: what a copy lost,
// and which files of the disk that hurts, named from the disk's own
// directory and file chains (cbmdos/walk.h). A clean copy prints nothing
// more and costs one pass over the conditions.

// The map: one row per track that has losses or flags, one character per
// sector, and a row naming the tracks the copy did not get to.
void print_sector_map(std::FILE* out, const copy_damage* damage);

// The whole report: the map, where a failed copy stopped, what happened to
// the directory, and one line per damaged file (or that no file is hurt).
// `image` is the image read back, the disk's tracks of it; nullptr when it
// could not be read, and then the files are not named.
void print_damage_report(std::FILE* out, const std::uint8_t* image, const copy_damage* damage);

// The report after a copy of `image` (the disk's tracks, as read), on
// `out`: nothing when damage_found says all is well, else the whole report.
void report_copy_damage(std::FILE* out, const std::uint8_t* image, const copy_damage* damage);
