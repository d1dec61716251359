#pragma once
#include <cstdint>

#include "d64/d64.h"
#include "d64/damage.h"

// The Commodore DOS file system on a D64 image: the BAM at 18/0, the
// directory chain from 18/1 and every file's chain of linked sectors, read
// as a copy's record says its sectors arrived. The walk returns plain
// structs and prints nothing: the damage report after a copy or a mend
// prints what it found, and any other reader of the disk's files walks it
// the same way.

inline constexpr int DIRECTORY_TRACK = 18;
inline constexpr int DIRECTORY_MAX_SECTORS = 18;  // sectors 1-18 of track 18
inline constexpr int DIRECTORY_ENTRIES_PER_SECTOR = 8;
inline constexpr int DIRECTORY_MAX_ENTRIES = DIRECTORY_MAX_SECTORS * DIRECTORY_ENTRIES_PER_SECTOR;
inline constexpr int DIRECTORY_NAME_BYTES = 16;
inline constexpr std::uint8_t DIRECTORY_NAME_PAD = 0xA0;  // fills a name's unused bytes
// The bits of an entry's type byte besides the file type in bits 0-2.
inline constexpr std::uint8_t FILE_TYPE_CLOSED = 0x80;
inline constexpr std::uint8_t FILE_TYPE_LOCKED = 0x40;
// The most blocks a file can have on a disk of `tracks` tracks: every sector
// but those of the directory track.
constexpr int disk_max_file_blocks(int tracks) { return disk_sectors(tracks) - sectors_on_track(DIRECTORY_TRACK); }

// Where the BAM at 18/0 of a 40-track disk keeps tracks 36-40: the drive's
// own DOS knows 35 tracks only, and the DOS extensions that format 40 keep
// the five further entries (a free count and three bitmap bytes each, as
// for tracks 1-35) at one of two offsets.
enum bam_extension : std::uint8_t {
    BAM_EXTENSION_NONE,     // a 35-track disk
    BAM_EXTENSION_AT_C0,    // at offset 0xC0
    BAM_EXTENSION_AT_AC,    // at offset 0xAC
    BAM_EXTENSION_UNKNOWN,  // neither holds five entries that agree with themselves
};

// What the BAM says of a block.
enum block_state : std::uint8_t { BLOCK_FREE, BLOCK_USED, BLOCK_UNKNOWN };

// How a chain of linked sectors ended.
enum chain_end : std::uint8_t {
    CHAIN_COMPLETE,    // at a sector whose link track is 0
    CHAIN_MISSING,     // at a sector that never arrived
    CHAIN_NOT_COPIED,  // at a sector the failed copy did not get to
    CHAIN_BAD_LINK,    // at a link to a track or sector the disk lacks
    CHAIN_LOOP,        // at a link back into the chain itself
    CHAIN_TOO_LONG,    // the directory only: more than DIRECTORY_MAX_SECTORS sectors
};

// Where a chain broke: the sector that was missing or not copied, or the
// sector holding the bad link (track 0 when it was the directory entry's own
// link), and that link's target.
struct chain_break {
    chain_end end;
    int track, sector;
    int to_track, to_sector;
};

struct file_walk {
    std::uint8_t name[DIRECTORY_NAME_BYTES];  // as in the entry, padded with 0xA0
    std::uint8_t type;                        // the entry's type byte
    int blocks;      // the size the entry claims
    int first_track, first_sector;  // the entry's link to the file's first sector
    int side_track, side_sector;    // a REL file's link to its first side sector
    int sound;       // chain sectors read and stored
    int spoiled;     // chain sectors read but spoiled
    int uncertain;   // chain sectors on tracks named uncertain
    int lost;        // claimed blocks missing or out of reach of the broken chain
    chain_break broke;  // CHAIN_COMPLETE when the chain (and a REL file's side sectors) ended well
};

// What the walk learnt about each sector of the image.
enum sector_use : std::uint8_t { USE_UNKNOWN, USE_BAM, USE_DIRECTORY, USE_FILE };

struct disk_walk {
    int tracks;                 // the disk's, as the copy's record gives them
    bool bam_read;              // 18/0 was stored soundly: free blocks can be told
    bam_extension extension;    // where the BAM keeps tracks 36-40 (when read)
    int directory_sectors;      // directory sectors read, in the order read
    std::int16_t directory_index[DIRECTORY_MAX_SECTORS];  // their image indexes
    std::uint8_t directory_nonsense[DIRECTORY_MAX_SECTORS];  // their used entries that describe
                                                             // no file (not in `file`)
    chain_break directory;      // how the directory chain from 18/1 ended
    int files;                  // entries that name a file
    file_walk file[DIRECTORY_MAX_ENTRIES];
    sector_use use[D64_MAX_SECTORS];
};

// True when a file's entry, after the walk, shows the file damaged.
bool file_damaged(const file_walk* file);

// Whether the BAM at 18/0 of `image` marks sector `sector` of `track` (1-35)
// free.
bool bam_sector_free(const std::uint8_t* image, int track, int sector);

// Where the BAM at 18/0 of a 40-track disk's `image` keeps tracks 36-40:
// at the one offset whose five entries each agree with themselves (a free
// count equal to the bits set, no bit past sector 16) and are not all zero.
// Zero entries cannot be told from unused bytes, and two offsets that both
// look right but differ leave the BAM unknown.
bam_extension find_bam_extension(const std::uint8_t* image);

// What the BAM says of sector `sector` of `track`, as the walk read it:
// unknown when the BAM was not read soundly, or on tracks 36-40 when its
// entries for them were not found.
block_state bam_block_state(const std::uint8_t* image, const disk_walk* walk, int track, int sector);

// Reads the directory from 18/1 and follows every file's chain over the image
// (room for the disk's tracks) as `damage` says its sectors arrived. When the
// directory chain breaks, the track 18 sectors that the BAM marks used and
// that the chain did not reach are read as directory sectors too, so that
// every name still on the disk is found.
void walk_disk(const std::uint8_t* image, const copy_damage* damage, disk_walk* walk);
