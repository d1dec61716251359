#include "tasks/copy.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "d64/d64.h"
#include "d64/damage.h"
#include "d64/error_table.h"
#include "link/frame.h"
#include "report/damage_report.h"
#include "stream/stream.h"
#include "system/file_reason.h"
#include "system/terminal.h"
#include "system/tick.h"

namespace {

// The bytes of the image up to the end of the last sector that arrived: what
// a copy that stopped leaves, so that its file ends where the disk's data do.
long stored_length(const copy_damage* damage) {
    for (int index = disk_sectors(damage->tracks) - 1; index >= 0; --index)
        if (sector_arrived(damage->sectors[index])) return sector_offset(index + 1);
    return 0;
}

// Writes the first `length` bytes of the image to the file, and with
// `table` the error table after them; false when the file refused any.
// Sectors that never arrived read as zero bytes, as the image was made.
bool finish_image(std::FILE* file, const std::uint8_t* image, long length, const copy_damage* damage, bool table) {
    const std::size_t count = static_cast<std::size_t>(length);
    if (count > 0 && std::fwrite(image, 1, count, file) != count) return false;
    if (table && !append_error_table(file, damage)) return false;
    return std::fflush(file) == 0 && !std::ferror(file);
}

// Sectors neither stored soundly nor spoiled: what a clean copy would have.
int count_missing(const copy_damage* damage) {
    int missing = 0;
    for (int index = 0; index < disk_sectors(damage->tracks); ++index)
        if (!sector_arrived(damage->sectors[index])) ++missing;
    return missing;
}

// Tracks 36-40 of a disk formatted with 35 tracks hold nothing, and the
// adapter gives up on each at once. When all five went that way the disk has
// 35 tracks: the copy is a 35-track one, clean when tracks 1-35 are.
bool disk_has_35_tracks(const copy_damage* damage, const stream_outcome* outcome) {
    if (damage->tracks != D64_MAX_TRACKS) return false;
    for (int track = D64_TRACKS + 1; track <= D64_MAX_TRACKS; ++track)
        if (((outcome->empty_give_ups >> (track - 1)) & 1u) == 0) return false;
    return true;
}

// A copy that stopped part-way, after the failure on the progress line: once
// any packet came, the report of what the image holds so far. `refused`:
// the image file refused data.
void report_failed_copy(const std::uint8_t* image, const copy_damage* damage, const stream_outcome* outcome,
                        bool refused) {
    if (outcome->packets == 0) return;
    // The report tells what was read; the file may hold only part of it.
    if (refused)
        std::fputs("The image file refused data: sectors shown as stored may be missing from it.\n", stderr);
    report_copy_damage(error_stream(), image, damage);
}

// The stream of `tracks` tracks is read into `image` (room for them, zeroed),
// which is written to `file` once it is over: whole on success, up to its
// last sector read when the stream broke.
int copy_stream_to_file(serial_port* port, int drive, std::uint8_t* image, std::FILE* file, int timeout_seconds,
                        int tracks, progress_display* display, copy_damage* damage) {
    stream_target target;
    target.image = image;
    target.damage = damage;
    target.tracks = tracks;
    stream_outcome outcome;
    read_stream_into_image(port, drive, timeout_seconds, display, &target, &outcome);
    if (outcome.result == STREAM_BROKEN) {
        const bool refused = !finish_image(file, image, stored_length(damage), damage, false);
        report_failed_copy(image, damage, &outcome, refused);
    }
    if (outcome.result != STREAM_COMPLETE) return 0;

    const bool only_35 = disk_has_35_tracks(damage, &outcome);
    if (only_35) damage->tracks = D64_TRACKS;
    // A disk with errors keeps them in the image, for the tools it goes to.
    const bool table = any_sector_bad(damage);
    if (!finish_image(file, image, disk_image_bytes(damage->tracks), damage, table)) {
        const int error = errno;
        report_store_status(STORE_WRITE_FAILED);
        print_file_reason(error_stream(), error, FILE_STEP_WRITE);
        report_transfer_failure(IO_FAILED);
        report_failed_copy(image, damage, &outcome, true);
        return 0;
    }
    std::printf("succeeded in %.2f seconds.\n\n", tick_seconds(outcome.start_tick, outcome.end_tick));
    std::fflush(stdout);
    if (only_35)
        std::fputs("Tracks 36-40 hold no sectors: the drive gave up on each of them at once. The disk has 35 "
                   "tracks, and the image holds those 35.\n",
                   stderr);
    const int missing = count_missing(damage);
    if (missing > 0) std::fprintf(stderr, "WARNING: %d sectors missing from image\n", missing);
    report_copy_damage(error_stream(), image, damage);
    if (table)
        std::fprintf(stderr,
                     "An error table was added to the image (%ld bytes in all): one byte per sector, "
                     "0x%02X sound, 0x%02X missing, 0x%02X spoiled.\n",
                     disk_table_image_bytes(damage->tracks), ERROR_CODE_GOOD, ERROR_CODE_NOT_FOUND, ERROR_CODE_DATA_CHECKSUM);
    return 1;
}

}  // namespace

int warp_copy_disk_recorded(serial_port* port, int drive, std::FILE* file, int timeout_seconds,
                            progress_display* display, copy_damage* damage, int tracks) {
    // The image is too large for the stack of every platform; room for 40
    // tracks whatever was asked, so that no track count can overrun it.
    std::uint8_t* image = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(D64_MAX_IMAGE_BYTES), 1));
    if (image == nullptr) {
        std::fputs("Not enough memory for the disk image.\n", stderr);
        return 0;
    }
    const int result = copy_stream_to_file(port, drive, image, file, timeout_seconds, tracks, display, damage);
    std::free(image);
    return result;
}

int warp_copy_disk(serial_port* port, int drive, std::FILE* file, int timeout_seconds, int tracks) {
    progress_display display;
    if (stream_is_terminal(stderr)) display.out = stderr;
    copy_damage damage{};
    return warp_copy_disk_recorded(port, drive, file, timeout_seconds, &display, &damage, tracks);
}
