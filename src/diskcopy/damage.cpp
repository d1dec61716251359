#include "diskcopy/damage.h"

#include <cstring>

#include "listing/petscii.h"

namespace {

constexpr int ENTRY_BYTES = 32;
constexpr int ENTRY_TYPE = 2;
constexpr int ENTRY_FIRST = 3;        // track, sector of the file's first sector
constexpr int ENTRY_NAME = 5;
constexpr int ENTRY_SIDE_SECTORS = 21;  // track, sector of a REL file's first side sector
constexpr int ENTRY_BLOCKS = 30;      // low byte, high byte
constexpr int BAM_ENTRIES = 4;        // the BAM's per-track entries start here, 4 bytes each
constexpr std::uint8_t TYPE_CLOSED = 0x80;
constexpr std::uint8_t TYPE_LOCKED = 0x40;
constexpr std::uint8_t TYPE_REL = 4;
constexpr std::uint8_t NAME_PAD = 0xA0;

// The order in which the drive hands out directory sectors (interleave 3),
// the order in which the scan for stray directory sectors reads them.
constexpr std::uint8_t DIRECTORY_ORDER[DIRECTORY_MAX_SECTORS] = {1, 4, 7, 10, 13, 16, 2,  5,  8,
                                                                 11, 14, 17, 3, 6, 9, 12, 15, 18};

bool sector_exists(int track, int sector) {
    return track >= 1 && track <= D64_TRACKS && sector >= 0 && sector < sectors_on_track(track);
}

const std::uint8_t* sector_at(const std::uint8_t* image, int index) {
    return image + sector_offset(index);
}

const char* plural(int count) { return count == 1 ? "" : "s"; }

// ---- Chains

// Where a chain stands: the sector its last link names, and the sector that
// link was read from (track 0 for the directory entry's own link).
struct chain_link {
    int track, sector;
    int from_track = 0, from_sector = 0;
};

// Whether the chain stops at its link before reading the sector it names: at
// its end, at a place a 35-track disk lacks, or at a sector it passed
// already. A sector it goes on to is marked passed in `visited`.
bool link_breaks(const chain_link* link, bool* visited, chain_break* out) {
    if (link->track == 0) {
        *out = chain_break{CHAIN_COMPLETE, 0, 0, 0, 0};
        return true;
    }
    chain_end end = CHAIN_BAD_LINK;
    if (sector_exists(link->track, link->sector)) {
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
    bool visited[D64_SECTORS];
};

// Follows one chain of a file from its first link, counting into `file`;
// the sectors it passes are marked as the file's in `use`.
chain_break follow_file_chain(chain_walker* walker, int track, int sector, file_walk* file,
                              sector_use* use) {
    chain_link link{track, sector};
    chain_break end{};
    while (!link_breaks(&link, walker->visited, &end)) {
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
// (DEL to REL), a first track the disk has, no more blocks than a disk
// holds. A spoiled or misplaced directory sector reads as entries that fail;
// an entry that passes but names a sector its track lacks is a damaged file.
bool entry_describes_file(const std::uint8_t* entry) {
    const int blocks = entry[ENTRY_BLOCKS] | (entry[ENTRY_BLOCKS + 1] << 8);
    const int first_track = entry[ENTRY_FIRST];
    return (entry[ENTRY_TYPE] & 0x07) <= TYPE_REL && first_track >= 1 && first_track <= D64_TRACKS &&
           blocks <= DISK_MAX_FILE_BLOCKS;
}

void read_entries(const std::uint8_t* data, disk_walk* walk, int slot) {
    walk->directory_nonsense[slot] = 0;
    for (int e = 0; e < DIRECTORY_ENTRIES_PER_SECTOR; ++e) {
        const std::uint8_t* entry = data + e * ENTRY_BYTES;
        // Type 0 is a scratched file or an unused slot: the listing skips it.
        if (entry[ENTRY_TYPE] == 0) continue;
        if (!entry_describes_file(entry)) {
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
    bool visited[D64_SECTORS] = {};
    chain_link link{DIRECTORY_TRACK, 1};
    chain_break end{};
    while (!link_breaks(&link, visited, &end)) {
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
        const sector_condition condition = damage->sectors[index];
        if (condition != SECTOR_STORED && condition != SECTOR_SPOILED) continue;
        if (directory_read(walk, index) || bam_sector_free(image, DIRECTORY_TRACK, sector)) continue;
        take_directory_sector(image, index, walk);
    }
}

// ---- Report

bool bad(sector_condition condition) { return condition == SECTOR_MISSING || condition == SECTOR_SPOILED; }

char sector_mark(sector_condition condition) {
    switch (condition) {
    case SECTOR_STORED: return '#';
    case SECTOR_MISSING: return 'X';
    case SECTOR_SPOILED: return '?';
    case SECTOR_NOT_COPIED: return '.';
    }
    return ' ';
}

bool track_copied_at_all(const copy_damage* damage, int track) {
    const int first = sector_index(track, 0);
    for (int s = 0; s < sectors_on_track(track); ++s)
        if (damage->sectors[first + s] != SECTOR_NOT_COPIED) return true;
    return false;
}

bool track_in_map(const copy_damage* damage, int track) {
    if (damage->end_guessed[track - 1] || damage->uncertain[track - 1]) return true;
    const int first = sector_index(track, 0);
    bool copied = false;
    bool not_copied = false;
    for (int s = 0; s < sectors_on_track(track); ++s) {
        const sector_condition condition = damage->sectors[first + s];
        if (bad(condition)) return true;
        (condition == SECTOR_NOT_COPIED ? not_copied : copied) = true;
    }
    // The track the stream stopped on: partly there.
    return copied && not_copied;
}

void print_legend(std::FILE* out, const copy_damage* damage) {
    bool seen[4] = {};
    for (int track = 1; track <= D64_TRACKS; ++track) {
        if (!track_in_map(damage, track)) continue;
        const int first = sector_index(track, 0);
        for (int s = 0; s < sectors_on_track(track); ++s) seen[damage->sectors[first + s]] = true;
    }
    std::fputs("Sector map of the tracks with losses (# stored", out);
    if (seen[SECTOR_MISSING]) std::fputs(", X missing", out);
    if (seen[SECTOR_SPOILED]) std::fputs(", ? spoiled", out);
    if (seen[SECTOR_NOT_COPIED]) std::fputs(", . not copied", out);
    std::fputs("):\n", out);
    std::fputs("          0         1         2\n", out);
    std::fputs("          012345678901234567890\n", out);
}

void print_track_row(std::FILE* out, const copy_damage* damage, int track) {
    char marks[D64_MAX_SECTORS_PER_TRACK + 1];
    const int first = sector_index(track, 0);
    const int count = sectors_on_track(track);
    for (int s = 0; s < D64_MAX_SECTORS_PER_TRACK; ++s)
        marks[s] = s < count ? sector_mark(damage->sectors[first + s]) : ' ';
    marks[D64_MAX_SECTORS_PER_TRACK] = 0;
    int length = D64_MAX_SECTORS_PER_TRACK;
    const bool flagged = damage->end_guessed[track - 1] || damage->uncertain[track - 1];
    if (!flagged) length = count;
    std::fprintf(out, "track %2d  %.*s", track, length, marks);
    if (damage->end_guessed[track - 1]) std::fputs("  end guessed", out);
    if (damage->uncertain[track - 1]) std::fputs("  uncertain", out);
    std::fputc('\n', out);
}

void print_not_copied_rows(std::FILE* out, const copy_damage* damage) {
    int track = 1;
    while (track <= D64_TRACKS) {
        if (track_copied_at_all(damage, track)) {
            ++track;
            continue;
        }
        int last = track;
        while (last < D64_TRACKS && !track_copied_at_all(damage, last + 1)) ++last;
        if (last == track) {
            std::fprintf(out, "track %2d  not copied\n", track);
        } else {
            std::fprintf(out, "tracks %d-%d not copied\n", track, last);
        }
        track = last + 1;
    }
}

// The name as the plain listing shows it: the drive puts it in quotes, the
// closing one at the first padding byte, later padding shown as spaces; each
// byte then converted as the listing converts it, a zero byte as a space.
void print_file_name(std::FILE* out, const file_walk* file) {
    char field[DIRECTORY_NAME_BYTES + 3];
    int n = 0;
    bool closed = false;
    field[n++] = '"';
    for (std::uint8_t byte : file->name) {
        if (byte == NAME_PAD) {
            field[n++] = closed ? ' ' : '"';
            closed = true;
            continue;
        }
        const char c = petscii_to_ascii(byte);
        field[n++] = c == 0 ? ' ' : c;
    }
    field[n++] = closed ? ' ' : '"';
    field[n] = 0;
    std::fprintf(out, "  %s", field);
}

// The type as the drive lists it: '*' before an unclosed file, '<' after a
// locked one, in the lower case the plain listing shows.
void print_file_type(std::FILE* out, std::uint8_t type) {
    static constexpr const char* NAMES[8] = {"del", "seq", "prg", "usr", "rel", "???", "???", "???"};
    std::fprintf(out, "%c%s%c", (type & TYPE_CLOSED) ? ' ' : '*', NAMES[type & 0x07],
                 (type & TYPE_LOCKED) ? '<' : ' ');
}

void print_chain_break(std::FILE* out, const chain_break* broke) {
    switch (broke->end) {
    case CHAIN_COMPLETE:
    case CHAIN_TOO_LONG: return;
    case CHAIN_MISSING: std::fprintf(out, " (%d/%d missing)", broke->track, broke->sector); return;
    case CHAIN_NOT_COPIED: std::fprintf(out, " (%d/%d not copied)", broke->track, broke->sector); return;
    case CHAIN_BAD_LINK:
        if (broke->track == 0) {
            std::fprintf(out, " (starts at %d/%d, no such sector)", broke->to_track, broke->to_sector);
        } else {
            std::fprintf(out, " (%d/%d links to %d/%d, no such sector)", broke->track, broke->sector,
                         broke->to_track, broke->to_sector);
        }
        return;
    case CHAIN_LOOP:
        std::fprintf(out, " (%d/%d links back to %d/%d)", broke->track, broke->sector, broke->to_track,
                     broke->to_sector);
        return;
    }
}

void print_file_line(std::FILE* out, const file_walk* file) {
    print_file_name(out, file);
    print_file_type(out, file->type);
    std::fprintf(out, " %4d block%s", file->blocks, plural(file->blocks));
    if (file->lost > 0) std::fprintf(out, ", %d missing or unreachable", file->lost);
    if (file->spoiled > 0) std::fprintf(out, ", %d spoiled", file->spoiled);
    if (file->uncertain > 0)
        std::fprintf(out, ", %d on uncertain track%s", file->uncertain, plural(file->uncertain));
    print_chain_break(out, &file->broke);
    std::fputc('\n', out);
}

void print_bam_condition(std::FILE* out, const copy_damage* damage) {
    const char* what = nullptr;
    switch (damage->sectors[sector_index(DIRECTORY_TRACK, 0)]) {
    case SECTOR_STORED: return;
    case SECTOR_MISSING: what = "is missing"; break;
    case SECTOR_SPOILED: what = "is spoiled"; break;
    case SECTOR_NOT_COPIED: what = "was not copied"; break;
    }
    std::fprintf(out, "The BAM (18/0) %s: free blocks cannot be told from used ones.\n", what);
}

void print_directory_condition(std::FILE* out, const copy_damage* damage, const disk_walk* walk) {
    const chain_break* broke = &walk->directory;
    switch (broke->end) {
    case CHAIN_COMPLETE: break;
    case CHAIN_MISSING:
        std::fprintf(out, "Directory sector %d/%d is missing: the list of files may be incomplete.\n",
                     broke->track, broke->sector);
        break;
    case CHAIN_NOT_COPIED:
        std::fprintf(out, "Directory sector %d/%d was not copied: the list of files may be incomplete.\n",
                     broke->track, broke->sector);
        break;
    case CHAIN_BAD_LINK:
        std::fprintf(out,
                     "Directory sector %d/%d links to %d/%d, no such sector: the list of files may be "
                     "incomplete.\n",
                     broke->track, broke->sector, broke->to_track, broke->to_sector);
        break;
    case CHAIN_LOOP:
        std::fprintf(out, "Directory sector %d/%d links back to %d/%d: the list of files may be incomplete.\n",
                     broke->track, broke->sector, broke->to_track, broke->to_sector);
        break;
    case CHAIN_TOO_LONG:
        std::fprintf(out, "The directory runs on past %d sectors: the list of files may be incomplete.\n",
                     DIRECTORY_MAX_SECTORS);
        break;
    }
    for (int i = 0; i < walk->directory_sectors; ++i) {
        const int index = walk->directory_index[i];
        if (damage->sectors[index] != SECTOR_SPOILED) continue;
        std::fprintf(out, "Directory sector %d/%d is spoiled: names and links read from it may be wrong.\n",
                     track_of_index(index), sector_of_index(index));
    }
    for (int i = 0; i < walk->directory_sectors; ++i) {
        const int nonsense = walk->directory_nonsense[i];
        if (nonsense == 0) continue;
        const int index = walk->directory_index[i];
        std::fprintf(out,
                     "Directory sector %d/%d holds %d entr%s that describe%s no file: the sector is probably "
                     "spoiled or misplaced.\n",
                     track_of_index(index), sector_of_index(index), nonsense, nonsense == 1 ? "y" : "ies",
                     nonsense == 1 ? "s" : "");
    }
}

// The bad sectors (missing or spoiled) no file's chain reached, by what the BAM says of them.
struct loose_losses {
    int system = 0;       // the BAM or a directory sector
    int free = 0;         // free in the BAM
    int used = 0;         // used in the BAM
    int unknown = 0;      // no BAM to ask
};

loose_losses count_loose_losses(const std::uint8_t* image, const copy_damage* damage, const disk_walk* walk) {
    loose_losses losses;
    for (int track = 1; track <= D64_TRACKS; ++track) {
        for (int s = 0; s < sectors_on_track(track); ++s) {
            const int index = sector_index(track, s);
            if (!bad(damage->sectors[index])) continue;
            if (walk->use[index] == USE_BAM || walk->use[index] == USE_DIRECTORY) {
                ++losses.system;
            } else if (walk->use[index] == USE_FILE) {
                continue;
            } else if (!walk->bam_read) {
                ++losses.unknown;
            } else if (bam_sector_free(image, track, s)) {
                ++losses.free;
            } else {
                ++losses.used;
            }
        }
    }
    return losses;
}

bool broken_chain(const disk_walk* walk) {
    for (int i = 0; i < walk->files; ++i)
        if (walk->file[i].broke.end != CHAIN_COMPLETE) return true;
    return false;
}

void print_files(std::FILE* out, const std::uint8_t* image, const copy_damage* damage, const disk_walk* walk) {
    int damaged = 0;
    for (int i = 0; i < walk->files; ++i) damaged += file_damaged(&walk->file[i]) ? 1 : 0;
    const loose_losses losses = count_loose_losses(image, damage, walk);
    const bool complete = walk->directory.end == CHAIN_COMPLETE;
    bool all_free = false;
    if (damaged > 0) {
        std::fputs("Damaged files:\n", out);
        for (int i = 0; i < walk->files; ++i)
            if (file_damaged(&walk->file[i])) print_file_line(out, &walk->file[i]);
    } else if (!complete && walk->files == 0) {
        std::fputs("No file can be named.\n", out);
    } else if (!complete) {
        std::fprintf(out, "No damage to the %d file%s still found.\n", walk->files, plural(walk->files));
    } else {
        all_free = losses.free > 0 && losses.used == 0 && losses.unknown == 0 && losses.system == 0;
        std::fputs(all_free ? "No file is affected: the bad sectors are free blocks.\n" : "No file is affected.\n",
                   out);
    }
    if (losses.used > 0 && broken_chain(walk)) {
        // A chain that broke early hides where the rest of its file lies.
        std::fprintf(out, "%d more bad sector%s %s marked used in the BAM: perhaps the rest of a file above.\n",
                     losses.used, plural(losses.used), losses.used == 1 ? "is" : "are");
    } else if (losses.used > 0) {
        std::fprintf(out, "%d bad sector%s %s marked used in the BAM, but no file's chain reaches %s.\n",
                     losses.used, plural(losses.used), losses.used == 1 ? "is" : "are",
                     losses.used == 1 ? "it" : "them");
    }
    if (losses.free > 0 && !all_free)
        std::fprintf(out, "%d bad sector%s %s.\n", losses.free, plural(losses.free),
                     losses.free == 1 ? "is a free block" : "are free blocks");
}

}  // namespace

void damage_start(copy_damage* damage) {
    for (sector_condition& condition : damage->sectors) condition = SECTOR_NOT_COPIED;
    damage->stop_track = 0;
    for (bool& flag : damage->end_guessed) flag = false;
    for (bool& flag : damage->uncertain) flag = false;
}

void damage_finish(copy_damage* damage, int stop_track) {
    damage->stop_track = stop_track;
    const int passed = stop_track == 0 ? D64_TRACKS : stop_track - 1;
    for (int index = 0; index < track_start_table[passed]; ++index)
        if (damage->sectors[index] == SECTOR_NOT_COPIED) damage->sectors[index] = SECTOR_MISSING;
}

bool any_sector_bad(const copy_damage* damage) {
    for (sector_condition condition : damage->sectors)
        if (condition != SECTOR_STORED) return true;
    return false;
}

bool damage_found(const copy_damage* damage) {
    if (damage->stop_track != 0 || any_sector_bad(damage)) return true;
    for (int t = 0; t < D64_TRACKS; ++t)
        if (damage->end_guessed[t] || damage->uncertain[t]) return true;
    return false;
}

bool file_damaged(const file_walk* file) {
    return file->broke.end != CHAIN_COMPLETE || file->lost > 0 || file->spoiled > 0 || file->uncertain > 0;
}

bool bam_sector_free(const std::uint8_t* image, int track, int sector) {
    const std::uint8_t* bam = sector_at(image, sector_index(DIRECTORY_TRACK, 0));
    const std::uint8_t bits = bam[BAM_ENTRIES + 4 * (track - 1) + 1 + sector / 8];
    return (bits >> (sector % 8)) & 1;
}

void walk_disk(const std::uint8_t* image, const copy_damage* damage, disk_walk* walk) {
    walk->bam_read = damage->sectors[sector_index(DIRECTORY_TRACK, 0)] == SECTOR_STORED;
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

void print_sector_map(std::FILE* out, const copy_damage* damage) {
    bool any_row = false;
    for (int track = 1; track <= D64_TRACKS; ++track) any_row = any_row || track_in_map(damage, track);
    if (any_row) {
        print_legend(out, damage);
        for (int track = 1; track <= D64_TRACKS; ++track)
            if (track_in_map(damage, track)) print_track_row(out, damage, track);
    }
    print_not_copied_rows(out, damage);
}

void print_damage_report(std::FILE* out, const std::uint8_t* image, const copy_damage* damage) {
    print_sector_map(out, damage);
    if (damage->stop_track != 0)
        std::fprintf(out, "The copy stopped on track %d: the rest of the disk is not in the image.\n",
                     damage->stop_track);
    if (image == nullptr) {
        std::fputs("The image could not be read back: the files cannot be named.\n", out);
        return;
    }
    disk_walk walk;
    walk_disk(image, damage, &walk);
    if (walk.directory.end == CHAIN_NOT_COPIED && walk.directory_sectors == 0) {
        std::fputs("The directory (track 18) was not copied: the files cannot be named.\n", out);
        return;
    }
    print_bam_condition(out, damage);
    print_directory_condition(out, damage, &walk);
    print_files(out, image, damage, &walk);
}

void report_copy_damage(std::FILE* out, const std::uint8_t* image, const copy_damage* damage) {
    if (damage_found(damage)) print_damage_report(out, image, damage);
}

bool read_image_back(std::FILE* file, std::uint8_t* image) {
    // After a failed write what reached the file is still worth reading.
    std::fflush(file);
    std::clearerr(file);
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;
    const std::size_t got = std::fread(image, 1, static_cast<std::size_t>(D64_IMAGE_BYTES), file);
    if (std::ferror(file)) return false;
    std::memset(image + got, 0, static_cast<std::size_t>(D64_IMAGE_BYTES) - got);
    return true;
}
