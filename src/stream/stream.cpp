#include "stream/stream.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "d64/d64.h"
#include "d64/damage.h"
#include "gcr/packet.h"
#include "gcr/sector_check.h"
#include "link/frame.h"
#include "link/protocol.h"
#include "link/transfer.h"
#include "stream/end_doubt.h"
#include "stream/follow.h"
#include "system/terminal.h"
#include "system/tick.h"

namespace {

// What the packet loop knows between packets.
struct copy_state {
    track_follow follow;
    std::int32_t packets = 0;         // every packet read, the first is 1
    int stored_count = 0;             // distinct sectors written to the image
    copy_damage* damage = nullptr;    // the condition of every sector, by image index
    std::uint8_t* image = nullptr;    // where the sectors go
    progress_display* display = nullptr;
    // The sound sectors stored on `digest_track`, the track being read: what
    // a doubt about its end compares later reads with.
    int digest_track = 0;
    std::uint32_t digest_sound = 0;
    std::uint64_t digest[D64_MAX_SECTORS_PER_TRACK] = {};
    // After a rejected packet that may have ended its track, the packets held
    // back until the stream tells where they belong (end_doubt.h); the
    // unscrambled packets by event index.
    end_doubt doubt;
    std::unique_ptr<std::uint8_t[]> held;
    int first_rejected_track = 0;  // where the first rejected packet came; 0 while none
    std::uint64_t empty_give_ups = 0;  // bit track - 1: given up on before any packet of it
};

int disk_tracks(const copy_state* state) { return state->follow.tracks; }

// The condition of a sector of the image; nullptr for a place the disk's
// track does not have.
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

// Remembers the digest of a sound sector of the track being read.
void keep_digest(copy_state* state, int track, int sector, const std::uint8_t* data) {
    if (track != state->digest_track) {
        state->digest_track = track;
        state->digest_sound = 0;
    }
    state->digest_sound |= 1u << sector;
    state->digest[sector] = sector_digest(data);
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
void note_guesses(copy_state* state, int guessed, bool became_uncertain, int uncertain_from) {
    if (guessed == 0 && !became_uncertain) return;
    progress_erase(state->display);
    if (guessed != 0) {
        state->damage->end_guessed[guessed - 1] = true;
        std::fprintf(stderr,
                     "WARNING: end of track %d guessed from its sector count; the tracks after it are "
                     "placed by that guess\n",
                     guessed);
    }
    if (became_uncertain)
        std::fprintf(stderr,
                     "WARNING: track %d ended short after a guessed track end: tracks %d-%d may hold "
                     "sectors of the track before them\n",
                     uncertain_from, uncertain_from, disk_tracks(state));
}

void note_follow_events(copy_state* state) {
    const track_follow* follow = &state->follow;
    note_guesses(state, follow->guessed, follow->became_uncertain, follow->uncertain_from);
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
// spoiled one too (the best guess at its data there is). The image in
// memory takes every sector with a place, so the copy always goes on.
void store_read(copy_state* state, const std::uint8_t* packet, const std::uint8_t* data, int track,
                const sector_check& check) {
    const store_outcome outcome = place_sector_in_image(packet, data, track, state->image);
    if (outcome.status != STORE_OK) {
        progress_erase(state->display);
        report_store_status(outcome.status);
        return;
    }
    if (sector_spoiled(check)) {
        progress_erase(state->display);
        report_spoiled(track, outcome.sector, check, false);
    }
    note_stored(state, track, outcome.sector, sector_spoiled(check));
    if (!sector_spoiled(check)) keep_digest(state, track, outcome.sector, data);
}

// Stores the sector of an unscrambled packet that belongs to `track`.
void place_read(copy_state* state, const std::uint8_t* packet, int track) {
    const int sector = packet_sector_number(packet);
    std::uint8_t data[D64_SECTOR_BYTES];
    decode_sector_data(packet, data);
    const sector_check check = check_sector(packet, data);
    if (!keeps_sound_read(state, track, sector, check)) store_read(state, packet, data, track, check);
}

void report_retries(copy_state* state, int track) {
    progress_erase(state->display);
    std::fprintf(stderr, "WARNING: Sector retries exhausted for track %d\n", track);
}

// Handles one accepted packet.
void take_sector(copy_state* state, std::uint8_t* packet) {
    unscramble_packet(packet);
    const int sector = packet_sector_number(packet);
    const int last = unscrambled_last_mark(packet);
    if (state->doubt.open) {
        // Held back until the stream tells which track it belongs to.
        std::memcpy(&state->held[static_cast<std::size_t>(state->doubt.events) * PACKET_SIZE], packet, PACKET_SIZE);
        std::uint8_t data[D64_SECTOR_BYTES];
        decode_sector_data(packet, data);
        const bool sound = !sector_spoiled(check_sector(packet, data));
        doubt_accepted(&state->doubt, sector, last != 0, sound, sound ? sector_digest(data) : 0);
        return;
    }
    const int track = follow_accepted(&state->follow, sector, last);
    place_read(state, packet, track);
    note_follow_events(state);
}

// Marks tracks `first` to `last` uncertain, with the warning that says why.
void doubt_unresolved(copy_state* state, int first, int last) {
    progress_erase(state->display);
    std::fprintf(stderr,
                 "WARNING: whether track %d ended at rejected packet %ld cannot be told from what followed: "
                 "tracks %d-%d may hold sectors of a neighbouring track\n",
                 state->doubt.track, static_cast<long>(state->doubt.packet), first, last);
    for (int track = first; track <= last; ++track) state->damage->uncertain[track - 1] = true;
}

// Ends the doubt: the held packets go where the chosen reading puts them,
// with the messages they would have had on arrival, and the following goes
// on from that reading. `stop_track`, when not 0, is where a stream that
// broke off stopped.
void resolve_doubt(copy_state* state, bool broken) {
    end_doubt* doubt = &state->doubt;
    const bool decided = doubt_decided(doubt);
    const doubt_branch choice = doubt_choice(doubt);
    track_follow* branch = &doubt->branch[choice];
    const int stop_track = broken && !follow_done(branch) ? branch->track : 0;
    doubt->open = false;
    if (decided && choice == BRANCH_ENDED) {
        progress_erase(state->display);
        std::fprintf(stderr,
                     "WARNING: track %d ended at rejected packet %ld, where the drive most likely gave up on "
                     "it: its sectors not received are missing",
                     doubt->track, static_cast<long>(doubt->packet));
        if (doubt->track < disk_tracks(state))
            std::fprintf(stderr, ", and the packets after it belong to track %d", doubt->track + 1);
        std::fputc('\n', stderr);
    }
    if (!decided) {
        int first = 0;
        int last = 0;
        const bool both_out = doubt->ruled_out[0] && doubt->ruled_out[1];
        if (both_out || doubt_full(doubt) || doubt->rejects > 1) {
            // Past here the two readings stay a track apart, or a later
            // rejected packet may have ended a track under both: every
            // later track is in doubt.
            first = doubt->track;
            last = stop_track != 0 ? stop_track : disk_tracks(state);
            if (branch->uncertain_from == 0 || branch->uncertain_from > first) branch->uncertain_from = first;
        } else {
            doubt_differing_tracks(doubt, &first, &last);
            if (stop_track != 0 && last < stop_track) last = stop_track;
        }
        if (first != 0) doubt_unresolved(state, first, last);
    }
    for (int i = 0; i < doubt->events; ++i) {
        const doubt_event* e = &doubt->event[i];
        // A reading that ran past the last track has no place for what came after.
        const int track = e->track[choice];
        const bool has_place = track >= 1 && track <= disk_tracks(state);
        if (has_place && e->kind == DOUBT_RETRIES) report_retries(state, track);
        if (has_place && e->kind == DOUBT_ACCEPTED)
            place_read(state, &state->held[static_cast<std::size_t>(i) * PACKET_SIZE], track);
        note_guesses(state, e->guessed[choice], e->became_uncertain[choice], branch->uncertain_from);
    }
    const int second = doubt->track_full ? 0 : doubt->second_reject_track[choice];
    state->follow = *branch;
    state->follow.guessed = 0;
    state->follow.became_uncertain = false;
    if (second != 0 && (state->follow.uncertain_from == 0 || state->follow.uncertain_from > second)) {
        // A later rejected packet in the same stretch may have ended a track
        // too, and nothing was left to tell.
        state->follow.uncertain_from = second;
        progress_erase(state->display);
        std::fprintf(stderr,
                     "WARNING: track %d had a rejected packet while the end of track %d was in doubt: tracks "
                     "%d-%d may hold sectors of a neighbouring track\n",
                     second, doubt->track, second, disk_tracks(state));
    }
}

void take_rejected(copy_state* state, const std::uint8_t* packet) {
    if (state->first_rejected_track == 0) state->first_rejected_track = state->follow.track;
    if (state->doubt.open) {
        doubt_rejected(&state->doubt);
        return;
    }
    if (state->held == nullptr) state->held.reset(new std::uint8_t[static_cast<std::size_t>(DOUBT_HOLD_MAX) * PACKET_SIZE]);
    const std::uint32_t sound = state->digest_track == state->follow.track ? state->digest_sound : 0;
    doubt_open(&state->doubt, &state->follow, state->packets, packet[PACKET_MARKS], sound, state->digest);
    if (!state->doubt.open) note_follow_events(state);
}

// Whether nothing at all of the current track has come: a track the
// adapter gives up on then may not exist on the disk.
bool track_untouched(const track_follow* follow) {
    return follow->seen == 0 && follow->rejected == 0 && follow->unplaced == 0 && follow->inferred_from == 0;
}

// Examines one raw packet as the stream defines it.
void take_packet(copy_state* state, std::uint8_t* packet) {
    ++state->packets;
    if (packet_retries_exhausted(packet)) {
        if (state->doubt.open) {
            doubt_retries(&state->doubt);
        } else {
            if (track_untouched(&state->follow))
                state->empty_give_ups |= std::uint64_t{1} << (state->follow.track - 1);
            report_retries(state, state->follow.track);
            follow_retries_exhausted(&state->follow);
            note_follow_events(state);
        }
    } else if (!packet_checksum_ok(packet)) {
        progress_erase(state->display);
        std::fprintf(stderr, "ERROR: transmission checkbyte does not match expected for packet %ld-th!\n",
                     static_cast<long>(state->packets));
        take_rejected(state, packet);
    } else {
        take_sector(state, packet);
    }
    if (state->doubt.open && (doubt_decided(&state->doubt) || doubt_full(&state->doubt)))
        resolve_doubt(state, false);
}

// Whether every track the stream has to send has ended.
bool stream_done(const copy_state* state) {
    return state->doubt.open ? doubt_complete(&state->doubt) : follow_done(&state->follow);
}

// The adapter's prompt came where more packets were expected: the stream is
// over. A doubt the prompt leaves is settled; a stream that still ended
// short lost a track end somewhere after its first rejected packet.
void take_prompt(copy_state* state) {
    if (state->doubt.open) {
        doubt_prompt(&state->doubt);
        resolve_doubt(state, false);
    }
    const int track = state->follow.track;
    if (follow_done(&state->follow)) return;
    progress_erase(state->display);
    std::fprintf(stderr, "WARNING: the adapter ended the stream on track %d: the sectors not received from there on are missing\n",
                 track);
    const int from = state->first_rejected_track;
    if (from != 0 && (state->follow.uncertain_from == 0 || state->follow.uncertain_from > from)) {
        state->follow.uncertain_from = from;
        std::fprintf(stderr,
                     "WARNING: a track end was lost after track %d: tracks %d-%d may hold sectors of the track "
                     "after them\n",
                     from, from, disk_tracks(state));
    }
}

// The stream is over, finished (`stop_track` 0) or stopped on `stop_track`:
// the record gets its final conditions and flags. Safe to repeat.
void settle_damage(copy_state* state, int stop_track) {
    follow_finish(&state->follow, stop_track != 0);
    const bool stopped_on_probation = state->follow.became_uncertain && stop_track != 0;
    if (stopped_on_probation) state->follow.became_uncertain = false;
    note_follow_events(state);
    if (stopped_on_probation)
        std::fprintf(stderr,
                     "WARNING: the copy stopped on track %d before that track showed the stream in step after a "
                     "guessed track end: its sectors may belong to the track before it\n",
                     stop_track);
    copy_damage* damage = state->damage;
    const int last_reached = stop_track == 0 ? disk_tracks(state) : stop_track;
    if (state->follow.uncertain_from != 0)
        for (int track = state->follow.uncertain_from; track <= last_reached; ++track)
            damage->uncertain[track - 1] = true;
    damage_finish(damage, stop_track);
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
    bool prompt = false;
    while (result == IO_OK && !prompt && !stream_done(state)) {
        result = read_exact_or_prompt(port, packet, PACKET_SIZE, PACKET_SIZE, budget, &prompt, 2);
        if (result == IO_OK && prompt)
            take_prompt(state);
        else if (result == IO_OK)
            take_packet(state, packet);
    }
    if (result == IO_OK && !prompt) result = discard_until_prompt(port, packet, PACKET_SIZE, budget);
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

void read_stream_into_image(serial_port* port, int drive, int timeout_seconds, progress_display* display,
                            const stream_target* target, stream_outcome* outcome) {
    *outcome = stream_outcome{};
    damage_start(target->damage, target->tracks);
    std::int32_t budget = idle_budget(timeout_seconds);
    std::uint8_t packet[PACKET_SIZE];
    char line[COMMAND_LINE_SIZE];
    const char* format = target->tracks == D64_MAX_TRACKS ? FORMAT_COPY_40_COMMAND : FORMAT_COPY_COMMAND;
    std::snprintf(line, sizeof line, format, static_cast<unsigned>(drive), LINE_TERMINATOR);
    // The sync and the echo go into the packet buffer: no reply buffer here.
    if (!start_conversation(port, packet, PACKET_SIZE, "Dumping disk contents", line, &budget,
                            &outcome->start_tick))
        return;
    copy_state state;
    state.follow.tracks = target->tracks;
    state.damage = target->damage;
    state.image = target->image;
    state.display = display;
    while (!stream_done(&state)) {
        bool prompt = false;
        const io_result result = read_exact_or_prompt(port, packet, PACKET_SIZE, PACKET_SIZE, &budget, &prompt);
        if (result == IO_OK && prompt) {
            // The prompt that ended the stream is taken: one is asked for
            // again for the next run to sync on.
            take_prompt(&state);
            request_prompt(port, &budget);
            break;
        }
        if (result != IO_OK) {
            // A failed read: going on would only lose every later sector
            // the same way.
            progress_erase(display);
            report_transfer_failure(result);
            const bool stream_began = state.packets > 0;
            if (result == IO_TIMED_OUT && stream_began) report_copy_time_out(state.follow.track, timeout_seconds);
            // A mend merges what the adapter still sends; packets held in
            // doubt wait for it.
            const bool merges = result == IO_INTERRUPTED && target->merge_after_interrupt;
            if (merges) keep_taking_packets(port, &state, packet, &budget);
            if (state.doubt.open) resolve_doubt(&state, true);
            if (!merges && (result == IO_INTERRUPTED || stream_began))
                end_payload_early(port, packet, PACKET_SIZE, result, &budget, timeout_seconds);
            outcome->result = STREAM_BROKEN;
            outcome->packets = state.packets;
            outcome->empty_give_ups = state.empty_give_ups;
            // A doubt settled on a reading past the last track stopped on no track.
            settle_damage(&state, follow_done(&state.follow) ? 0 : state.follow.track);
            return;
        }
        take_packet(&state, packet);
        progress_draw(display, disk_tracks(&state), state.follow.track, state.follow.seen, state.stored_count);
    }
    if (state.doubt.open) resolve_doubt(&state, false);
    outcome->end_tick = tick_ms();
    progress_erase(display);
    outcome->result = STREAM_COMPLETE;
    outcome->packets = state.packets;
    outcome->empty_give_ups = state.empty_give_ups;
    settle_damage(&state, 0);
}
