#include "disk_image.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int TRACKS = SIM_TRACKS;
constexpr int SECTORS_TOTAL = SIM_DISK_SECTORS;
constexpr long D64_SIZE = SIM_D64_SIZE;
constexpr long D64_WITH_ERRORS_SIZE = SIM_D64_WITH_ERRORS_SIZE;
constexpr int DIRECTORY_TRACK = SIM_DIRECTORY_TRACK;
constexpr int FIRST_DIRECTORY_SECTOR = SIM_FIRST_DIRECTORY_SECTOR;
constexpr int BAM_FIRST_ENTRY = SIM_BAM_FIRST_ENTRY;
constexpr int BAM_DISK_NAME = SIM_BAM_DISK_NAME;
constexpr int BAM_ID_AND_TYPE = SIM_BAM_ID_AND_TYPE;
constexpr unsigned char SHIFTED_SPACE = SIM_SHIFTED_SPACE;

// A freshly formatted disk, used when no --disk is given.
void format_blank(disk_image* disk) {
    std::memset(disk->bytes, 0, sizeof disk->bytes);
    unsigned char* bam = disk->bytes + sector_offset(DIRECTORY_TRACK, 0);
    bam[0] = DIRECTORY_TRACK;
    bam[1] = FIRST_DIRECTORY_SECTOR;
    bam[2] = 'A';
    for (int track = 1; track <= TRACKS; ++track) {
        const int free = track == DIRECTORY_TRACK ? sim_sectors_in(track) - 2 : sim_sectors_in(track);
        bam[BAM_FIRST_ENTRY + (track - 1) * 4] = static_cast<unsigned char>(free);
    }
    std::memset(bam + BAM_DISK_NAME, SHIFTED_SPACE, 0xAB - BAM_DISK_NAME);
    std::memcpy(bam + BAM_DISK_NAME, "BLANK", 5);
    std::memcpy(bam + BAM_ID_AND_TYPE, "OS", 2);
    std::memcpy(bam + BAM_ID_AND_TYPE + 3, "2A", 2);
    unsigned char* first = disk->bytes + sector_offset(DIRECTORY_TRACK, FIRST_DIRECTORY_SECTOR);
    first[1] = 0xFF;  // last block of the chain, nothing in it
}

}  // namespace

long sector_offset(int track, int sector) {
    if (track < 1 || track > TRACKS || sector < 0 || sector >= sim_sectors_in(track)) return -1;
    return static_cast<long>(sim_sector_index(track, sector)) * SIM_BLOCK_SIZE;
}

bool read_disk_file(const char* path, unsigned char* bytes) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "orvelan-sim: cannot open disk image %s\n", path);
        return false;
    }
    long total = static_cast<long>(std::fread(bytes, 1, static_cast<std::size_t>(D64_SIZE), file));
    // Only the sizes of a 35-track image, with or without its error bytes.
    unsigned char extra[SECTORS_TOTAL + 1];
    total += static_cast<long>(std::fread(extra, 1, sizeof extra, file));
    std::fclose(file);
    if (total != D64_SIZE && total != D64_WITH_ERRORS_SIZE) {
        std::fprintf(stderr, "orvelan-sim: %s is no 35-track D64 image (%ld bytes)\n", path, total);
        return false;
    }
    return true;
}

bool load_disk(const char* path, disk_image* disk) {
    if (path == nullptr) {
        format_blank(disk);
        return true;
    }
    return read_disk_file(path, disk->bytes);
}
