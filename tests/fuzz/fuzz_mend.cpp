// The mend of an image with its error table from a further pass over the
// disk. The input first describes the image: its first byte gives a count of
// runs (up to 63, bits 0-5) and, in bit 6, a disk of 40 tracks; then two bytes per run: the high nybble of the first times
// 8 sound sectors holding the disk's own data, then (low nybble + 1) sectors
// with the table code and the data the second byte picks; sectors past the
// last run are sound with the disk's own data. The rest of the input is the
// pass's packet stream (packet_stream.h), read into memory as a mend reads it
// and merged into the image.
//
// Always: a sector the table held as sound is never changed; a refused pass
// (another disk) leaves the image exactly as it was; a bad sector becomes
// sound only with the sound data of its own place, which a pass never brings
// from an unread sector (the pass's memory is filled with other bytes before
// it). Without rejected packets the stream places every sector, so the pass
// must be refused exactly when it read soundly a sector the table holds as
// sound with other data, and otherwise the image must come out as the rules
// of the merge say, sector by sector.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "d64/d64.h"
#include "d64/error_table.h"
#include "d64/mend.h"
#include "packet_stream.h"
#include "quiet_stderr.h"
#include "report/mend_report.h"
#include "stream/stream.h"

namespace {

using namespace packet_stream;

constexpr int DRIVE = 8;
constexpr int MAX_RUNS = 63;
constexpr std::uint8_t POISON = 0xE5;  // what the pass holds where nothing was read

// The table codes a run may carry: missing, spoiled, sound, the sound code of
// other tools, and other drive errors (missing too).
constexpr std::uint8_t RUN_CODES[8] = {0x02, 0x05, 0x01, 0x00, 0x03, 0x02, 0x05, 0x0F};

enum run_data { OWN, ZEROS, OWN_SPOILED, OTHER_DISK };

// The sectors of the disk the stream reads, soundly and spoiled, and of
// another disk, which differs from it in a sector's last byte.
struct disk_images {
    std::uint8_t own[D64_MAX_IMAGE_BYTES];
    std::uint8_t spoiled[D64_MAX_IMAGE_BYTES];
    std::uint8_t other[D64_MAX_IMAGE_BYTES];
};

struct mend_state {
    packet_set packets;
    disk_images disks;
    table_image image;
    table_image before;
    disk_pass pass;
    mend_merge merge;
    stream s;
};

mend_state* g = nullptr;

const std::uint8_t* sector_at(const std::uint8_t* image, int index) { return image + sector_offset(index); }

bool same_sector(const std::uint8_t* a, const std::uint8_t* b, int index) {
    return std::memcmp(sector_at(a, index), sector_at(b, index), D64_SECTOR_BYTES) == 0;
}

bool sound_code(std::uint8_t code) { return code == ERROR_CODE_GOOD || code == 0x00; }

void build_disks(disk_images* disks) {
    for (int track = 1; track <= D64_MAX_TRACKS; ++track) {
        for (int sector = 0; sector < sectors_on_track(track); ++sector) {
            const long at = sector_offset(sector_index(track, sector));
            const builder::sector_data own = builder::pattern(track, sector);
            const builder::sector_data spoiled = spoiled_pattern(track, sector);
            std::memcpy(disks->own + at, own.data(), D64_SECTOR_BYTES);
            std::memcpy(disks->spoiled + at, spoiled.data(), D64_SECTOR_BYTES);
            std::memcpy(disks->other + at, own.data(), D64_SECTOR_BYTES);
            disks->other[at + D64_SECTOR_BYTES - 1] ^= 0x80;
        }
    }
}

void set_sector(table_image* image, int index, std::uint8_t code, run_data data) {
    image->table[index] = code;
    std::uint8_t* at = image->data + sector_offset(index);
    switch (data) {
    case OWN: std::memcpy(at, sector_at(g->disks.own, index), D64_SECTOR_BYTES); break;
    case ZEROS: std::memset(at, 0, D64_SECTOR_BYTES); break;
    case OWN_SPOILED: std::memcpy(at, sector_at(g->disks.spoiled, index), D64_SECTOR_BYTES); break;
    case OTHER_DISK: std::memcpy(at, sector_at(g->disks.other, index), D64_SECTOR_BYTES); break;
    }
}

// The image the runs at the start of the input describe; returns the bytes
// they took.
std::size_t describe_image(const std::uint8_t* data, std::size_t size, table_image* image) {
    image->tracks = size > 0 && (data[0] & 0x40) != 0 ? D64_MAX_TRACKS : D64_TRACKS;
    std::memcpy(image->data, g->disks.own, D64_MAX_IMAGE_BYTES);
    std::memset(image->table, ERROR_CODE_GOOD, D64_MAX_SECTORS);
    if (size == 0) return 0;
    const int sectors = disk_sectors(image->tracks);
    std::size_t used = 1;
    const int runs = data[0] & MAX_RUNS;
    int index = 0;
    for (int run = 0; run < runs && used + 2 <= size; ++run, used += 2) {
        const std::uint8_t place = data[used];
        const std::uint8_t kind = data[used + 1];
        index += (place >> 4) * 8;
        const int length = (place & 0x0F) + 1;
        for (int i = 0; i < length && index < sectors; ++i, ++index)
            set_sector(image, index, RUN_CODES[kind & 7], static_cast<run_data>((kind >> 3) & 3));
    }
    return used;
}

// What the stream defines for the place of image index `index`.
received got_at(const stream& s, int index) {
    return s.got[track_of_index(index)][sector_of_index(index)];
}

// The rules of the merge, applied to one sector of a pass whose stream placed
// every sector; what the image then holds.
void expected_sector(const stream& s, int index, std::uint8_t* code, const std::uint8_t** data) {
    const std::uint8_t held = g->before.table[index];
    *code = held;
    *data = sector_at(g->before.data, index);
    if (sound_code(held)) return;
    const received got = got_at(s, index);
    if (got == SOUND) {
        *code = ERROR_CODE_GOOD;
        *data = sector_at(g->disks.own, index);
    } else if (got == SPOILED_ONLY && held != ERROR_CODE_DATA_CHECKSUM) {
        *code = ERROR_CODE_DATA_CHECKSUM;
        *data = sector_at(g->disks.spoiled, index);
    }
}

bool shows_other_disk(const stream& s) {
    for (int index = 0; index < disk_sectors(g->before.tracks); ++index)
        if (sound_code(g->before.table[index]) && got_at(s, index) == SOUND &&
            !same_sector(g->before.data, g->disks.own, index))
            return true;
    return false;
}

// A stream that placed every sector: the merge's whole outcome is known.
void check_placed_merge(const stream& s) {
    const mend_merge& merge = g->merge;
    if ((merge.other_disk >= 0) != shows_other_disk(s)) std::abort();
    if (merge.other_disk >= 0) return;
    int mended = 0, filled = 0, still_bad = 0;
    for (int index = 0; index < disk_sectors(g->before.tracks); ++index) {
        std::uint8_t code = 0;
        const std::uint8_t* data = nullptr;
        expected_sector(s, index, &code, &data);
        if (g->image.table[index] != code) std::abort();
        if (std::memcmp(sector_at(g->image.data, index), data, D64_SECTOR_BYTES) != 0) std::abort();
        if (code != g->before.table[index]) ++(code == ERROR_CODE_GOOD ? mended : filled);
        if (!sound_code(code)) ++still_bad;
    }
    if (merge.mended != mended || merge.filled != filled || merge.still_bad != still_bad) std::abort();
}

void check_merge(const stream& s) {
    const mend_merge& merge = g->merge;
    if (merge.other_disk >= 0) {
        if (merge.other_disk >= disk_sectors(g->before.tracks) || !sound_code(g->before.table[merge.other_disk])) std::abort();
        if (std::memcmp(&g->image, &g->before, sizeof(table_image)) != 0) std::abort();
    }
    for (int index = 0; index < disk_sectors(g->before.tracks); ++index) {
        const std::uint8_t held = g->before.table[index];
        const std::uint8_t now = g->image.table[index];
        const bool data_kept = same_sector(g->image.data, g->before.data, index);
        if (sound_code(held) && (now != held || !data_kept)) std::abort();
        if (!sound_code(held) && sound_code(now) && !same_sector(g->image.data, g->disks.own, index)) std::abort();
    }
    if (!s.guessing) check_placed_merge(s);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_quiet_stderr(argc, argv);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    g = new mend_state;
    build_packets(&g->packets);
    build_disks(&g->disks);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t used = describe_image(data, size, &g->image);
    std::memcpy(&g->before, &g->image, sizeof(table_image));
    describe_stream(g->packets, DRIVE, data + used, size - used, &g->s, g->image.tracks);
    script_stream(g->s, DRIVE);

    // The pass, read as the mend reads it: into memory.
    std::memset(g->pass.data, POISON, sizeof g->pass.data);
    serial_port port;
    port.os_handle = 3;
    progress_display display;  // no terminal: no display
    stream_target target;
    target.image = g->pass.data;
    target.damage = &g->pass.damage;
    target.tracks = g->image.tracks;
    stream_outcome outcome;
    read_stream_into_image(&port, DRIVE, 1, &display, &target, &outcome);
    if (outcome.result == STREAM_NOT_STARTED) std::abort();  // the prompt and echo were good

    merge_pass(&g->image, &g->pass, &g->merge);
    check_merge(g->s);
    if (g->merge.other_disk < 0) print_mend_report(stdout, "image.d64", &g->image, &g->merge);
    return 0;
}
