// The disk copy against a packet stream the input describes: for each track
// in turn, one input byte per packet says what the adapter sends next (the
// next sector, that sector with a bad check byte, an invalid sector code or
// data the disk spoiled under its old checksum, the last sector again, or the
// retries-exhausted packet). A few byte values pick rarer packets: the
// retries-exhausted packet with bits of its marks flipped on the way (so that
// it fails its check byte and its track's end is lost), and a rejected packet
// that shows the last-sector mark in the middle of its track. The packets are
// built in the encode direction by the unit tests' packet builder and reach
// copy_disk through the scripted fake port after a good prompt and echo;
// after the last track the adapter sends its prompt, and when the input ends
// before that, it falls silent.
//
// Without rejected packets the stream defines every track end, so every
// sector stored must then be the one sent for its place (a spoiled read never
// over a sound one), the record must call each sector what it got, the copy
// must succeed exactly when all 35 tracks ended, and a finished image carries
// the error table exactly when a sector is missing or spoiled. With rejected
// packets the host may have to guess a track's end; then every sector stored
// away from its true place must lie on a track the record flags as guessed
// or uncertain. Always: a sector holding spoiled data is recorded spoiled,
// and one recorded spoiled holds spoiled data. A packet whose sector code is
// invalid is accepted, stores nothing and still ends its track when it
// carries the mark.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diskcopy/copy.h"
#include "diskcopy/d64.h"
#include "diskcopy/error_table.h"
#include "diskcopy/packet.h"
#include "fake_port.h"
#include "link/protocol.h"
#include "packet_builder.h"
#include "quiet_stderr.h"

