#include "stream/end_doubt.h"

#include <bit>

namespace {

bool placeable(int track, int sector) { return sector >= 0 && sector < sectors_on_track(track); }

doubt_event* add_event(end_doubt* doubt, doubt_event_kind kind) {
    doubt_event* event = &doubt->event[doubt->events++];
    *event = doubt_event{};
    event->kind = kind;
    return event;
}

void note_follow(doubt_event* event, int which, const track_follow* follow) {
    event->guessed[which] = static_cast<std::uint8_t>(follow->guessed);
    event->became_uncertain[which] = follow->became_uncertain;
}

// The digest a reading last stored soundly for `sector` of `track`, among the
// held packets before `upto` and the track's sound sectors before the doubt;
// false when it holds no sound read of it.
bool sound_digest(const end_doubt* doubt, int which, int track, int sector, int upto, std::uint64_t* digest) {
    for (int i = upto - 1; i >= 0; --i) {
        const doubt_event* e = &doubt->event[i];
        if (e->kind != DOUBT_ACCEPTED || !e->sound || e->sector != sector || e->track[which] != track) continue;
        *digest = e->digest;
        return true;
    }
    if (track != doubt->track || (doubt->base_sound & (1u << sector)) == 0) return false;
    *digest = doubt->base_digest[sector];
    return true;
}

bool alive(const end_doubt* doubt, int which) { return !doubt->ruled_out[which]; }

// Whether a reading takes the next packet: one whose tracks have all ended
// has no place for it.
bool takes(const end_doubt* doubt, int which) { return alive(doubt, which) && !follow_done(&doubt->branch[which]); }

// The packets tell only while the rejected packet is the one end in doubt:
// after a second rejected packet, that one may have ended a track as well,
// under both readings, and put later sectors a track off under the right
// one. Only the track of the first ending full still tells then.
bool ends_tell(const end_doubt* doubt) { return doubt->rejects == 1; }

// A packet came: a reading whose tracks had all ended cannot take it.
void rule_out_finished(end_doubt* doubt) {
    if (!ends_tell(doubt)) return;
    for (int which = 0; which < 2; ++which)
        if (follow_done(&doubt->branch[which])) doubt->ruled_out[which] = true;
}

// Under BRANCH_GOES_ON the rejected packet's track ends at this mark with
// every sector received once, the rejected packet counted as one of them.
bool goes_on_track_full(const end_doubt* doubt, const track_follow* before, int sector, bool last) {
    if (!last || before->track != doubt->track || before->inferred_from != 0) return false;
    if (doubt->overlap || doubt->base_count == 0) return false;
    if (!placeable(before->track, sector)) return false;
    const std::uint32_t seen = before->seen | (1u << sector);
    return before->unplaced == 0 && std::popcount(seen) + before->rejected >= sectors_on_track(before->track);
}

}  // namespace

