#pragma once
#include <array>
#include <cstdint>
#include <cstdio>

// The D64 image of a disk: the sectors of tracks 1-35 (or 1-40 for a disk
// formatted with 40 tracks) in track order, and within a track by sector
// number, 256 bytes each, nothing else. Tracks 36-40 have 17 sectors each.

inline constexpr int D64_TRACKS = 35;  // the standard disk
inline constexpr int D64_MAX_TRACKS = 40;
inline constexpr int D64_SECTOR_BYTES = 256;
inline constexpr int D64_SECTORS = 683;
inline constexpr long D64_IMAGE_BYTES = 174848;
inline constexpr int D64_MAX_SECTORS = 768;
inline constexpr long D64_MAX_IMAGE_BYTES = 196608;
inline constexpr int D64_MAX_SECTORS_PER_TRACK = 21;

// The two track counts a disk may have.
constexpr bool disk_tracks_valid(int tracks) { return tracks == D64_TRACKS || tracks == D64_MAX_TRACKS; }

// Sectors per track by zone: 21 on tracks 1-17, 19 on 18-24, 18 on 25-30,
// 17 from 31 on; 0 for a track outside 1-40.
constexpr int sectors_on_track(int track) {
    if (track < 1 || track > 40) return 0;
    if (track <= 17) return 21;
    if (track <= 24) return 19;
    if (track <= 30) return 18;
    return 17;
}

constexpr std::array<std::uint16_t, 40> make_track_start_table() {
    std::array<std::uint16_t, 40> table{};
    for (int track = 2; track <= 40; ++track)
        table[track - 1] = static_cast<std::uint16_t>(table[track - 2] + sectors_on_track(track - 1));
    return table;
}

// Index of each track's first sector in the image; entry 0 is track 1.
inline constexpr std::array<std::uint16_t, 40> track_start_table = make_track_start_table();

// Sectors on tracks 1 to `tracks` (0-40): a disk's own count for 35 or 40,
// and the image bytes those sectors fill.
constexpr int disk_sectors(int tracks) {
    return tracks <= 0 ? 0 : track_start_table[tracks - 1] + sectors_on_track(tracks);
}
constexpr long disk_image_bytes(int tracks) { return static_cast<long>(disk_sectors(tracks)) * D64_SECTOR_BYTES; }
static_assert(disk_sectors(D64_TRACKS) == D64_SECTORS && disk_sectors(D64_MAX_TRACKS) == D64_MAX_SECTORS &&
              disk_image_bytes(D64_TRACKS) == D64_IMAGE_BYTES && disk_image_bytes(D64_MAX_TRACKS) == D64_MAX_IMAGE_BYTES);

// Index of sector `sector` of `track` in the image (tracks 1-40).
constexpr int sector_index(int track, int sector) { return track_start_table[track - 1] + sector; }

// Where the sector of image index `index` starts, in bytes.
constexpr long sector_offset(int index) { return static_cast<long>(index) * D64_SECTOR_BYTES; }

// The track, 1-40, and the sector on it of an image index, 0-767.
constexpr int track_of_index(int index) {
    int track = 1;
    while (track < D64_MAX_TRACKS && track_start_table[track] <= index) ++track;
    return track;
}
constexpr int sector_of_index(int index) { return index - track_start_table[track_of_index(index) - 1]; }
static_assert(track_of_index(357) == 18 && sector_of_index(357) == 0 && track_of_index(682) == 35 &&
              sector_of_index(682) == 16 && track_of_index(20) == 1 && track_of_index(683) == 36 &&
              track_of_index(767) == 40 && sector_of_index(767) == 16);

// Decodes the 64 GCR groups in bytes 0-319 of an unscrambled packet into the
// 256 bytes of `sector`.
void decode_sector_data(const std::uint8_t* packet, std::uint8_t* sector);

// Sector number of an unscrambled packet: the nybble of the code in bits 0-4
// of byte 322, plus 16 for bit 5. Above 254 when the code is invalid.
int packet_sector_number(const std::uint8_t* packet);

enum store_status {
    STORE_OK,
    STORE_BAD_CODE,      // the sector code is no valid GCR code
    STORE_OUT_OF_RANGE,  // the sector number is not below the track's count
    STORE_SEEK_FAILED,   // the file could not be positioned
    STORE_WRITE_FAILED,  // the file refused the data (also a failed flush on seeking)
};

struct store_outcome {
    store_status status;
    int sector;  // as decoded, also when refused
};

// The sector number of an unscrambled packet, checked against `track`:
// STORE_OK when the sector has a place on that track.
store_outcome locate_sector(const std::uint8_t* packet, int track);

// Writes `data`, the unscrambled packet's sector as decode_sector_data gave
// it, at its place in the D64 file for `track`. The caller decodes once for
// this and for the sector's own check. Prints nothing: the caller reports the
// outcome.
store_outcome place_sector(const std::uint8_t* packet, const std::uint8_t* data, int track, std::FILE* file);

// place_sector into an image held in memory (room for every track it is given).
store_outcome place_sector_in_image(const std::uint8_t* packet, const std::uint8_t* data, int track,
                                    std::uint8_t* image);

// Writes the standard-error messages of `status`, in their order.
void report_store_status(store_status status);
