/*
 * Asks the drive for its status text: a command from FORMAT_STATUS_COMMAND, an "OK" reply, then
 * one length byte and that many bytes of text. query_status runs this inside the printed task
 * frame and prints the text. read_drive_status runs the same exchange silently, for a task that
 * has just been refused and wants the drive's account.
 */
#include "tasks/status.h"

#include <cstdint>
#include <cstdio>

#include "link/frame.h"
#include "link/protocol.h"
#include "link/transfer.h"
#include "system/tick.h"

namespace {

// The length byte, then the text: n is at most 255, so the terminator always
// fits after it.
io_result read_status_text(serial_port* port, std::uint8_t* text, std::int32_t* budget) {
    // The length byte lands in reply_buffer, overwriting whatever reply code was there.
    io_result result = read_exact(port, reply_buffer, REPLY_BUFFER_SIZE, 1, budget);
    if (result != IO_OK) return result;
    const std::uint32_t length = reply_buffer[0];
    result = read_exact(port, text, STATUS_TEXT_SIZE, length, budget);
    // length is at most 255, so index 255 is the last of the 256 bytes; a length of 0 leaves an
    // empty string.
    if (result == IO_OK) text[length] = 0;
    return result;
}

void compose_status_line(char* line, int drive) {
    std::snprintf(line, COMMAND_LINE_SIZE, FORMAT_STATUS_COMMAND, static_cast<unsigned>(drive), LINE_TERMINATOR);
}

}  // namespace

int query_status(serial_port* port, int drive, int timeout_seconds) {
    std::int32_t budget = idle_budget(timeout_seconds);
    char line[COMMAND_LINE_SIZE];
    compose_status_line(line, drive);
    std::uint32_t start = 0;
    if (!start_conversation(port, reply_buffer, REPLY_BUFFER_SIZE, "Fetching drive status", line,
                            &budget, &start))
        return 0;
    if (await_reply_ok(port, &budget) != IO_OK) return 0;
    std::uint8_t text[STATUS_TEXT_SIZE];
    const io_result result = read_status_text(port, text, &budget);
    if (result != IO_OK) {
        report_transfer_failure(result);
        return 0;
    }
    report_success(start);

    // An empty line sets the text apart from the result line.
    std::putchar('\n');
    // The text as the drive sent it, up to its first 0 byte.
    std::puts(reinterpret_cast<const char*>(text));
    return 1;
}

io_result read_drive_status(serial_port* port, int drive, std::int32_t* budget, std::uint8_t* text) {
    // The adapter must show its prompt again before it takes the new command.
    io_result result = read_until_prompt(port, reply_buffer, REPLY_BUFFER_SIZE, budget);
    if (result != IO_OK) return result;
    char line[COMMAND_LINE_SIZE];
    compose_status_line(line, drive);
    result = send_command(port, reply_buffer, REPLY_BUFFER_SIZE, line, budget);
    if (result == IO_OK) result = read_ok(port, reply_buffer, REPLY_BUFFER_SIZE, budget);
    if (result == IO_OK) result = read_status_text(port, text, budget);
    return result;
}
