#include "diskcopy/copy.h"

#include <cstdint>

#include "diskcopy/d64.h"
#include "diskcopy/damage.h"
#include "diskcopy/error_table.h"
#include "diskcopy/follow.h"
#include "diskcopy/packet.h"
#include "diskcopy/sector_check.h"
#include "link/protocol.h"
#include "link/transfer.h"
#include "system/terminal.h"
#include "system/tick.h"
#include "tasks/frame.h"

namespace {

// What the packet loop knows between packets.
struct copy_state {
    track_follow follow;
    std::int32_t packets = 0;         // every packet read, the first is 1
    int stored_count = 0;             // distinct sectors written to the image
    copy_damage* damage = nullptr;    // the condition of every sector, by image index
    progress_display* display = nullptr;
};

// The condition of a sector of the image; nullptr for a place a 35-track
// disk does not have.
sector_condition* condition_of(copy_state* state, int track, int sector) {
    if (sector < 0 || sector >= sectors_on_track(track)) return nullptr;
    return &state->damage->sectors[sector_index(track, sector)];
}

void note_stored(copy_state* state, int track, int sector, bool spoiled) {
    sector_condition* slot = condition_of(state, track, sector);
    if (*slot == SECTOR_NOT_COPIED) ++state->stored_count;
    if (*slot == SECTOR_SPOILED && !spoiled) {
        progress_erase(state->display);
        std::fprintf(stderr, "Track %d sector %d read again, sound: it replaces the spoiled read.\n", track,
                     sector);
    }
    *slot = spoiled ? SECTOR_SPOILED : SECTOR_STORED;
}

// A sector whose data block fails the disk's own checksum or holds a code
// that is no nybble's: said at once, with what was wrong.
void report_spoiled(int track, int sector, const sector_check& check, bool sound_kept) {
    const char* what = check.invalid_code && check.checksum_mismatch ? "invalid GCR code, checksum mismatch"
                       : check.invalid_code                         ? "invalid GCR code"
                                                                    : "checksum mismatch";
    std::fprintf(stderr, "WARNING: spoiled sector on track %d, sector %d: %s%s\n", track, sector, what,
                 sound_kept ? "; the sound read before it is kept" : "");
}

// What the track following just learnt about guessed track ends: said at
// once, so that no sector lands at a guessed place without a warning, and
// kept for the report.
void note_follow_events(copy_state* state) {
    const track_follow* follow = &state->follow;
    if (follow->guessed == 0 && !follow->became_uncertain) return;
    progress_erase(state->display);
    if (follow->guessed != 0) {
        state->damage->end_guessed[follow->guessed - 1] = true;
        std::fprintf(stderr,
                     "WARNING: end of track %d guessed from its sector count; the tracks after it are "
                     "placed by that guess\n",
                     follow->guessed);
    }
    if (follow->became_uncertain)
        std::fprintf(stderr,
                     "WARNING: track %d ended short after a guessed track end: tracks %d-%d may hold "
                     "sectors of the track before them\n",
                     follow->uncertain_from, follow->uncertain_from, D64_TRACKS);
}

// A spoiled read of a sector already stored sound is said and dropped: the
// later packet stands only when it is no worse.
bool keeps_sound_read(copy_state* state, int track, int sector, const sector_check& check) {
    const sector_condition* before = condition_of(state, track, sector);
    if (!sector_spoiled(check) || before == nullptr || *before != SECTOR_STORED) return false;
    progress_erase(state->display);
    report_spoiled(track, sector, check, true);
    return true;
}

// Writes the sector of an unscrambled packet at its place on `track`, a
// spoiled one too (the best guess at its data there is); false when the
// image refused it.
bool store_read(copy_state* state, const std::uint8_t* packet, int track, const sector_check& check,
                std::FILE* file) {
    const store_outcome outcome = place_sector(packet, track, file);
    if (outcome.status != STORE_OK) {
        progress_erase(state->display);
        report_store_status(outcome.status);
        return outcome.status != STORE_SEEK_FAILED && outcome.status != STORE_WRITE_FAILED;
    }
    if (sector_spoiled(check)) {
        progress_erase(state->display);
        report_spoiled(track, outcome.sector, check, false);
    }
    note_stored(state, track, outcome.sector, sector_spoiled(check));
    return true;
}

// Handles one accepted packet; false when the image can no longer be written,
// which ends the copy.
bool take_sector(copy_state* state, std::uint8_t* packet, std::FILE* file) {
    unscramble_packet(packet);
    const int sector = packet_sector_number(packet);
    const int track = follow_accepted(&state->follow, sector, unscrambled_last_mark(packet));
    const sector_check check = check_sector(packet);
    const bool goes_on =
        keeps_sound_read(state, track, sector, check) || store_read(state, packet, track, check, file);
    note_follow_events(state);
    return goes_on;
}

// Examines one raw packet as the stream defines it; false ends the copy.
bool take_packet(copy_state* state, std::uint8_t* packet, std::FILE* file) {
    ++state->packets;
    if (packet_retries_exhausted(packet)) {
        progress_erase(state->display);
        std::fprintf(stderr, "WARNING: Sector retries exhausted for track %d\n", state->follow.track);
        follow_retries_exhausted(&state->follow);
        note_follow_events(state);
        return true;
    }
    if (!packet_checksum_ok(packet)) {
        progress_erase(state->display);
        std::fprintf(stderr, "ERROR: transmission checkbyte does not match expected for packet %ld-th!\n",
                     static_cast<long>(state->packets));
        follow_rejected(&state->follow);
        note_follow_events(state);
        return true;
    }
    return take_sector(state, packet, file);
}

// Brings a completed image to its full size (sectors that never arrived read
// as zero bytes) and makes sure every byte reached the file.
bool finish_image(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return false;
    long size = std::ftell(file);
    if (size < 0) return false;
    const std::uint8_t zeros[D64_SECTOR_BYTES] = {};
    while (size < D64_IMAGE_BYTES) {
        const long chunk = D64_IMAGE_BYTES - size < D64_SECTOR_BYTES ? D64_IMAGE_BYTES - size
                                                                      : D64_SECTOR_BYTES;
        if (std::fwrite(zeros, 1, static_cast<std::size_t>(chunk), file) != static_cast<std::size_t>(chunk))
            return false;
        size += chunk;
    }
    return std::fflush(file) == 0 && !std::ferror(file);
}

// The stream is over, finished (`stop_track` 0) or stopped on `stop_track`:
// the record gets its final conditions and flags. Safe to repeat.
void settle_damage(copy_state* state, int stop_track) {
    follow_finish(&state->follow);
    note_follow_events(state);
    copy_damage* damage = state->damage;
    const int last_reached = stop_track == 0 ? D64_TRACKS : stop_track;
    if (state->follow.uncertain_from != 0)
        for (int track = state->follow.uncertain_from; track <= last_reached; ++track)
            damage->uncertain[track - 1] = true;
    damage_finish(damage, stop_track);
}

// The report on standard error after the stream: what was lost and which
// files that hurts.
void report_damage(copy_state* state, std::FILE* file, int stop_track) {
    settle_damage(state, stop_track);
    std::fflush(stdout);
    report_copy_damage(stderr, file, state->damage);
}

enum copy_failure { LINK_FAILED, IMAGE_REFUSED };

// A copy that stopped part-way: the failure on the progress line, then,
// once any packet came, the report of what the image holds so far.
void fail_copy(copy_state* state, std::FILE* file, io_result result, copy_failure why) {
    report_transfer_failure(result);
    if (state->packets == 0) return;
    // Data the file refused may have been held back by stdio for any of the
    // sectors the record counts as written.
    if (why == IMAGE_REFUSED)
        std::fputs("The image file refused data: sectors shown as stored may be missing from it.\n", stderr);
    // Past track 35 the stream was whole and only the image failed.
    const int stop_track = state->follow.track <= D64_TRACKS ? state->follow.track : 0;
    report_damage(state, file, stop_track);
}

}  // namespace

