/*
 * Writes a plain-text damage report for a disk image copy to a stdio stream. report_copy_damage is
 * the entry point and prints only when damage_found says there is damage; print_damage_report
 * first prints the sector map and the stop track, then walks the image with walk_disk and reports,
 * in order, the BAM sector, the directory chain and the files. The map helpers read only the
 * copy_damage record. The file helpers also use the disk_walk built from the image, which tells
 * which sectors belong to the BAM, the directory or a file's chain.
 */
#include "report/damage_report.h"

#include "cbmdos/walk.h"
#include "listing/petscii.h"

namespace {

// Only a count of exactly 1 drops the "s": 0 and 2 both give "blocks".
const char* plural(int count) { return count == 1 ? "" : "s"; }

char sector_mark(sector_condition condition) {
    switch (condition) {
    case SECTOR_STORED: return '#';
    case SECTOR_MISSING: return 'X';
    case SECTOR_SPOILED: return '?';
    case SECTOR_NOT_COPIED: return '.';
    }
    // Reached only for a value outside the four named conditions.
    return ' ';
}

// False only when every sector of the track is SECTOR_NOT_COPIED, so print_not_copied_rows can
// group it with its neighbours.
bool track_copied_at_all(const copy_damage* damage, int track) {
    const int first = sector_index(track, 0);
    for (int s = 0; s < sectors_on_track(track); ++s)
        if (damage->sectors[first + s] != SECTOR_NOT_COPIED) return true;
    return false;
}

// A track gets a map row when it is flagged, holds a lost sector, or is partly copied; a track
// that is all stored or all not copied is left out of the map.
bool track_in_map(const copy_damage* damage, int track) {
    if (damage->end_guessed[track - 1] || damage->uncertain[track - 1]) return true;
    const int first = sector_index(track, 0);
    bool copied = false;
    bool not_copied = false;
    for (int s = 0; s < sectors_on_track(track); ++s) {
        const sector_condition condition = damage->sectors[first + s];
        if (sector_lost(condition)) return true;
        (condition == SECTOR_NOT_COPIED ? not_copied : copied) = true;
    }
    // The track the stream stopped on: partly there.
    return copied && not_copied;
}

void print_legend(std::FILE* out, const copy_damage* damage) {
    // Indexed by the condition value, so it assumes each condition of the sectors is one of the
    // four below 4.
    bool seen[4] = {};
    for (int track = 1; track <= damage->tracks; ++track) {
        if (!track_in_map(damage, track)) continue;
        const int first = sector_index(track, 0);
        for (int s = 0; s < sectors_on_track(track); ++s) seen[damage->sectors[first + s]] = true;
    }
    // "# stored" is always listed; the other marks only when a mapped track holds them.
    std::fputs("Sector map of the tracks with losses (# stored", out);
    if (seen[SECTOR_MISSING]) std::fputs(", X missing", out);
    if (seen[SECTOR_SPOILED]) std::fputs(", ? spoiled", out);
    if (seen[SECTOR_NOT_COPIED]) std::fputs(", . not copied", out);
    std::fputs("):\n", out);
    // Two header rows give the tens and units digit of each sector number 0 to 20, ten columns in
    // so they sit above the marks after "track %2d  ".
    std::fputs("          0         1         2\n", out);
    std::fputs("          012345678901234567890\n", out);
}

void print_track_row(std::FILE* out, const copy_damage* damage, int track) {
    char marks[D64_MAX_SECTORS_PER_TRACK + 1];
    const int first = sector_index(track, 0);
    const int count = sectors_on_track(track);
    // Short tracks are padded with spaces to the widest track.
    for (int s = 0; s < D64_MAX_SECTORS_PER_TRACK; ++s)
        marks[s] = s < count ? sector_mark(damage->sectors[first + s]) : ' ';
    marks[D64_MAX_SECTORS_PER_TRACK] = 0;
    int length = D64_MAX_SECTORS_PER_TRACK;
    // A flagged row keeps its padding so its "end guessed" or "uncertain" text starts in the same
    // column on every row; e.g. a 17-sector track prints 21 mark columns before the flag, but only
    // 17 when unflagged.
    const bool flagged = damage->end_guessed[track - 1] || damage->uncertain[track - 1];
    if (!flagged) length = count;
    std::fprintf(out, "track %2d  %.*s", track, length, marks);
    if (damage->end_guessed[track - 1]) std::fputs("  end guessed", out);
    if (damage->uncertain[track - 1]) std::fputs("  uncertain", out);
    std::fputc('\n', out);
}

void print_not_copied_rows(std::FILE* out, const copy_damage* damage) {
    int track = 1;
    while (track <= damage->tracks) {
        if (track_copied_at_all(damage, track)) {
            ++track;
            continue;
        }
        int last = track;
        while (last < damage->tracks && !track_copied_at_all(damage, last + 1)) ++last;
        if (last == track) {
            std::fprintf(out, "track %2d  not copied\n", track);
        } else {
            std::fprintf(out, "tracks %d-%d not copied\n", track, last);
        }
        // Resumes after the run, so each wholly uncopied track appears in exactly one line.
        track = last + 1;
    }
}

// The name as the plain listing shows it: the drive puts it in quotes, the
// closing one at the first padding byte, later padding shown as spaces; each
// byte then converted as the listing converts it, a zero byte as a space.
void print_file_name(std::FILE* out, const file_walk* file) {
    // Room for the opening quote, one character per name byte, the trailing character and the NUL:
    // every byte below writes exactly one character.
    char field[DIRECTORY_NAME_BYTES + 3];
    int n = 0;
    bool closed = false;
    field[n++] = '"';
    for (std::uint8_t byte : file->name) {
        if (byte == DIRECTORY_NAME_PAD) {
            // The first pad byte becomes the closing quote and each later one a space, so the
            // field keeps a fixed width; e.g. "AB" followed by pads prints "AB" then a quote then
            // spaces.
            field[n++] = closed ? ' ' : '"';
            closed = true;
            continue;
        }
        const char c = petscii_to_ascii(byte);
        field[n++] = c == 0 ? ' ' : c;
    }
    // With no pad byte the closing quote comes last; otherwise a space keeps the width.
    field[n++] = closed ? ' ' : '"';
    field[n] = 0;
    std::fprintf(out, "  %s", field);
}

// The type as the drive lists it: '*' before an unclosed file, '<' after a
// locked one, in the lower case the plain listing shows.
void print_file_type(std::FILE* out, std::uint8_t type) {
    static constexpr const char* NAMES[8] = {"del", "seq", "prg", "usr", "rel", "???", "???", "???"};
    std::fprintf(out, "%c%s%c", (type & FILE_TYPE_CLOSED) ? ' ' : '*', NAMES[type & 0x07],
                 (type & FILE_TYPE_LOCKED) ? '<' : ' ');
}

void print_chain_break(std::FILE* out, const chain_break* broke) {
    switch (broke->end) {
    case CHAIN_COMPLETE:
    // A complete chain has no break to show; an overlong one prints nothing after the file line.
    case CHAIN_TOO_LONG: return;
    case CHAIN_MISSING: std::fprintf(out, " (%d/%d missing)", broke->track, broke->sector); return;
    case CHAIN_NOT_COPIED: std::fprintf(out, " (%d/%d not copied)", broke->track, broke->sector); return;
    case CHAIN_BAD_LINK:
        // A break with track 0 is printed as the file's start link pointing at a sector that does
        // not exist.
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
    // Only the condition of sector 18/0 is checked; a stored BAM prints nothing.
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
    // Each spoiled sector of the directory chain gets its own line, after the line about how the
    // chain ended.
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
        // The entr/entries and describe/describes endings follow the count; e.g. 1 gives "1 entry
        // that describes".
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
    int unknown = 0;      // no BAM to ask, or none for their track
    int unknown_extension = 0;  // of those, on tracks 36-40 of a BAM without entries for them
};

loose_losses count_loose_losses(const std::uint8_t* image, const copy_damage* damage, const disk_walk* walk) {
    loose_losses losses;
    for (int track = 1; track <= damage->tracks; ++track) {
        for (int s = 0; s < sectors_on_track(track); ++s) {
            const int index = sector_index(track, s);
            if (!sector_lost(damage->sectors[index])) continue;
            // A lost BAM or directory sector counts as system whatever the BAM says of it.
            if (walk->use[index] == USE_BAM || walk->use[index] == USE_DIRECTORY) {
                ++losses.system;
                continue;
            }
            // Sectors a file chain reached are already reported on that file's line.
            if (walk->use[index] == USE_FILE) continue;
            switch (bam_block_state(image, walk, track, s)) {
            case BLOCK_FREE: ++losses.free; break;
            case BLOCK_USED: ++losses.used; break;
            case BLOCK_UNKNOWN:
                ++losses.unknown;
                // Also counted as an extension loss when the walk did read a BAM.
                if (walk->bam_read) ++losses.unknown_extension;
                break;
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
    // A file is counted through file_damaged, the same test that picks the lines printed below.
    for (int i = 0; i < walk->files; ++i) damaged += file_damaged(&walk->file[i]) ? 1 : 0;
    const loose_losses losses = count_loose_losses(image, damage, walk);
    // With the directory chain broken, files may exist that the walk never found, so "No file is
    // affected" is claimed only for a complete chain.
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
        // True only when every loose loss is a free block; the free-block line below is then
        // skipped, as this sentence already says it.
        all_free = losses.free > 0 && losses.used == 0 && losses.unknown == 0 && losses.system == 0;
        std::fputs(all_free ? "No file is affected: the bad sectors are free blocks.\n" : "No file is affected.\n",
                   out);
    }
    // Used-but-unreached sectors are tied to a file above only when some file's chain did not end
    // as complete.
    if (losses.used > 0 && broken_chain(walk)) {
        // A chain that broke early hides where the rest of its file lies.
        std::fprintf(out, "%d more bad sector%s %s marked used in the BAM: perhaps the rest of a file above.\n",
                     losses.used, plural(losses.used), losses.used == 1 ? "is" : "are");
    } else if (losses.used > 0) {
        std::fprintf(out, "%d bad sector%s %s marked used in the BAM, but no file's chain reaches %s.\n",
                     losses.used, plural(losses.used), losses.used == 1 ? "is" : "are",
                     losses.used == 1 ? "it" : "them");
    }
    // Printed in every branch except the all-free one, including when damaged files were listed.
    if (losses.free > 0 && !all_free)
        std::fprintf(out, "%d bad sector%s %s.\n", losses.free, plural(losses.free),
                     losses.free == 1 ? "is a free block" : "are free blocks");
    // Losses of unknown BAM state are reported here only in the extension count.
    if (losses.unknown_extension > 0)
        std::fprintf(out,
                     "%d bad sector%s on tracks 36-40 no file's chain reaches: the BAM (18/0) does not show "
                     "where it keeps those tracks (at offset 0xC0 or 0xAC), so free blocks there cannot be "
                     "told from used ones.\n",
                     losses.unknown_extension, plural(losses.unknown_extension));
}

}  // namespace

void print_sector_map(std::FILE* out, const copy_damage* damage) {
    // The legend and header print only when at least one track gets a row.
    bool any_row = false;
    for (int track = 1; track <= damage->tracks; ++track) any_row = any_row || track_in_map(damage, track);
    if (any_row) {
        print_legend(out, damage);
        for (int track = 1; track <= damage->tracks; ++track)
            if (track_in_map(damage, track)) print_track_row(out, damage, track);
    }
    // Printed even without a map, since a wholly uncopied track never gets a map row.
    print_not_copied_rows(out, damage);
}

void print_damage_report(std::FILE* out, const std::uint8_t* image, const copy_damage* damage) {
    print_sector_map(out, damage);
    if (damage->stop_track != 0)
        std::fprintf(out, "The copy stopped on track %d: the rest of the disk is not in the image.\n",
                     damage->stop_track);
    // Without an image the map and stop track are all that can be shown.
    if (image == nullptr) {
        std::fputs("The image could not be read back: the files cannot be named.\n", out);
        return;
    }
    disk_walk walk;
    walk_disk(image, damage, &walk);
    // Naming stops only when no directory sector was read at all; a chain that broke after some
    // sectors still lists what was found.
    if (walk.directory.end == CHAIN_NOT_COPIED && walk.directory_sectors == 0) {
        std::fputs("The directory (track 18) was not copied: the files cannot be named.\n", out);
        return;
    }
    print_bam_condition(out, damage);
    print_directory_condition(out, damage, &walk);
    print_files(out, image, damage, &walk);
}

void report_copy_damage(std::FILE* out, const std::uint8_t* image, const copy_damage* damage) {
    // An undamaged copy writes nothing to `out`.
    if (damage_found(damage)) print_damage_report(out, image, damage);
}
