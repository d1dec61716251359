#pragma once
#include <cstdint>
#include <cstdio>

#include "diskcopy/d64.h"

// What a disk copy lost, and which files of the disk that hurts. The copy
// records the condition of every sector as it goes (damage_start before the
// stream, SECTOR_STORED for each sector written, damage_finish when the
// stream ends); when anything is not as it should be, the report reads the
// disk's own directory and file chains back from the image and names the
// damaged files. A clean copy prints nothing more and costs one pass over
// the conditions.

enum sector_condition : std::uint8_t {
    SECTOR_NOT_COPIED,  // the stream stopped before this sector came (a failed copy)
    SECTOR_STORED,      // arrived and written
    SECTOR_MISSING,     // its track is over and it never arrived
    SECTOR_SPOILED,     // written, but the disk's own checksum says the data are wrong
};

struct copy_damage {
    sector_condition sectors[D64_SECTORS];  // in image order (sector_index)
    int stop_track;                 // where the stream stopped; 0 when all 35 tracks ended
    bool end_guessed[D64_TRACKS];   // by track - 1: the track's end was inferred
    bool uncertain[D64_TRACKS];     // by track - 1: its sectors may lie at wrong places
};

// Before the stream: nothing copied, no stop, no flags.
void damage_start(copy_damage* damage);

// After the stream: `stop_track` 0 when all 35 tracks ended, else the track
// the stream stopped on. Sectors still not copied on the tracks the copy got
// past become missing; those of the stop track and later stay not copied.
void damage_finish(copy_damage* damage, int stop_track);

// True when a sector is missing, spoiled or not copied.
bool any_sector_bad(const copy_damage* damage);

// True when the report has anything to say: a sector not stored soundly, a
// failed copy, or a track whose end was guessed or whose sectors are uncertain.
bool damage_found(const copy_damage* damage);

// ---- The walk of the directory and the file chains over the image.

inline constexpr int DIRECTORY_TRACK = 18;
inline constexpr int DIRECTORY_MAX_SECTORS = 18;  // sectors 1-18 of track 18
inline constexpr int DIRECTORY_ENTRIES_PER_SECTOR = 8;
inline constexpr int DIRECTORY_MAX_ENTRIES = DIRECTORY_MAX_SECTORS * DIRECTORY_ENTRIES_PER_SECTOR;
inline constexpr int DIRECTORY_NAME_BYTES = 16;
// Every sector of a 35-track disk but those of the directory track.
inline constexpr int DISK_MAX_FILE_BLOCKS = D64_SECTORS - sectors_on_track(DIRECTORY_TRACK);

// How a chain of linked sectors ended.
enum chain_end : std::uint8_t {
    CHAIN_COMPLETE,    // at a sector whose link track is 0
    CHAIN_MISSING,     // at a sector that never arrived
    CHAIN_NOT_COPIED,  // at a sector the failed copy did not get to
    CHAIN_BAD_LINK,    // at a link to a track or sector a 35-track disk lacks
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
    bool bam_read;              // 18/0 was stored soundly: free blocks can be told
    int directory_sectors;      // directory sectors read, in the order read
    std::int16_t directory_index[DIRECTORY_MAX_SECTORS];  // their image indexes
    std::uint8_t directory_nonsense[DIRECTORY_MAX_SECTORS];  // their used entries that describe
                                                             // no file (not in `file`)
    chain_break directory;      // how the directory chain from 18/1 ended
    int files;                  // entries that name a file
    file_walk file[DIRECTORY_MAX_ENTRIES];
    sector_use use[D64_SECTORS];
};

// True when a file's entry, after the walk, shows the file damaged.
bool file_damaged(const file_walk* file);

// Whether the BAM at 18/0 of `image` marks sector `sector` of `track` free.
bool bam_sector_free(const std::uint8_t* image, int track, int sector);

// Reads the directory from 18/1 and follows every file's chain over the image
// (D64_IMAGE_BYTES bytes) as `damage` says its sectors arrived. When the
// directory chain breaks, the track 18 sectors that the BAM marks used and
// that the chain did not reach are read as directory sectors too, so that
// every name still on the disk is found.
void walk_disk(const std::uint8_t* image, const copy_damage* damage, disk_walk* walk);

// ---- The report, for a person reading standard error.

// The map: one row per track that has losses or flags, one character per
// sector, and a row naming the tracks the copy did not get to.
void print_sector_map(std::FILE* out, const copy_damage* damage);

// The whole report: the map, where a failed copy stopped, what happened to
// the directory, and one line per damaged file (or that no file is hurt).
// `image` is the image read back, D64_IMAGE_BYTES bytes; nullptr when it
// could not be read, and then the files are not named.
void print_damage_report(std::FILE* out, const std::uint8_t* image, const copy_damage* damage);

// The report after a copy of `image` (D64_IMAGE_BYTES bytes, as read), on
// `out`: nothing when damage_found says all is well, else the whole report.
void report_copy_damage(std::FILE* out, const std::uint8_t* image, const copy_damage* damage);

// Reads the image back from the start of `file` into `image`
// (D64_IMAGE_BYTES bytes); bytes past the end of a short file read as zero,
// as a sector never written does. False when the file cannot be read.
bool read_image_back(std::FILE* file, std::uint8_t* image);
