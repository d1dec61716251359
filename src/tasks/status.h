#pragma once
#include <cstdint>

#include "link/io_result.h"
#include "link/port.h"

// Room for a status text: a length byte counts at most 255, and its
// terminating 0 follows.
inline constexpr std::uint32_t STATUS_TEXT_SIZE = 256;

// The -s task: asks the adapter for the drive's status string (its error
// channel) and prints it below the result line. `timeout_seconds` becomes the
// task's idle budget. Returns 1 when the text was received and printed, else 0.
int query_status(serial_port* port, int drive, int timeout_seconds);

// The same conversation without a word on any stream, for a task that asks
// the drive why it failed: sync, "de", the reply, then the text into `text`
// (STATUS_TEXT_SIZE bytes), NUL-terminated. After a reply other than "OK" the
// code is in the reply buffer.
io_result read_drive_status(serial_port* port, int drive, std::int32_t* budget, std::uint8_t* text);
