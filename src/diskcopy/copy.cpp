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
    std::FILE* file = nullptr;        // where the sectors go: the image file,
    std::uint8_t* image = nullptr;    // or, without one, the image in memory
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

// Stores the sector of an unscrambled packet at its place on `track`, a
// spoiled one too (the best guess at its data there is); false when the
// image refused it.
bool store_read(copy_state* state, const std::uint8_t* packet, const std::uint8_t* data, int track,
                const sector_check& check) {
    const store_outcome outcome = state->file != nullptr ? place_sector(packet, data, track, state->file)
                                                         : place_sector_in_image(packet, data, track, state->image);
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
bool take_sector(copy_state* state, std::uint8_t* packet) {
    unscramble_packet(packet);
    const int sector = packet_sector_number(packet);
    const int track = follow_accepted(&state->follow, sector, unscrambled_last_mark(packet));
    std::uint8_t data[D64_SECTOR_BYTES];
    decode_sector_data(packet, data);
    const sector_check check = check_sector(packet, data);
    const bool goes_on =
        keeps_sound_read(state, track, sector, check) || store_read(state, packet, data, track, check);
    note_follow_events(state);
    return goes_on;
}

// Examines one raw packet as the stream defines it; false ends the copy.
bool take_packet(copy_state* state, std::uint8_t* packet) {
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
    return take_sector(state, packet);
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

// Sectors neither stored soundly nor spoiled: what a clean copy would have.
int count_missing(const copy_damage* damage) {
    int missing = 0;
    for (sector_condition condition : damage->sectors)
        if (condition != SECTOR_STORED && condition != SECTOR_SPOILED) ++missing;
    return missing;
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

// A copy that stopped part-way, after the failure on the progress line: once
// any packet came, the report of what the image holds so far.
void report_failed_copy(std::FILE* file, const copy_damage* damage, const stream_outcome* outcome) {
    if (outcome->packets == 0) return;
    // Data the file refused may have been held back by stdio for any of the
    // sectors the record counts as written.
    if (outcome->image_refused)
        std::fputs("The image file refused data: sectors shown as stored may be missing from it.\n", stderr);
    report_copy_damage(error_stream(), file, damage);
}

// A mend cut short by a first interrupt: the adapter is let finish as after
// any payload, but the packets it still sends are taken as before, since a
// sound read may yet mend a bad sector. The image is in memory, so going on
// costs nothing; a second interrupt stops at once.
void keep_taking_packets(serial_port* port, copy_state* state, std::uint8_t* packet, std::int32_t* budget) {
    std::fputs("Interrupted: letting the adapter finish sending; the sectors it still sends are merged "
               "(Ctrl-C again to stop at once).\n",
               error_stream());
    io_result result = IO_OK;
    while (result == IO_OK && state->follow.track <= D64_TRACKS) {
        result = read_exact(port, packet, PACKET_SIZE, PACKET_SIZE, budget, 2);
        if (result == IO_OK) take_packet(state, packet);
    }
    if (result == IO_OK) result = discard_until_prompt(port, packet, PACKET_SIZE, budget);
    if (result == IO_OK) result = request_prompt(port, budget);
    report_adapter_finish(result);
}

// Right after "timed out." in the middle of the stream: where, and what may
// help.
void report_copy_time_out(int track, int timeout_seconds) {
    std::fprintf(error_stream(),
                 "The idle budget (-t %d) ran out on track %d: the drive was silent for that long in all. "
                 "A disk the drive has to retry a lot needs more, such as -t 300.\n",
                 timeout_seconds, track);
}

}  // namespace

void read_disk_stream(serial_port* port, int drive, int timeout_seconds, progress_display* display,
                      const stream_target* target, stream_outcome* outcome) {
    *outcome = stream_outcome{};
    damage_start(target->damage);
    std::int32_t budget = idle_budget(timeout_seconds);
    std::uint8_t packet[PACKET_SIZE];
    char line[COMMAND_LINE_SIZE];
    std::snprintf(line, sizeof line, FORMAT_COPY_COMMAND, static_cast<unsigned>(drive), LINE_TERMINATOR);
    // The sync and the echo go into the packet buffer: no reply buffer here.
    if (!start_conversation(port, packet, PACKET_SIZE, "Dumping disk contents", line, &budget,
                            &outcome->start_tick))
        return;
    copy_state state;
    state.damage = target->damage;
    state.file = target->file;
    state.image = target->image;
    state.display = display;
    while (state.follow.track <= D64_TRACKS) {
        const io_result result = read_exact(port, packet, PACKET_SIZE, PACKET_SIZE, &budget);
        const bool taken = result == IO_OK && take_packet(&state, packet);
        if (!taken) {
            // A failed read, or an image that can no longer be written (its
            // message is out): going on would only lose every later sector
            // the same way.
            progress_erase(display);
            report_transfer_failure(result == IO_OK ? IO_FAILED : result);
            // What arrived stays in the image file while the adapter is let
            // finish; the report of it follows.
            if (target->file != nullptr) std::fflush(target->file);
            const bool stream_began = state.packets > 0;
            if (result == IO_TIMED_OUT && stream_began) report_copy_time_out(state.follow.track, timeout_seconds);
            if (result == IO_INTERRUPTED && target->image != nullptr)
                keep_taking_packets(port, &state, packet, &budget);
            else if (result == IO_INTERRUPTED || stream_began)
                end_payload_early(port, packet, PACKET_SIZE, result, &budget, timeout_seconds);
            outcome->result = STREAM_BROKEN;
            outcome->image_refused = result == IO_OK;
            outcome->packets = state.packets;
            // Past track 35 the stream was whole and only the image failed.
            settle_damage(&state, state.follow.track <= D64_TRACKS ? state.follow.track : 0);
            return;
        }
        progress_draw(display, state.follow.track, state.follow.seen, state.stored_count);
    }
    outcome->end_tick = tick_ms();
    progress_erase(display);
    outcome->result = STREAM_COMPLETE;
    outcome->packets = state.packets;
    settle_damage(&state, 0);
}

int copy_disk(serial_port* port, int drive, std::FILE* file, int timeout_seconds,
              progress_display* display, copy_damage* damage) {
    stream_target target;
    target.file = file;
    target.damage = damage;
    stream_outcome outcome;
    read_disk_stream(port, drive, timeout_seconds, display, &target, &outcome);
    if (outcome.result == STREAM_BROKEN) report_failed_copy(file, damage, &outcome);
    if (outcome.result != STREAM_COMPLETE) return 0;

    // A disk with errors keeps them in the image, for the tools it goes to.
    const bool table = error_table_needed(damage);
    if (!finish_image(file) || (table && !append_error_table(file, damage))) {
        report_store_status(STORE_WRITE_FAILED);
        report_transfer_failure(IO_FAILED);
        outcome.image_refused = true;
        report_failed_copy(file, damage, &outcome);
        return 0;
    }
    std::printf("succeeded in %.2f seconds.\n\n", tick_seconds(outcome.start_tick, outcome.end_tick));
    std::fflush(stdout);
    const int missing = count_missing(damage);
    if (missing > 0) std::fprintf(stderr, "WARNING: %d sectors missing from image\n", missing);
    report_copy_damage(error_stream(), file, damage);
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
    copy_damage damage{};
    return copy_disk(port, drive, file, timeout_seconds, &display, &damage);
}