namespace {

constexpr int DRIVE = 8;

std::FILE* g_image = nullptr;

enum packet_kind { NEXT, BAD_CHECK, BAD_CODE, SPOILED, REPEAT, RETRIES, GARBLED_RETRIES, MARKED_REJECT };

// The bits of raw byte 321 a garbled retries-exhausted packet has flipped.
std::uint8_t garbled_bits(std::uint8_t b) {
    static constexpr std::uint8_t flips[6] = {0x01, 0x02, 0x04, 0x08, 0x03, 0x0C};
    return flips[b - 0xE0];
}

packet_kind kind_of(std::uint8_t b) {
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
    std::string bytes;
    received got[D64_TRACKS + 1][D64_MAX_SECTORS_PER_TRACK] = {};
    bool guessing = false;  // a packet was rejected: track ends may be guessed
    int tracks_ended = 0;
};

// What the disk spoiled: byte 128 changed, in valid code, under the checksum
// of the sound data.
constexpr int SPOILED_BYTE = 128;

builder::sector_data spoiled_pattern(int track, int sector) {
    builder::sector_data data = builder::pattern(track, sector);
    data[SPOILED_BYTE] ^= 0xFF;
    return data;
}

// Every packet a stream can hold, built once: bit by bit the builder is far
// slower than the code under test. A sector's packet carries the mark when it
// is its track's last, as it always is in these streams.
struct packet_set {
    builder::raw_packet good[D64_TRACKS + 1][D64_MAX_SECTORS_PER_TRACK];
    builder::raw_packet bad_code[D64_TRACKS + 1][D64_MAX_SECTORS_PER_TRACK];
    builder::raw_packet unmarked[D64_TRACKS + 1][D64_MAX_SECTORS_PER_TRACK];  // repeats
    builder::raw_packet spoiled[D64_TRACKS + 1][D64_MAX_SECTORS_PER_TRACK];
    builder::raw_packet retries;
};

packet_set* g_packets = nullptr;

void build_packets(packet_set* set) {
    for (int track = 1; track <= D64_TRACKS; ++track) {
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

void put_packet(stream* out, const builder::raw_packet& packet, bool bad_check, std::uint8_t marks_flip = 0) {
    const std::size_t at = out->bytes.size();
    out->bytes.append(reinterpret_cast<const char*>(packet.data()), packet.size());
    if (bad_check) out->bytes[at + PACKET_CHECK] ^= 0x41;  // never the accepted bit-3 deviation
    out->bytes[at + PACKET_MARKS] = static_cast<char>(out->bytes[at + PACKET_MARKS] ^ marks_flip);
}

// One track; false when the input ran out first.
bool put_track(stream* out, int track, const std::uint8_t** data, const std::uint8_t* end) {
    const int count = builder::track_sectors(track);
    int next = 0;
    int previous = -1;
    while (*data < end) {
        const std::uint8_t byte = *(*data)++;
        const packet_kind kind = kind_of(byte);
        if (kind == RETRIES || kind == GARBLED_RETRIES) {
            // Garbled, the packet no longer reads as retries exhausted and
            // fails its check byte: the host may have to find the lost end.
            put_packet(out, g_packets->retries, false, kind == GARBLED_RETRIES ? garbled_bits(byte) : 0);
            if (kind == GARBLED_RETRIES) out->guessing = true;
            ++out->tracks_ended;
            return true;
        }
        if (kind == MARKED_REJECT) {
            // A sector of the track whose mark bit flipped on the way: the
            // check byte fails beyond the accepted deviation.
            if (next + 1 >= count) continue;
            const int sector = next++;
            put_packet(out, g_packets->unmarked[track][sector], true, 0x08);
            out->guessing = true;
            previous = sector;
            continue;
        }
        if (kind == REPEAT) {
            if (previous < 0) continue;
            // Unmarked: the track's end is still to come.
            put_packet(out, g_packets->unmarked[track][previous], false);
            out->got[track][previous] = SOUND;
            continue;
        }
        const int sector = next++;
        const builder::raw_packet& packet = kind == BAD_CODE  ? g_packets->bad_code[track][sector]
                                            : kind == SPOILED ? g_packets->spoiled[track][sector]
                                                              : g_packets->good[track][sector];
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

bool holds(const std::uint8_t* at, const builder::sector_data& data) {
    return std::memcmp(at, data.data(), D64_SECTOR_BYTES) == 0;
}

// Whether the place of `sector` holds the spoiled data of that sector number
// on any track: misplacement keeps the number.
bool holds_spoiled_data(const std::uint8_t* at, int sector) {
    for (int track = 1; track <= D64_TRACKS; ++track)
        if (sector < builder::track_sectors(track) && holds(at, spoiled_pattern(track, sector))) return true;
    return false;
}

void check_image(const stream& s, int result, const copy_damage& damage) {
    if (std::fflush(g_image) != 0 || std::fseek(g_image, 0, SEEK_END) != 0) std::abort();
    const long size = std::ftell(g_image);
    const bool table = result == 1 && error_table_needed(&damage);
    if (result == 1 && size != (table ? D64_TABLE_IMAGE_BYTES : D64_IMAGE_BYTES)) std::abort();
    if (result == 0 && (size < 0 || size > D64_IMAGE_BYTES || size % D64_SECTOR_BYTES != 0)) std::abort();
    if (!s.guessing && result != (s.tracks_ended == D64_TRACKS ? 1 : 0)) std::abort();
    static std::uint8_t image[D64_TABLE_IMAGE_BYTES];
    std::memset(image, 0, sizeof image);
    std::rewind(g_image);
    if (std::fread(image, 1, static_cast<std::size_t>(size), g_image) != static_cast<std::size_t>(size))
        std::abort();
    if (table) {
        std::uint8_t codes[D64_SECTORS];
        build_error_table(&damage, codes);
        if (std::memcmp(image + D64_IMAGE_BYTES, codes, sizeof codes) != 0) std::abort();
    }
    const builder::sector_data zeros{};
    for (int track = 1; track <= D64_TRACKS; ++track) {
        for (int sector = 0; sector < builder::track_sectors(track); ++sector) {
            const std::uint8_t* at = image + builder::image_offset(track, sector);
            const sector_condition condition = damage.sectors[sector_index(track, sector)];
            // Spoiled data are never passed off as sound, nor sound as spoiled.
            const bool plain = holds(at, builder::pattern(track, sector)) || holds(at, zeros);
            if ((condition == SECTOR_SPOILED) != (!plain && holds_spoiled_data(at, sector))) std::abort();
            if (s.guessing) {
                const bool in_place = holds(at, builder::pattern(track, sector)) ||
                                      holds(at, spoiled_pattern(track, sector)) || holds(at, zeros);
                if (!in_place && !damage.end_guessed[track - 1] && !damage.uncertain[track - 1]) std::abort();
                continue;
            }
            const received got = s.got[track][sector];
            const builder::sector_data wanted = got == SOUND          ? builder::pattern(track, sector)
                                                : got == SPOILED_ONLY ? spoiled_pattern(track, sector)
                                                                      : zeros;
            if (!holds(at, wanted)) std::abort();
            const bool stored = condition == SECTOR_STORED || condition == SECTOR_SPOILED;
            if (stored != (got != NOTHING)) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_quiet_stderr(argc, argv);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    g_image = std::tmpfile();
    if (g_image == nullptr) std::abort();
    g_packets = new packet_set;
    build_packets(g_packets);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static stream s;
    s = stream{};
    char line[32];
    std::snprintf(line, sizeof line, FORMAT_COPY_COMMAND, static_cast<unsigned>(DRIVE), LINE_TERMINATOR);
    s.bytes = line;  // the echo; the packets follow at once
    const std::uint8_t* end = data + size;
    int track = 1;
    while (track <= D64_TRACKS && put_track(&s, track, &data, end)) ++track;
    const bool whole = track > D64_TRACKS;

    fake_reset();
    fake_read_bytes(PROMPT);  // its own read call: the host sends its line after it
    // The echo, then a packet per read step: one step for the whole stream
    // would make the fake port's bookkeeping the slowest part of a run.
    const std::size_t echo = std::strlen(line);
    fake_read_bytes(s.bytes.substr(0, echo));
    for (std::size_t at = echo; at < s.bytes.size(); at += PACKET_SIZE)
        fake_read_bytes(s.bytes.substr(at, PACKET_SIZE));
    if (whole) fake_read_bytes(PROMPT);
    if (std::fflush(g_image) != 0 || ftruncate(fileno(g_image), 0) != 0) std::abort();
    std::rewind(g_image);

    serial_port port;
    port.os_handle = 3;
    progress_display display;  // no terminal: no display
    static copy_damage damage;
    const int result = copy_disk(&port, DRIVE, g_image, 1, &display, &damage);
    if (result != 0 && result != 1) std::abort();
    check_image(s, result, damage);
    return 0;
}
