/*
 * Gives the simulator its disk. load_disk either formats a blank 35-track disk in memory or reads
 * a D64 file. sector_offset turns a track and sector into the byte offset that every reader of the
 * image uses. A file is accepted only by its total size, which decides between 35 and 40 tracks;
 * any error bytes are read but not kept.
 */
#include "disk_image.h"

#include <cstdio>
#include <cstring>

namespace {

// A freshly formatted disk, used when no --disk is given.
void format_blank(disk_image* disk) {
    std::memset(disk->bytes, 0, sizeof disk->bytes);
    disk->tracks = SIM_TRACKS;
    unsigned char* bam = disk->bytes + sector_offset(disk, SIM_DIRECTORY_TRACK, 0);
    bam[0] = SIM_DIRECTORY_TRACK;
    bam[1] = SIM_FIRST_DIRECTORY_SECTOR;
    bam[2] = 'A';
    for (int track = 1; track <= SIM_TRACKS; ++track) {
        // The directory track has two sectors in use, the BAM at 18/0 and the first directory
        // sector at 18/1, so its count is 19 - 2 = 17; every other track is wholly free.
        const int free = track == SIM_DIRECTORY_TRACK ? sim_sectors_in(track) - 2 : sim_sectors_in(track);
        bam[SIM_BAM_FIRST_ENTRY + (track - 1) * 4] = static_cast<unsigned char>(free);
    }
    // Fills 0x90 to 0xAA with shifted spaces, covering the 16-byte name and the five-byte id/type
    // field; the copies below overwrite id and type but leave 0xA4 as the separator.
    std::memset(bam + SIM_BAM_DISK_NAME, SIM_SHIFTED_SPACE, 0xAB - SIM_BAM_DISK_NAME);
    std::memcpy(bam + SIM_BAM_DISK_NAME, "BLANK", 5);
    std::memcpy(bam + SIM_BAM_ID_AND_TYPE, "OS", 2);
    std::memcpy(bam + SIM_BAM_ID_AND_TYPE + 3, "2A", 2);
    unsigned char* first = disk->bytes + sector_offset(disk, SIM_DIRECTORY_TRACK, SIM_FIRST_DIRECTORY_SECTOR);
    // Its link track stays 0 from the memset, so a directory walk ends after this sector and finds
    // only empty entries.
    first[1] = 0xFF;  // last block of the chain, nothing in it
}

}  // namespace

long sector_offset(const disk_image* disk, int track, int sector) {
    // Example: 18/0 follows tracks 1-17 of 21 sectors each, so its index is 357 and its offset
    // 91392.
    if (track < 1 || track > disk->tracks || sector < 0 || sector >= sim_sectors_in(track)) return -1;
    return static_cast<long>(sim_sector_index(track, sector)) * SIM_BLOCK_SIZE;
}

bool read_disk_file(const char* path, disk_image* disk) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "orvelan-sim: cannot open disk image %s\n", path);
        return false;
    }
    long total = static_cast<long>(std::fread(disk->bytes, 1, sizeof disk->bytes, file));
    // The error bytes are not served; past them, one byte more tells a file
    // too long.
    unsigned char extra[SIM_MAX_DISK_SECTORS + 1];
    // A 40-track file with error bytes ends within this read; anything longer makes total 196608 +
    // 769, which matches no accepted size.
    total += static_cast<long>(std::fread(extra, 1, sizeof extra, file));
    std::fclose(file);
    if (total == SIM_D64_SIZE || total == SIM_D64_WITH_ERRORS_SIZE) {
        disk->tracks = SIM_TRACKS;
        // The error bytes of a 35-track image landed where tracks 36-40 would be.
        std::memset(disk->bytes + SIM_D64_SIZE, 0, sizeof disk->bytes - SIM_D64_SIZE);
        return true;
    }
    if (total == SIM_D64_40_SIZE || total == SIM_D64_40_WITH_ERRORS_SIZE) {
        disk->tracks = SIM_MAX_TRACKS;
        return true;
    }
    std::fprintf(stderr, "orvelan-sim: %s is no 35- or 40-track D64 image (%ld bytes)\n", path, total);
    return false;
}

bool load_disk(const char* path, disk_image* disk) {
    if (path == nullptr) {
        format_blank(disk);
        return true;
    }
    return read_disk_file(path, disk);
}
