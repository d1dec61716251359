#include "tasks/get_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/frame.h"
#include "link/protocol.h"
#include "link/transfer.h"
#include "system/file_output.h"
#include "system/terminal.h"
#include "tasks/byte_count.h"
#include "tasks/chunks.h"
#include "tasks/disk_file_name.h"
#include "tasks/status.h"

namespace {

constexpr std::uint32_t BLOCK_DATA_BYTES = 254;  // a disk block less its link

// The bytes received so far, for a person watching at a terminal; redrawn once
// per block's worth, so that one-byte chunks do not flood the terminal.
struct byte_display {
    std::FILE* out = nullptr;  // nullptr: standard error is no terminal
    int shown = 0;
    std::uint32_t drawn = 0;
};

void draw_bytes(void* context, std::uint32_t received) {
    auto* display = static_cast<byte_display*>(context);
    if (display->out == nullptr || received - display->drawn < BLOCK_DATA_BYTES) return;
    display->drawn = received;
    char count[COUNT_TEXT_SIZE];
    format_count(received, count);
    char text[LIVE_TEXT_MAX_CHARS + 1];
    const int length = std::snprintf(text, sizeof text, "%s bytes", count);
    draw_live_text(display->out, &display->shown, text, length);
}

void erase_bytes(byte_display* display) {
    if (display->out != nullptr && display->shown > 0) draw_live_text(display->out, &display->shown, "", 0);
}

// After a refusal: the drive's own account of it, on standard error.
void report_drive_status(serial_port* port, int drive) {
    std::int32_t budget = idle_budget(TIMEOUT_STATUS);
    std::uint8_t text[STATUS_TEXT_SIZE];
    if (read_drive_status(port, drive, &budget, text) != IO_OK) {
        std::fputs("The drive's status could not be read.\n", error_stream());
        return;
    }
    auto* line = reinterpret_cast<char*>(text);
    std::size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) line[--length] = '\0';
    std::fprintf(error_stream(), "%s\n", line);
}

// The new file holds what arrived, and stays beside the target as .part (or
// under its own name when a .part file is there already).
void keep_written(file_output* out, std::uint32_t count) {
    char kept[FILE_PATH_MAX];
    if (set_aside_partial_output(out, kept) != PARTIAL_BESIDE) return;
    char text[COUNT_TEXT_SIZE];
    format_count(count, text);
    std::fprintf(error_stream(), "Kept the %s bytes that arrived in %s; %s %s.\n", text, kept, out->name,
                 out->existed ? "is left as it was" : "was not made");
}

bool write_received(file_output* out, const std::uint8_t* bytes, std::uint32_t count) {
    if (std::fwrite(bytes, 1, count, out->file) == count && std::fflush(out->file) == 0) return true;
    out->error = errno;
    out->step = FILE_STEP_WRITE;
    return false;
}

// A read that ended early: what arrived is kept, never under the target's name.
void keep_what_arrived(file_output* out, const std::uint8_t* bytes, std::uint32_t count) {
    if (count == 0) {
        discard_file_output(out);
        return;
    }
    if (write_received(out, bytes, count)) {
        keep_written(out, count);
        return;
    }
    char text[COUNT_TEXT_SIZE];
    format_count(count, text);
    std::fprintf(error_stream(), "Unable to keep the %s bytes that arrived.\n", text);
    report_output_reason(out);
    discard_file_output(out);
}

void report_saved(const char* path, const char* disk_name, const std::uint8_t* bytes, std::uint32_t count) {
    char text[COUNT_TEXT_SIZE];
    format_count(count, text);
    const std::uint32_t blocks = (count + BLOCK_DATA_BYTES - 1) / BLOCK_DATA_BYTES;
    std::printf("Saved \"%s\": %s bytes (%u block%s)", path, text, static_cast<unsigned>(blocks),
                blocks == 1 ? "" : "s");
    // Only a program's first two bytes are an address.
    if (disk_name_type(disk_name) == DISK_FILE_PRG && count >= 2)
        std::printf(", load address $%04X", static_cast<unsigned>(bytes[0] | (bytes[1] << 8)));
    std::puts(".");
}

// From the "OK" on: the file's bytes, then the file saved or kept in part.
int receive_file(serial_port* port, file_output* out, const char* disk_name, std::uint32_t start,
                 std::int32_t* budget, int timeout_seconds) {
    static_assert(FILE_BUFFER_SIZE <= 1024 * 1024, "the buffer lives on the stack");
    std::uint8_t bytes[FILE_BUFFER_SIZE];
    std::uint32_t received = 0;
    byte_display display;
    if (stream_is_terminal(stderr)) display.out = stderr;
    const chunk_watch watch{draw_bytes, &display};
    const io_result result = receive_chunks(port, bytes, FILE_BUFFER_SIZE, &received, budget, &watch);
    erase_bytes(&display);
    if (result != IO_OK) {
        report_transfer_failure(result);
        keep_what_arrived(out, bytes, received);
        end_payload_early(port, reply_buffer, REPLY_BUFFER_SIZE, result, budget, timeout_seconds);
        return 0;
    }
    report_success(start);
    if (!write_received(out, bytes, received)) {
        std::fprintf(error_stream(), "Unable to save %s.\n", out->name);
        report_output_reason(out);
        discard_file_output(out);
        return 0;
    }
    if (!commit_file_output(out)) {
        // Written whole, only not moved into place: the read is kept.
        std::fprintf(error_stream(), "Unable to save %s.\n", out->name);
        report_output_reason(out);
        keep_written(out, received);
        return 0;
    }
    report_saved(out->name, disk_name, bytes, received);
    return 1;
}

}  // namespace

int get_file(serial_port* port, int drive, const char* disk_name, const char* host_path, int timeout_seconds) {
    file_output out;
    out.partial_beside_always = true;
    if (open_file_output(host_path, &out) != OUTPUT_READY) {
        report_output_refused(&out);
        return 0;
    }
    std::int32_t budget = idle_budget(timeout_seconds);
    char line[REPLY_BUFFER_SIZE + 1];
    const int length = std::snprintf(line, sizeof line, FORMAT_FILE_COMMAND, disk_name,
                                     static_cast<unsigned>(drive), LINE_TERMINATOR);
    // A line that cannot be composed whole is refused before anything is sent.
    const bool whole = length > 0 && static_cast<std::size_t>(length) < sizeof line;
    std::uint32_t start = 0;
    if (!start_conversation(port, reply_buffer, REPLY_BUFFER_SIZE, "Fetching file", whole ? line : nullptr,
                            &budget, &start)) {
        discard_file_output(&out);
        return 0;
    }
    const io_result reply = await_reply_ok(port, &budget);
    if (reply != IO_OK) {
        discard_file_output(&out);
        if (reply == IO_INTERRUPTED)
            end_payload_early(port, reply_buffer, REPLY_BUFFER_SIZE, reply, &budget, timeout_seconds);
        if (reply == IO_FAILED) report_drive_status(port, drive);
        return 0;
    }
    return receive_file(port, &out, disk_name, start, &budget, timeout_seconds);
}
