/*
 * Decodes a packet's sector data and sector number, and stores sectors either in a D64 file or in
 * an image held in memory. Both store paths go through locate_sector first, so a refused sector is
 * never written. The outcome carries the decoded sector number either way. report_store_status
 * turns a status into its error messages.
 */
#include "d64/d64.h"

#include <cstring>

#include "gcr/gcr.h"
#include "gcr/packet.h"
#include "system/terminal.h"

void decode_sector_data(const std::uint8_t* packet, std::uint8_t* sector) {
    // 64 groups: each takes 5 packet bytes and yields 4 sector bytes, covering bytes 0-319 of the
    // packet.
    for (std::uint32_t k = 0; k < D64_SECTOR_BYTES / GCR_GROUP_DATA; ++k)
        gcr_decode_group(packet + k * GCR_GROUP_BYTES, sector + k * GCR_GROUP_DATA);
}

int packet_sector_number(const std::uint8_t* packet) {
    const std::uint8_t code = packet[PACKET_SECTOR_CODE];
    // The low five bits index the decode table and bit 5 adds 16, so a table value of 3 with bit 5
    // set gives sector 19.
    return gcr_decode_table[code & 0x1Fu] + ((code & 0x20u) ? 16 : 0);
}

store_outcome locate_sector(const std::uint8_t* packet, int track) {
    store_outcome outcome{STORE_OK, packet_sector_number(packet)};
    // Tested before the track's range, so an invalid code is reported as a bad code rather than as
    // out of range. On track 18, which has 19 sectors, sector 18 is accepted and sector 19 is out
    // of range.
    if (outcome.sector > 254)
        outcome.status = STORE_BAD_CODE;
    else if (outcome.sector >= sectors_on_track(track))
        outcome.status = STORE_OUT_OF_RANGE;
    return outcome;
}

store_outcome place_sector(const std::uint8_t* packet, const std::uint8_t* data, int track, std::FILE* file) {
    store_outcome outcome = locate_sector(packet, track);
    if (outcome.status != STORE_OK) return outcome;
    // For example, track 18 sector 0 is image index 357, which starts at byte 91392.
    const long offset = sector_offset(sector_index(track, outcome.sector));
    // fseek first writes out what stdio still holds; when that fails the
    // error indicator is set and the fault is the data's, not the position's.
    if (std::fseek(file, offset, SEEK_SET) != 0) {
        outcome.status = std::ferror(file) ? STORE_WRITE_FAILED : STORE_SEEK_FAILED;
        return outcome;
    }
    if (std::fwrite(data, D64_SECTOR_BYTES, 1, file) != 1) outcome.status = STORE_WRITE_FAILED;
    return outcome;
}

store_outcome place_sector_in_image(const std::uint8_t* packet, const std::uint8_t* data, int track,
                                    std::uint8_t* image) {
    const store_outcome outcome = locate_sector(packet, track);
    if (outcome.status == STORE_OK)
        std::memcpy(image + sector_offset(sector_index(track, outcome.sector)), data, D64_SECTOR_BYTES);
    return outcome;
}

void report_store_status(store_status status) {
    switch (status) {
    case STORE_OK: break;
    // A bad code prints its own line and then the out-of-range line as well.
    case STORE_BAD_CODE:
        std::fputs("ERROR: illegal GCR value for sector\n", error_stream());
        std::fputs("ERROR: illegal value for sector on current track\n", error_stream());
        break;
    case STORE_OUT_OF_RANGE:
        std::fputs("ERROR: illegal value for sector on current track\n", error_stream());
        break;
    case STORE_SEEK_FAILED: std::fputs("ERROR: could not seek to offset\n", error_stream()); break;
    case STORE_WRITE_FAILED: std::fputs("ERROR: could not save to file\n", error_stream()); break;
    }
}