int copy_disk(serial_port* port, int drive, std::FILE* file, int timeout_seconds,
              progress_display* display, copy_damage* damage) {
    damage_start(damage);
    std::int32_t budget = idle_budget(timeout_seconds);
    std::uint8_t packet[PACKET_SIZE];
    char line[COMMAND_LINE_SIZE];
    std::snprintf(line, sizeof line, FORMAT_COPY_COMMAND, static_cast<unsigned>(drive), LINE_TERMINATOR);
    // The sync and the echo go into the packet buffer: no reply buffer here.
    std::uint32_t start = 0;
    if (!start_conversation(port, packet, PACKET_SIZE, "Dumping disk contents", line, &budget, &start))
        return 0;
    copy_state state;
    state.damage = damage;
    state.display = display;
    while (state.follow.track <= D64_TRACKS) {
        const io_result result = read_exact(port, packet, PACKET_SIZE, PACKET_SIZE, &budget);
        if (result != IO_OK) {
            progress_erase(display);
            fail_copy(&state, file, result, LINK_FAILED);
            return 0;
        }
        if (!take_packet(&state, packet, file)) {
            // The image cannot be written (its message is out): going on
            // would only lose every later sector the same way.
            fail_copy(&state, file, IO_FAILED, IMAGE_REFUSED);
            return 0;
        }
        progress_draw(display, state.follow.track, state.follow.seen, state.stored_count);
    }
    const std::uint32_t end = tick_ms();
    progress_erase(display);

    // A disk with errors keeps them in the image, for the tools it goes to.
    settle_damage(&state, 0);
    const bool table = error_table_needed(damage);
    if (!finish_image(file) || (table && !append_error_table(file, damage))) {
        report_store_status(STORE_WRITE_FAILED);
        fail_copy(&state, file, IO_FAILED, IMAGE_REFUSED);
        return 0;
    }
    std::printf("succeeded in %.2f seconds.\n\n", tick_seconds(start, end));
    std::fflush(stdout);
    const int missing = D64_SECTORS - state.stored_count;
    if (missing > 0) std::fprintf(stderr, "WARNING: %d sectors missing from image\n", missing);
    report_damage(&state, file, 0);
    if (table)
        std::fprintf(stderr,
                     "An error table was added to the image (%ld bytes in all): one byte per sector, "
                     "0x%02X sound, 0x%02X missing, 0x%02X spoiled.\n",
                     D64_TABLE_IMAGE_BYTES, ERROR_CODE_GOOD, ERROR_CODE_NOT_FOUND, ERROR_CODE_DATA_CHECKSUM);
    return 1;
}

int warp_copy_disk(serial_port* port, int drive, std::FILE* file, int timeout_seconds) {
    progress_display display;
    if (stream_is_terminal(stderr)) display.out = stderr;
    copy_damage damage;
    return copy_disk(port, drive, file, timeout_seconds, &display, &damage);
}
