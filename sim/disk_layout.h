#pragma once
// The sectors of a disk: 21 per track on tracks 1-17, 19 on 18-24, 18 on
// 25-30, 17 from 31 on; numbered from 0 in image order. A standard disk has
// 35 tracks (683 sectors); one formatted to 40 tracks has 768.

inline constexpr int SIM_TRACKS = 35;
inline constexpr int SIM_MAX_TRACKS = 40;

constexpr int sim_sectors_in(int track) {
    if (track <= 17) return 21;
    if (track <= 24) return 19;
    if (track <= 30) return 18;
    return 17;
}

// Place of a sector in image order (tracks 1-40).
constexpr int sim_sector_index(int track, int sector) {
    int index = 0;
    for (int t = 1; t < track; ++t) index += sim_sectors_in(t);
    return index + sector;
}

inline constexpr int SIM_DISK_SECTORS = sim_sector_index(SIM_TRACKS + 1, 0);          // 683
inline constexpr int SIM_MAX_DISK_SECTORS = sim_sector_index(SIM_MAX_TRACKS + 1, 0);  // 768
