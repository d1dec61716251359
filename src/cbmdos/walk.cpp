#include "cbmdos/walk.h"

#include <bit>
#include <cstring>

namespace {

constexpr int ENTRY_BYTES = 32;
constexpr int ENTRY_TYPE = 2;
constexpr int ENTRY_FIRST = 3;        // track, sector of the file's first sector
constexpr int ENTRY_NAME = 5;
constexpr int ENTRY_SIDE_SECTORS = 21;  // track, sector of a REL file's first side sector
constexpr int ENTRY_BLOCKS = 30;      // low byte, high byte
constexpr int BAM_ENTRIES = 4;        // the BAM's per-track entries start here, 4 bytes each
constexpr int BAM_ENTRY_BYTES = 4;    // the free count, then one bit per sector
constexpr int EXTENSION_TRACKS = D64_MAX_TRACKS - D64_TRACKS;
constexpr std::uint8_t TYPE_REL = 4;

// The order in which the drive hands out directory sectors (interleave 3),
// the order in which the scan for stray directory sectors reads them.
constexpr std::uint8_t DIRECTORY_ORDER[DIRECTORY_MAX_SECTORS] = {1, 4, 7, 10, 13, 16, 2,  5,  8,
                                                                 11, 14, 17, 3, 6, 9, 12, 15, 18};

bool sector_exists(int tracks, int track, int sector) {
    return track >= 1 && track <= tracks && sector >= 0 && sector < sectors_on_track(track);
}

const std::uint8_t* sector_at(const std::uint8_t* image, int index) {
    return image + sector_offset(index);
}


// ---- Chains

// Where a chain stands: the sector its last link names, and the sector that
// link was read from (track 0 for the directory entry's own link).
struct chain_link {
    int track, sector;
    int from_track = 0, from_sector = 0;
};

// Whether the chain stops at its link before reading the sector it names: at
// its end, at a place a disk of `tracks` tracks lacks, or at a sector it
// passed already. A sector it goes on to is marked passed in `visited`.
bool link_breaks(int tracks, const chain_link* link, bool* visited, chain_break* out) {
    if (link->track == 0) {
        *out = chain_break{CHAIN_COMPLETE, 0, 0, 0, 0};
        return true;
    }
    chain_end end = CHAIN_BAD_LINK;
    if (sector_exists(tracks, link->track, link->sector)) {
        bool* passed = &visited[sector_index(link->track, link->sector)];
        if (!*passed) {
            *passed = true;
            return false;
        }
        end = CHAIN_LOOP;
    }
    *out = chain_break{end, link->from_track, link->from_sector, link->track, link->sector};
    return true;
}

// Moves the chain on to the link held in the first two bytes of its sector.
void follow_link(chain_link* link, const std::uint8_t* data) {
    link->from_track = link->track;
    link->from_sector = link->sector;
    link->track = data[0];
    link->sector = data[1];
}

struct chain_walker {
    const std::uint8_t* image;
    const copy_damage* damage;
    bool visited[D64_MAX_SECTORS];
};

// Follows one chain of a file from its first link, counting into `file`;
// the sectors it passes are marked as the file's in `use`.
chain_break follow_file_chain(chain_walker* walker, int track, int sector, file_walk* file,
                              sector_use* use) {
    chain_link link{track, sector};
    chain_break end{};
    while (!link_breaks(walker->damage->tracks, &link, walker->visited, &end)) {
        const int index = sector_index(link.track, link.sector);
        use[index] = USE_FILE;
        switch (walker->damage->sectors[index]) {
        case SECTOR_MISSING: return chain_break{CHAIN_MISSING, link.track, link.sector, 0, 0};
        case SECTOR_NOT_COPIED: return chain_break{CHAIN_NOT_COPIED, link.track, link.sector, 0, 0};
        case SECTOR_SPOILED: ++file->spoiled; break;
        case SECTOR_STORED: ++file->sound; break;
        }
        if (walker->damage->uncertain[link.track - 1]) ++file->uncertain;
        // A spoiled sector's link is the best guess there is; a wrong one
        // shows up as a broken chain.
        follow_link(&link, sector_at(walker->image, index));
    }
    return end;
}

void walk_file(chain_walker* walker, file_walk* file, sector_use* use) {
    std::memset(walker->visited, 0, sizeof walker->visited);
    // An entry without a first sector is only sound for a file of no blocks
    // (the separators of directory art are such entries).
    if (file->first_track == 0 && file->blocks > 0) {
        file->broke = chain_break{CHAIN_BAD_LINK, 0, 0, 0, file->first_sector};
        file->lost = file->blocks;
        return;
    }
    file->broke = follow_file_chain(walker, file->first_track, file->first_sector, file, use);
    if ((file->type & 0x07) == TYPE_REL) {
        const chain_break side = follow_file_chain(walker, file->side_track, file->side_sector, file, use);
        if (file->broke.end == CHAIN_COMPLETE) file->broke = side;
    }
    if (file->broke.end == CHAIN_COMPLETE) return;
    // Past a break nothing more of the file can be found: what the entry
    // claims beyond the sectors read is out of reach.
    const int reached = file->sound + file->spoiled;
    file->lost = file->blocks > reached ? file->blocks - reached : 0;
    const bool sector_lost = file->broke.end == CHAIN_MISSING || file->broke.end == CHAIN_NOT_COPIED;
    if (sector_lost && file->lost == 0) file->lost = 1;
}

// ---- Directory

// Whether a used entry can describe a file at all: a type the drive writes
// (DEL to REL), a first track the disk has, no more blocks than the disk
// holds. A spoiled or misplaced directory sector reads as entries that fail;
// an entry that passes but names a sector its track lacks is a damaged file.
bool entry_describes_file(const std::uint8_t* entry, int tracks) {
    const int blocks = entry[ENTRY_BLOCKS] | (entry[ENTRY_BLOCKS + 1] << 8);
    const int first_track = entry[ENTRY_FIRST];
    return (entry[ENTRY_TYPE] & 0x07) <= TYPE_REL && first_track >= 1 && first_track <= tracks &&
           blocks <= disk_max_file_blocks(tracks);
}

void read_entries(const std::uint8_t* data, disk_walk* walk, int slot) {
    walk->directory_nonsense[slot] = 0;
    for (int e = 0; e < DIRECTORY_ENTRIES_PER_SECTOR; ++e) {
        const std::uint8_t* entry = data + e * ENTRY_BYTES;
        // Type 0 is a scratched file or an unused slot: the listing skips it.
        if (entry[ENTRY_TYPE] == 0) continue;
        if (!entry_describes_file(entry, walk->tracks)) {
            ++walk->directory_nonsense[slot];
            continue;
        }
        file_walk* file = &walk->file[walk->files++];
        *file = file_walk{};
        std::memcpy(file->name, entry + ENTRY_NAME, DIRECTORY_NAME_BYTES);
        file->type = entry[ENTRY_TYPE];
        file->blocks = entry[ENTRY_BLOCKS] | (entry[ENTRY_BLOCKS + 1] << 8);
        file->first_track = entry[ENTRY_FIRST];
        file->first_sector = entry[ENTRY_FIRST + 1];
        file->side_track = entry[ENTRY_SIDE_SECTORS];
        file->side_sector = entry[ENTRY_SIDE_SECTORS + 1];
    }
}

void take_directory_sector(const std::uint8_t* image, int index, disk_walk* walk) {
    const int slot = walk->directory_sectors++;
    walk->directory_index[slot] = static_cast<std::int16_t>(index);
    walk->use[index] = USE_DIRECTORY;
    read_entries(sector_at(image, index), walk, slot);
}

chain_break follow_directory(const std::uint8_t* image, const copy_damage* damage, disk_walk* walk) {
    bool visited[D64_MAX_SECTORS] = {};
    chain_link link{DIRECTORY_TRACK, 1};
    chain_break end{};
    while (!link_breaks(damage->tracks, &link, visited, &end)) {
        if (walk->directory_sectors == DIRECTORY_MAX_SECTORS)
            return chain_break{CHAIN_TOO_LONG, link.from_track, link.from_sector, link.track, link.sector};
        const int index = sector_index(link.track, link.sector);
        if (damage->sectors[index] == SECTOR_MISSING || damage->sectors[index] == SECTOR_NOT_COPIED) {
            walk->use[index] = USE_DIRECTORY;
            const chain_end lost = damage->sectors[index] == SECTOR_MISSING ? CHAIN_MISSING : CHAIN_NOT_COPIED;
            return chain_break{lost, link.track, link.sector, 0, 0};
        }
        take_directory_sector(image, index, walk);
        follow_link(&link, sector_at(image, index));
    }
    return end;
}

bool directory_read(const disk_walk* walk, int index) {
    for (int i = 0; i < walk->directory_sectors; ++i)
        if (walk->directory_index[i] == index) return true;
    return false;
}

// With the chain broken, the sectors of track 18 that the BAM marks used are
// the rest of the directory on a disk the drive wrote itself.
void scan_stray_directory_sectors(const std::uint8_t* image, const copy_damage* damage, disk_walk* walk) {
    if (!walk->bam_read) return;
    for (std::uint8_t sector : DIRECTORY_ORDER) {
        if (walk->directory_sectors == DIRECTORY_MAX_SECTORS) return;
        const int index = sector_index(DIRECTORY_TRACK, sector);
        if (!sector_arrived(damage->sectors[index])) continue;
        if (directory_read(walk, index) || bam_sector_free(image, DIRECTORY_TRACK, sector)) continue;
        take_directory_sector(image, index, walk);
    }
}
}  // namespace