std::uint64_t sector_digest(const std::uint8_t* data) {
    // FNV-1a: a plain, well-spread hash; equal data give equal digests.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (int i = 0; i < D64_SECTOR_BYTES; ++i) {
        hash ^= data[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

bool doubt_open(end_doubt* doubt, track_follow* follow, std::int32_t packet, std::uint8_t raw_marks,
                std::uint32_t base_sound, const std::uint64_t* base_digest) {
    const track_follow before = *follow;
    follow_rejected(follow);
    if (follow->track != before.track) return false;  // its count ended the track already

    doubt->open = true;
    doubt->track = before.track;
    doubt->packet = packet;
    doubt->looks_retries = std::popcount(static_cast<unsigned>(raw_marks & 0x0Fu)) <= 1;
    doubt->branch[BRANCH_GOES_ON] = *follow;
    // That reading holds the rejected packet to be a sector: the track's
    // mark is still to come, and only the mark ends it.
    doubt->branch[BRANCH_GOES_ON].mark_ends_only = true;
    doubt->branch[BRANCH_ENDED] = before;
    follow_retries_exhausted(&doubt->branch[BRANCH_ENDED]);
    doubt->ruled_out[0] = doubt->ruled_out[1] = false;
    doubt->overlap = false;
    doubt->track_full = false;
    doubt->rejects = 1;
    doubt->second_reject_track[0] = doubt->second_reject_track[1] = 0;
    doubt->base_sound = base_sound;
    for (int s = 0; s < D64_MAX_SECTORS_PER_TRACK; ++s) doubt->base_digest[s] = base_digest[s];
    doubt->base_count = std::popcount(before.seen);
    doubt->events = 0;
    doubt_event* event = add_event(doubt, DOUBT_REJECTED);
    note_follow(event, BRANCH_GOES_ON, &doubt->branch[BRANCH_GOES_ON]);
    note_follow(event, BRANCH_ENDED, &doubt->branch[BRANCH_ENDED]);
    return true;
}

void doubt_accepted(end_doubt* doubt, int sector, bool last, bool sound, std::uint64_t digest) {
    rule_out_finished(doubt);
    const int index = doubt->events;
    doubt_event* event = add_event(doubt, DOUBT_ACCEPTED);
    event->sector = static_cast<std::int16_t>(sector);
    event->last = last;
    event->sound = sound;
    event->digest = digest;
    bool contradicted[2] = {};
    const track_follow* goes_on = &doubt->branch[BRANCH_GOES_ON];
    if (alive(doubt, BRANCH_GOES_ON) && goes_on->track == doubt->track && goes_on->inferred_from == 0 &&
        placeable(goes_on->track, sector) && (goes_on->seen & (1u << sector)) != 0)
        doubt->overlap = true;
    if (alive(doubt, BRANCH_GOES_ON) && goes_on_track_full(doubt, goes_on, sector, last)) {
        contradicted[BRANCH_ENDED] = true;
        doubt->track_full = true;
    }
    for (int which = 0; which < 2; ++which) {
        if (!takes(doubt, which)) continue;
        track_follow* follow = &doubt->branch[which];
        const int track = follow_accepted(follow, sector, last ? 1 : 0);
        event->track[which] = static_cast<std::uint8_t>(track);
        note_follow(event, which, follow);
        std::uint64_t held = 0;
        if (ends_tell(doubt) && sound && placeable(track, sector) &&
            sound_digest(doubt, which, track, sector, index, &held) && held != digest)
            contradicted[which] = true;
    }
    // A number one reading's track cannot hold while the other's can.
    if (ends_tell(doubt) && event->track[0] != 0 && event->track[1] != 0) {
        for (int which = 0; which < 2; ++which)
            if (!placeable(event->track[which], sector) && placeable(event->track[1 - which], sector))
                contradicted[which] = true;
    }
    for (int which = 0; which < 2; ++which)
        if (contradicted[which]) doubt->ruled_out[which] = true;
}

void doubt_rejected(end_doubt* doubt) {
    rule_out_finished(doubt);
    doubt_event* event = add_event(doubt, DOUBT_REJECTED);
    ++doubt->rejects;
    for (int which = 0; which < 2; ++which) {
        if (!takes(doubt, which)) continue;
        track_follow* follow = &doubt->branch[which];
        if (doubt->second_reject_track[which] == 0) doubt->second_reject_track[which] = follow->track;
        follow_rejected(follow);
        note_follow(event, which, follow);
    }
}

void doubt_retries(end_doubt* doubt) {
    rule_out_finished(doubt);
    doubt_event* event = add_event(doubt, DOUBT_RETRIES);
    for (int which = 0; which < 2; ++which) {
        if (!takes(doubt, which)) continue;
        event->track[which] = static_cast<std::uint8_t>(doubt->branch[which].track);
        follow_retries_exhausted(&doubt->branch[which]);
        note_follow(event, which, &doubt->branch[which]);
    }
}

void doubt_prompt(end_doubt* doubt) {
    if (!ends_tell(doubt)) return;
    const bool finished[2] = {follow_done(&doubt->branch[0]), follow_done(&doubt->branch[1])};
    for (int which = 0; which < 2; ++which)
        if (alive(doubt, which) && alive(doubt, 1 - which) && !finished[which] && finished[1 - which])
            doubt->ruled_out[which] = true;
}

bool doubt_complete(const end_doubt* doubt) {
    for (int which = 0; which < 2; ++which)
        if (alive(doubt, which) && !follow_done(&doubt->branch[which])) return false;
    return true;
}

bool doubt_decided(const end_doubt* doubt) { return alive(doubt, 0) != alive(doubt, 1); }

bool doubt_full(const end_doubt* doubt) { return doubt->events >= DOUBT_HOLD_MAX; }

doubt_branch doubt_choice(const end_doubt* doubt) {
    if (doubt_decided(doubt)) return alive(doubt, BRANCH_ENDED) ? BRANCH_ENDED : BRANCH_GOES_ON;
    return doubt->looks_retries ? BRANCH_ENDED : BRANCH_GOES_ON;
}

bool doubt_differing_tracks(const end_doubt* doubt, int* first, int* last) {
    *first = 0;
    *last = 0;
    // The rejected packet itself: under BRANCH_ENDED its track is over.
    if (doubt->branch[BRANCH_GOES_ON].track != doubt->branch[BRANCH_ENDED].track || doubt->events > 1) {
        *first = doubt->track;
        *last = doubt->track;
    }
    for (int i = 0; i < doubt->events; ++i) {
        const doubt_event* e = &doubt->event[i];
        if (e->kind != DOUBT_ACCEPTED || e->track[0] == e->track[1]) continue;
        for (int which = 0; which < 2; ++which) {
            const int track = e->track[which];
            if (track < 1 || track > doubt->branch[which].tracks) continue;
            if (*first == 0 || track < *first) *first = track;
            if (track > *last) *last = track;
        }
    }
    return *first != 0;
}
