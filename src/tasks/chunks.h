#pragma once
#include <cstdint>

#include "link/io_result.h"
#include "link/port.h"

// The payload of the adapter's "dd" command, a file as it lies on the disk:
// its first two bytes (a program's load address), then chunks each preceded
// by its 16-bit little-endian length, up to a length of 0. The chunk
// boundaries carry no meaning.

// Told the count stored so far after each chunk, for a progress display.
struct chunk_watch {
    void (*seen)(void* context, std::uint32_t received);
    void* context;
};

// Reads the payload into `buffer`, each chunk straight to its place; a chunk
// larger than the room left is refused (IO_TOO_LARGE) before any of it is
// read. `*received` counts the bytes of the whole chunks stored, also when the
// stream ends early. The chunk lengths pass through the reply buffer. `watch`
// may be null.
io_result receive_chunks(serial_port* port, std::uint8_t* buffer, std::uint32_t capacity,
                         std::uint32_t* received, std::int32_t* budget, const chunk_watch* watch = nullptr);
