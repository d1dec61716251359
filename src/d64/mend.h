#pragma once
#include <cstdint>
#include <cstdio>

#include "d64/d64.h"
#include "d64/damage.h"
#include "d64/error_table.h"

// Mending an image from a further pass over its disk. A dying disk rarely
// reads the same way twice, and the image's error table records which of its
// sectors are still bad: each pass may give some of them back. The rules:
// - a sector the table holds as sound is never changed;
// - a bad sector (missing or spoiled) takes this pass's read when that read
//   is sound;
// - a missing sector takes even a spoiled read (better than zeros), and is
//   then spoiled; a spoiled sector keeps its data when this read is spoiled
//   too;
// - a sector the table holds as sound that this pass reads soundly with other
//   data means the drive holds another disk (or another state of it): the
//   whole pass is refused and the image stays exactly as it was.

// An image with its error table, as a mend loads and writes it: a disk of
// `tracks` tracks, whose size said which.
struct table_image {
    int tracks = D64_TRACKS;
    std::uint8_t data[D64_MAX_IMAGE_BYTES];
    std::uint8_t table[D64_MAX_SECTORS];
};

// What a pass read: the sectors at their places and the condition of each
// (SECTOR_STORED when sound, SECTOR_SPOILED when the disk's own checksum
// failed it; any other condition brings nothing). Sectors on a track whose
// end was guessed or that is named uncertain may lie at a wrong place and
// are not used.
struct disk_pass {
    std::uint8_t data[D64_MAX_IMAGE_BYTES];
    copy_damage damage;
};

// What a merge did to one sector.
enum sector_change : std::uint8_t {
    CHANGE_NONE,
    CHANGE_MENDED,  // a bad sector now holds a sound read
    CHANGE_FILLED,  // a missing sector now holds a spoiled read
};

struct mend_merge {
    int other_disk;  // image index of the first sector that shows another disk, or -1
    int mended;      // CHANGE_MENDED sectors
    int filled;      // CHANGE_FILLED sectors
    int still_bad;   // sectors the table marks bad after the merge
    sector_change change[D64_MAX_SECTORS];
};

// True when the table marks any sector of the image's disk bad.
bool table_has_bad(const table_image* image);

// The image index of the first sector the table holds as sound that `pass`
// read soundly with other data; -1 when there is none.
int find_other_disk(const table_image* image, const disk_pass* pass);

// Merges `pass` into `image` by the rules above and says what changed. When
// the pass shows another disk, `image` is left untouched and
// `merge->other_disk` names the sector.
void merge_pass(table_image* image, const disk_pass* pass, mend_merge* merge);

// The conditions of the image's sectors as its table gives them, in the form
// the damage report reads (every track of the disk ended).
void damage_from_table(const table_image* image, copy_damage* damage);
