#pragma once
// A disk's packet stream as fuzz input describes it, for the targets that
// read a whole stream: for each track in turn, one input byte per packet says
// what the adapter sends next (the next sector, that sector with a bad check
// byte, an invalid sector code or data the disk spoiled under its old
// checksum, the last sector again, or the retries-exhausted packet). A few
// byte values pick rarer packets: the retries-exhausted packet with bits of
// its marks flipped on the way (so that it fails its check byte and its
// track's end is lost), and a rejected packet that shows the last-sector mark
// in the middle of its track. The packets are built in the encode direction
// by the unit tests' packet builder and reach the host through the scripted
// fake port after a good prompt and echo; after the last track the adapter
// sends its prompt, and when the input ends before that, it falls silent. A
// stream of a 40-track disk has tracks 36-40 too.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "d64/d64.h"
#include "fake_port.h"
#include "gcr/packet.h"
#include "link/protocol.h"
#include "packet_builder.h"

namespace packet_stream {

enum packet_kind { NEXT, BAD_CHECK, BAD_CODE, SPOILED, REPEAT, RETRIES, GARBLED_RETRIES, MARKED_REJECT };

// The bits of raw byte 321 a garbled retries-exhausted packet has flipped.
inline std::uint8_t garbled_bits(std::uint8_t b) {
    static constexpr std::uint8_t flips[6] = {0x01, 0x02, 0x04, 0x08, 0x03, 0x0C};
    return flips[b - 0xE0];
}

inline packet_kind kind_of(std::uint8_t b) {
    if (b >= 0xE0 && b <= 0xE5) return GARBLED_RETRIES;
    if (b == 0x9B || b == 0x9F) return MARKED_REJECT;
    switch (b >> 5) {
    case 3: return SPOILED;
    case 4: return BAD_CHECK;
    case 5: return BAD_CODE;
    case 6: return REPEAT;
    case 7: return RETRIES;
    default: return NEXT;  // the common case: three in eight byte values
    }
}

// What the host received for a place, as far as the stream defines it.
enum received { NOTHING, SPOILED_ONLY, SOUND };

struct stream {
    int tracks = D64_TRACKS;  // asked for and sent
    std::string bytes;
    received got[D64_MAX_TRACKS + 1][D64_MAX_SECTORS_PER_TRACK] = {};
    bool touched[D64_MAX_TRACKS + 1] = {};  // a packet other than a clean give-up came for the track
    bool guessing = false;  // a packet was rejected: track ends may be guessed
    int tracks_ended = 0;
    bool whole = false;     // every track was sent: the adapter's prompt follows
};

// What the disk spoiled: byte 128 changed, in valid code, under the checksum
// of the sound data.
inline constexpr int SPOILED_BYTE = 128;

inline builder::sector_data spoiled_pattern(int track, int sector) {
    builder::sector_data data = builder::pattern(track, sector);
    data[SPOILED_BYTE] ^= 0xFF;
    return data;
}

// Every packet a stream can hold, built once: bit by bit the builder is far
// slower than the code under test. A sector's packet carries the mark when it
// is its track's last, as it always is in these streams.
struct packet_set {
    builder::raw_packet good[D64_MAX_TRACKS + 1][D64_MAX_SECTORS_PER_TRACK];
    builder::raw_packet bad_code[D64_MAX_TRACKS + 1][D64_MAX_SECTORS_PER_TRACK];
    builder::raw_packet unmarked[D64_MAX_TRACKS + 1][D64_MAX_SECTORS_PER_TRACK];  // repeats
    builder::raw_packet spoiled[D64_MAX_TRACKS + 1][D64_MAX_SECTORS_PER_TRACK];
    builder::raw_packet retries;
};

inline void build_packets(packet_set* set) {
    for (int track = 1; track <= D64_MAX_TRACKS; ++track) {
        for (int sector = 0; sector < builder::track_sectors(track); ++sector) {
            builder::packet_spec spec;
            spec.data = builder::pattern(track, sector);
            spec.sector = sector;
            set->unmarked[track][sector] = builder::build_packet(spec);
            spec.last = sector == builder::track_sectors(track) - 1;
            set->good[track][sector] = builder::build_packet(spec);
            spec.sector_code_override = 0x00;  // no nybble's code
            set->bad_code[track][sector] = builder::build_packet(spec);
            spec.sector_code_override = -1;
            std::uint8_t checksum = 0;
            for (std::uint8_t b : spec.data) checksum ^= b;
            spec.data = spoiled_pattern(track, sector);
            std::array<std::uint8_t, 323> restored = builder::restored_bytes(spec);
            builder::set_block_code(restored, 512, builder::nybble_code[checksum >> 4]);
            builder::set_block_code(restored, 513, builder::nybble_code[checksum & 15]);
            set->spoiled[track][sector] = builder::raw_from_restored(restored);
        }
    }
    builder::packet_spec retries;
    retries.retries_exhausted = true;
    set->retries = builder::build_packet(retries);
}

inline void put_packet(stream* out, const builder::raw_packet& packet, bool bad_check,
                       std::uint8_t marks_flip = 0) {
    const std::size_t at = out->bytes.size();
    out->bytes.append(reinterpret_cast<const char*>(packet.data()), packet.size());
    if (bad_check) out->bytes[at + PACKET_CHECK] ^= 0x41;  // never the accepted bit-3 deviation
    out->bytes[at + PACKET_MARKS] = static_cast<char>(out->bytes[at + PACKET_MARKS] ^ marks_flip);
}

// The packets of one track; false when the input ran out first.
// `clean_give_up`: the track ended at a retries-exhausted packet that came
// through whole.
inline bool put_track_packets(const packet_set& packets, stream* out, int track, const std::uint8_t** data,
                              const std::uint8_t* end, bool* clean_give_up) {
    const int count = builder::track_sectors(track);
    int next = 0;
    int previous = -1;
    while (*data < end) {
        const std::uint8_t byte = *(*data)++;
        const packet_kind kind = kind_of(byte);
        if (kind == RETRIES || kind == GARBLED_RETRIES) {
            // Garbled, the packet no longer reads as retries exhausted and
            // fails its check byte: the host may have to find the lost end.
            put_packet(out, packets.retries, false, kind == GARBLED_RETRIES ? garbled_bits(byte) : 0);
            if (kind == GARBLED_RETRIES) out->guessing = true;
            *clean_give_up = kind == RETRIES;
            ++out->tracks_ended;
            return true;
        }
        if (kind == MARKED_REJECT) {
            // A sector of the track whose mark bit flipped on the way: the
            // check byte fails beyond the accepted deviation.
            if (next + 1 >= count) continue;
            const int sector = next++;
            put_packet(out, packets.unmarked[track][sector], true, 0x08);
            out->guessing = true;
            previous = sector;
            continue;
        }
        if (kind == REPEAT) {
            if (previous < 0) continue;
            // Unmarked: the track's end is still to come.
            put_packet(out, packets.unmarked[track][previous], false);
            out->got[track][previous] = SOUND;
            continue;
        }
        const int sector = next++;
        const builder::raw_packet& packet = kind == BAD_CODE  ? packets.bad_code[track][sector]
                                            : kind == SPOILED ? packets.spoiled[track][sector]
                                                              : packets.good[track][sector];
        put_packet(out, packet, kind == BAD_CHECK);
        // A refused sector code still carries the mark; a rejected packet
        // loses it, and the host may have to guess where the track ends.
        if (kind == BAD_CHECK) out->guessing = true;
        if (kind == NEXT) out->got[track][sector] = SOUND;
        if (kind == SPOILED && out->got[track][sector] == NOTHING) out->got[track][sector] = SPOILED_ONLY;
        previous = sector;
        if (next == count) {
            ++out->tracks_ended;
            return true;
        }
    }
    return false;
}

// One track, as put_track_packets; the host got something of it unless
// the only packet was a clean give-up.
inline bool put_track(const packet_set& packets, stream* out, int track, const std::uint8_t** data,
                      const std::uint8_t* end) {
    const std::size_t start = out->bytes.size();
    bool clean_give_up = false;
    const bool ended = put_track_packets(packets, out, track, data, end, &clean_give_up);
    out->touched[track] = out->bytes.size() - start > (clean_give_up ? std::size_t{PACKET_SIZE} : 0);
    return ended;
}

// The command line a copy of `tracks` tracks from `drive` sends.
inline std::string copy_line(int drive, int tracks) {
    char line[32];
    std::snprintf(line, sizeof line, tracks == D64_MAX_TRACKS ? FORMAT_COPY_40_COMMAND : FORMAT_COPY_COMMAND,
                  static_cast<unsigned>(drive), LINE_TERMINATOR);
    return line;
}

// The stream the input bytes describe, for a copy of `tracks` tracks from
// `drive`: the echo of its command line, then the packets.
inline void describe_stream(const packet_set& packets, int drive, const std::uint8_t* data, std::size_t size,
                            stream* out, int tracks = D64_TRACKS) {
    *out = stream{};
    out->tracks = tracks;
    out->bytes = copy_line(drive, tracks);  // the echo; the packets follow at once
    const std::uint8_t* end = data + size;
    int track = 1;
    while (track <= tracks && put_track(packets, out, track, &data, end)) ++track;
    out->whole = track > tracks;
}

// Scripts the fake port to send the prompt, then the stream: the echo, then a
// packet per read step (one step for the whole stream would make the fake
// port's bookkeeping the slowest part of a run).
inline void script_stream(const stream& s, int drive) {
    fake_reset();
    fake_read_bytes(PROMPT);  // its own read call: the host sends its line after it
    const std::size_t echo = copy_line(drive, s.tracks).size();
    fake_read_bytes(s.bytes.substr(0, echo));
    for (std::size_t at = echo; at < s.bytes.size(); at += PACKET_SIZE)
        fake_read_bytes(s.bytes.substr(at, PACKET_SIZE));
    if (s.whole) fake_read_bytes(PROMPT);
}

}  // namespace packet_stream
