// The disk copy against a packet stream the input describes (packet_stream.h):
// the stream's packets reach warp_copy_disk_recorded through the scripted fake
// port.
//
// Without rejected packets the stream defines every track end, so every
// sector stored must then be the one sent for its place (a spoiled read never
// over a sound one), the record must call each sector what it got, the copy
// must succeed exactly when every track ended, and a finished image carries
// the error table exactly when a sector is missing or spoiled. An input that
// begins with 0xFF asks for 40 tracks; the copy may then keep a 35-track
// image only when nothing at all but a give-up came for tracks 36-40, and
// must when that was so without a rejected packet anywhere. With rejected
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

#include "d64/d64.h"
#include "d64/error_table.h"
#include "fake_port.h"
#include "gcr/packet.h"
#include "link/protocol.h"
#include "packet_builder.h"
#include "packet_stream.h"
#include "quiet_stderr.h"
#include "tasks/copy.h"

namespace {

constexpr int DRIVE = 8;

std::FILE* g_image = nullptr;

using namespace packet_stream;

packet_set* g_packets = nullptr;

bool holds(const std::uint8_t* at, const builder::sector_data& data) {
    return std::memcmp(at, data.data(), D64_SECTOR_BYTES) == 0;
}

// Whether the place of `sector` holds the spoiled data of that sector number
// on any track: misplacement keeps the number.
bool holds_spoiled_data(const std::uint8_t* at, int sector) {
    for (int track = 1; track <= D64_MAX_TRACKS; ++track)
        if (sector < builder::track_sectors(track) && holds(at, spoiled_pattern(track, sector))) return true;
    return false;
}

// Whether tracks 36-40 of a 40-track stream held nothing but clean give-ups.
bool nothing_past_35(const stream& s) {
    for (int track = D64_TRACKS + 1; track <= D64_MAX_TRACKS; ++track)
        if (s.touched[track]) return false;
    return true;
}

// The disk's shape the copy settled on: the stream's own, or 35 tracks for
// a 40-track stream whose tracks 36-40 held nothing.
int check_shape(const stream& s, int result, const copy_damage& damage) {
    const int shape = damage.tracks;
    if (shape != s.tracks && !(s.tracks == D64_MAX_TRACKS && shape == D64_TRACKS)) std::abort();
    if (shape != s.tracks && (result != 1 || !nothing_past_35(s))) std::abort();
    const bool must_shrink = s.tracks == D64_MAX_TRACKS && result == 1 && !s.guessing && nothing_past_35(s);
    if (must_shrink && shape != D64_TRACKS) std::abort();
    return shape;
}

void check_image(const stream& s, int result, const copy_damage& damage) {
    if (std::fflush(g_image) != 0 || std::fseek(g_image, 0, SEEK_END) != 0) std::abort();
    const long size = std::ftell(g_image);
    const int shape = check_shape(s, result, damage);
    const bool table = result == 1 && any_sector_bad(&damage);
    if (result == 1 && size != (table ? disk_table_image_bytes(shape) : disk_image_bytes(shape))) std::abort();
    if (result == 0 && (size < 0 || size > disk_image_bytes(shape) || size % D64_SECTOR_BYTES != 0)) std::abort();
    if (!s.guessing && result != (s.tracks_ended == s.tracks ? 1 : 0)) std::abort();
    static std::uint8_t image[D64_MAX_IMAGE_BYTES + D64_MAX_SECTORS];
    std::memset(image, 0, sizeof image);
    std::rewind(g_image);
    if (std::fread(image, 1, static_cast<std::size_t>(size), g_image) != static_cast<std::size_t>(size))
        std::abort();
    if (table) {
        std::uint8_t codes[D64_MAX_SECTORS];
        build_error_table(&damage, codes);
        const std::size_t count = static_cast<std::size_t>(disk_sectors(shape));
        if (std::memcmp(image + disk_image_bytes(shape), codes, count) != 0) std::abort();
    }
    const builder::sector_data zeros{};
    for (int track = 1; track <= shape; ++track) {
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
    const bool forty = size > 0 && data[0] == 0xFF;
    const int tracks = forty ? D64_MAX_TRACKS : D64_TRACKS;
    if (forty) {
        ++data;
        --size;
    }
    describe_stream(*g_packets, DRIVE, data, size, &s, tracks);
    script_stream(s, DRIVE);
    if (std::fflush(g_image) != 0 || ftruncate(fileno(g_image), 0) != 0) std::abort();
    std::rewind(g_image);

    serial_port port;
    port.os_handle = 3;
    progress_display display;  // no terminal: no display
    static copy_damage damage;
    const int result = warp_copy_disk_recorded(&port, DRIVE, g_image, 1, &display, &damage, tracks);
    if (result != 0 && result != 1) std::abort();
    check_image(s, result, damage);
    return 0;
}