bool file_damaged(const file_walk* file) {
    return file->broke.end != CHAIN_COMPLETE || file->lost > 0 || file->spoiled > 0 || file->uncertain > 0;
}

namespace {

const std::uint8_t* bam_of(const std::uint8_t* image) { return sector_at(image, sector_index(DIRECTORY_TRACK, 0)); }

// Whether the bit of `sector` in a BAM entry says free.
bool entry_marks_free(const std::uint8_t* entry, int sector) { return (entry[1 + sector / 8] >> (sector % 8)) & 1; }

// Whether the five entries at `offset` each agree with themselves, and
// whether they are all zero.
bool extension_consistent(const std::uint8_t* bam, int offset, bool* all_zero) {
    *all_zero = true;
    for (int t = 0; t < EXTENSION_TRACKS; ++t) {
        const std::uint8_t* entry = bam + offset + BAM_ENTRY_BYTES * t;
        const int bits = std::popcount(static_cast<unsigned>(entry[1] | (entry[2] << 8) | (entry[3] << 16)));
        // Tracks 36-40 have 17 sectors: bits 0-16.
        if ((entry[3] & 0xFE) != 0 || entry[0] != bits) return false;
        if (entry[0] != 0) *all_zero = false;
    }
    return true;
}

constexpr int EXTENSION_OFFSET_C0 = 0xC0;
constexpr int EXTENSION_OFFSET_AC = 0xAC;

int extension_offset(bam_extension extension) {
    return extension == BAM_EXTENSION_AT_C0 ? EXTENSION_OFFSET_C0 : EXTENSION_OFFSET_AC;
}

}  // namespace

