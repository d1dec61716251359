/*
 * Reads the payload by turns: a block of data straight to its place in the buffer, then the next
 * block's two-byte length through the shared reply buffer, until a length of 0.
 */
#include "tasks/chunks.h"

#include "link/frame.h"
#include "link/transfer.h"

namespace {

constexpr std::uint32_t LEADING_BYTES = 2;  // not preceded by a length
constexpr std::uint32_t LENGTH_BYTES = 2;

}  // namespace

io_result receive_chunks(serial_port* port, std::uint8_t* buffer, std::uint32_t capacity,
                         std::uint32_t* received, std::int32_t* budget, const chunk_watch* watch) {
    *received = 0;
    // The first pass reads the two leading bytes, which no length precedes.
    std::uint32_t chunk = LEADING_BYTES;
    for (;;) {
        // The room left is capacity minus what is already stored.
        io_result result = read_exact(port, buffer + *received, capacity - *received, chunk, budget);
        if (result != IO_OK) return result;
        *received += chunk;
        if (watch != nullptr) watch->seen(watch->context, *received);
        result = read_exact(port, reply_buffer, REPLY_BUFFER_SIZE, LENGTH_BYTES, budget);
        if (result != IO_OK) return result;
        // Little-endian: the bytes 0x00 0x01 give a chunk of 256.
        chunk = static_cast<std::uint32_t>(reply_buffer[0] | (reply_buffer[1] << 8));
        if (chunk == 0) return IO_OK;
    }
}
