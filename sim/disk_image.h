#pragma once
// The --disk image that "dd" and "ws" serve (directory.cpp, file_read.cpp,
// disk_stream.cpp): a D64 of 35 or 40 tracks, with or without its error
// bytes; a blank formatted 35-track disk when no --disk is given.
#include "disk_layout.h"

inline constexpr int SIM_BLOCK_SIZE = 256;
inline constexpr long SIM_D64_SIZE = static_cast<long>(SIM_DISK_SECTORS) * SIM_BLOCK_SIZE;  // 174848
inline constexpr long SIM_D64_WITH_ERRORS_SIZE = SIM_D64_SIZE + SIM_DISK_SECTORS;  // one error byte per sector
inline constexpr long SIM_D64_40_SIZE = static_cast<long>(SIM_MAX_DISK_SECTORS) * SIM_BLOCK_SIZE;  // 196608
inline constexpr long SIM_D64_40_WITH_ERRORS_SIZE = SIM_D64_40_SIZE + SIM_MAX_DISK_SECTORS;
inline constexpr int SIM_DIRECTORY_TRACK = 18;
inline constexpr int SIM_FIRST_DIRECTORY_SECTOR = 1;

// The BAM at 18/0.
inline constexpr int SIM_BAM_FIRST_ENTRY = 0x04;  // 4 bytes per track, the first its free count
inline constexpr int SIM_BAM_DISK_NAME = 0x90;
inline constexpr int SIM_BAM_ID_AND_TYPE = 0xA2;  // id, 0xA0, DOS type: five bytes

// Directory entries: 8 of 32 bytes per sector.
inline constexpr int SIM_ENTRIES_PER_SECTOR = 8;
inline constexpr int SIM_ENTRY_SIZE = 32;
inline constexpr int SIM_ENTRY_TYPE = 0x02;
inline constexpr int SIM_ENTRY_START = 0x03;  // track and sector of the first block
inline constexpr int SIM_ENTRY_NAME = 0x05;
inline constexpr int SIM_ENTRY_BLOCKS = 0x1E;
inline constexpr int SIM_NAME_SIZE = 16;
inline constexpr unsigned char SIM_SHIFTED_SPACE = 0xA0;
inline constexpr unsigned char SIM_TYPE_CLOSED = 0x80;
inline constexpr unsigned char SIM_TYPE_LOCKED = 0x40;

struct disk_image {
    unsigned char bytes[SIM_D64_40_SIZE];  // past the disk's tracks all zero
    int tracks = SIM_TRACKS;               // 35 or 40; no track past them is formatted
};

// Offset of a sector in the image, or -1 outside the disk's tracks.
long sector_offset(const disk_image* disk, int track, int sector);

// Reads the D64 file at `path` into `disk`: false, with a message on stderr,
// when it cannot be read or has neither a 35- nor a 40-track image's size.
bool read_disk_file(const char* path, disk_image* disk);

// Loads `path` (null: a blank disk); false with a message on stderr.
bool load_disk(const char* path, disk_image* disk);