bool bam_sector_free(const std::uint8_t* image, int track, int sector) {
    return entry_marks_free(bam_of(image) + BAM_ENTRIES + BAM_ENTRY_BYTES * (track - 1), sector);
}

bam_extension find_bam_extension(const std::uint8_t* image) {
    const std::uint8_t* bam = bam_of(image);
    bool zero_c0 = true;
    bool zero_ac = true;
    const bool c0 = extension_consistent(bam, EXTENSION_OFFSET_C0, &zero_c0) && !zero_c0;
    const bool ac = extension_consistent(bam, EXTENSION_OFFSET_AC, &zero_ac) && !zero_ac;
    if (c0 && ac)
        return std::memcmp(bam + EXTENSION_OFFSET_C0, bam + EXTENSION_OFFSET_AC, BAM_ENTRY_BYTES * EXTENSION_TRACKS) == 0
                   ? BAM_EXTENSION_AT_C0
                   : BAM_EXTENSION_UNKNOWN;
    if (c0) return BAM_EXTENSION_AT_C0;
    if (ac) return BAM_EXTENSION_AT_AC;
    return BAM_EXTENSION_UNKNOWN;
}

block_state bam_block_state(const std::uint8_t* image, const disk_walk* walk, int track, int sector) {
    if (!walk->bam_read) return BLOCK_UNKNOWN;
    if (track <= D64_TRACKS) return bam_sector_free(image, track, sector) ? BLOCK_FREE : BLOCK_USED;
    if (walk->extension != BAM_EXTENSION_AT_C0 && walk->extension != BAM_EXTENSION_AT_AC) return BLOCK_UNKNOWN;
    const std::uint8_t* entry = bam_of(image) + extension_offset(walk->extension) +
                                BAM_ENTRY_BYTES * (track - D64_TRACKS - 1);
    return entry_marks_free(entry, sector) ? BLOCK_FREE : BLOCK_USED;
}

void walk_disk(const std::uint8_t* image, const copy_damage* damage, disk_walk* walk) {
    walk->tracks = damage->tracks;
    walk->bam_read = damage->sectors[sector_index(DIRECTORY_TRACK, 0)] == SECTOR_STORED;
    walk->extension = BAM_EXTENSION_NONE;
    if (walk->bam_read && damage->tracks == D64_MAX_TRACKS) walk->extension = find_bam_extension(image);
    walk->directory_sectors = 0;
    walk->files = 0;
    for (sector_use& use : walk->use) use = USE_UNKNOWN;
    walk->use[sector_index(DIRECTORY_TRACK, 0)] = USE_BAM;
    walk->directory = follow_directory(image, damage, walk);
    if (walk->directory.end != CHAIN_COMPLETE) scan_stray_directory_sectors(image, damage, walk);

    chain_walker walker;
    walker.image = image;
    walker.damage = damage;
    for (int i = 0; i < walk->files; ++i) walk_file(&walker, &walk->file[i], walk->use);
}
