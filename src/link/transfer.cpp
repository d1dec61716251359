#include "link/transfer.h"

#include <cstring>

#include "link/protocol.h"
#include "system/interrupt.h"

std::int32_t idle_budget(int timeout_seconds) {
    if (timeout_seconds > TIMEOUT_MAX_SECONDS) timeout_seconds = TIMEOUT_MAX_SECONDS;
    if (timeout_seconds < 1) timeout_seconds = 1;
    return static_cast<std::int32_t>(timeout_seconds) * 1000;
}

namespace {

// What a primitive's completion test says after a poll that moved bytes.
enum poll_verdict { POLL_MORE, POLL_DONE_OK, POLL_DONE_FAILED };

// The read poll shared by every reading primitive: read what is still missing
// of `target` straight into place; only calls that move nothing cost budget.
// It stops once `stopping_interrupts` interrupts have arrived.
template <typename Complete>
io_result read_poll(serial_port* port, std::uint8_t* buffer, std::uint32_t target,
                    std::int32_t* budget, Complete complete, std::uint32_t* count = nullptr,
                    int stopping_interrupts = 1) {
    std::uint32_t received = 0;
    for (;;) {
        if (interrupt_count() >= stopping_interrupts) return IO_INTERRUPTED;
        const port_call call = port_read(port, buffer + received, target - received);
        received += call.moved;
        if (count != nullptr) *count = received;
        if (call.moved == 0) {
            --*budget;
            if (!call.ok) return IO_FAILED;
            if (*budget == 0) return IO_TIMED_OUT;
            continue;
        }
        if (!call.ok) return IO_FAILED;
        if (*budget == 0) return IO_TIMED_OUT;
        switch (complete(received)) {
        case POLL_DONE_OK: return IO_OK;
        case POLL_DONE_FAILED: return IO_FAILED;
        case POLL_MORE: break;
        }
    }
}

// Length on the wire: the line without its final LF.
std::uint32_t wire_length(const char* line) {
    const std::size_t length = std::strlen(line);
    return length == 0 ? 0 : static_cast<std::uint32_t>(length - 1);
}

}  // namespace

io_result read_exact(serial_port* port, std::uint8_t* buffer, std::uint32_t capacity,
                     std::uint32_t count, std::int32_t* budget) {
    if (count > capacity) return IO_TOO_LARGE;
    // Nothing to wait for: polling for zero bytes could only spend the budget
    // and then report a time-out for a transfer that is already complete.
    if (count == 0) return IO_OK;
    return read_poll(port, buffer, count, budget, [count](std::uint32_t received) {
        return received == count ? POLL_DONE_OK : POLL_MORE;
    });
}

io_result read_until_prompt(serial_port* port, std::uint8_t* buffer, std::uint32_t capacity,
                            std::int32_t* budget, std::uint32_t* received) {
    if (received != nullptr) *received = 0;
    return read_poll(
        port, buffer, capacity, budget,
        [buffer](std::uint32_t count) {
            // Only the tail counts: a prompt followed by more text is not the end.
            if (count >= PROMPT_LENGTH && std::memcmp(buffer + count - PROMPT_LENGTH, PROMPT, PROMPT_LENGTH) == 0)
                return POLL_DONE_OK;
            return POLL_MORE;
        },
        received);
}

io_result discard_until_prompt(serial_port* port, std::uint8_t* scratch, std::uint32_t capacity,
                               std::int32_t* budget) {
    // The last bytes received, across reads, newest last.
    std::uint8_t tail[PROMPT_LENGTH] = {};
    std::int32_t quiet = -1;  // empty polls since a prompt ended the data; -1: no prompt
    for (;;) {
        if (interrupt_count() > 1) return IO_INTERRUPTED;
        const port_call call = port_read(port, scratch, capacity);
        if (call.moved == 0) {
            --*budget;
            if (!call.ok) return IO_FAILED;
            if (quiet >= 0 && ++quiet >= PROMPT_QUIET_POLLS) return IO_OK;
            if (*budget <= 0) return IO_TIMED_OUT;
            continue;
        }
        if (!call.ok) return IO_FAILED;
        for (std::uint32_t i = 0; i < call.moved; ++i) {
            std::memmove(tail, tail + 1, PROMPT_LENGTH - 1);
            tail[PROMPT_LENGTH - 1] = scratch[i];
        }
        quiet = std::memcmp(tail, PROMPT, PROMPT_LENGTH) == 0 ? 0 : -1;
    }
}

io_result request_prompt(serial_port* port, std::int32_t* budget) {
    const std::uint8_t empty_line = '\r';
    for (;;) {
        if (interrupt_count() > 1) return IO_INTERRUPTED;
        const port_call call = port_write(port, &empty_line, 1);
        if (call.moved == 1) return call.ok ? IO_OK : IO_FAILED;
        --*budget;
        if (!call.ok) return IO_FAILED;
        if (*budget <= 0) return IO_TIMED_OUT;
    }
}

io_result write_line(serial_port* port, const char* line, std::int32_t* budget) {
    const std::uint32_t length = wire_length(line);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line);
    std::uint32_t sent = 0;
    do {
        // Once part of the line is out, only a second interrupt stops it: half
        // a command would leave the adapter waiting for the rest.
        if (interrupt_count() > (sent == 0 ? 0 : 1)) return IO_INTERRUPTED;
        const port_call call = port_write(port, bytes + sent, length - sent);
        sent += call.moved;
        if (call.moved == 0) --*budget;
        if (!call.ok) return IO_FAILED;
        if (*budget == 0) return IO_TIMED_OUT;
    } while (sent < length);
    return IO_OK;
}

io_result send_command(serial_port* port, std::uint8_t* buffer, std::uint32_t capacity,
                       const char* line, std::int32_t* budget) {
    const io_result written = write_line(port, line, budget);
    if (written != IO_OK) return written;
    const auto length = static_cast<std::uint32_t>(std::strlen(line));
    if (length > capacity) return IO_TOO_LARGE;
    // The line went out, so the adapter has started the task: a first
    // interrupt waits for the echo, which takes milliseconds, and the task's
    // next read then stops where it knows what the adapter still sends (a
    // payload task lets it finish). Stopping inside the echo would leave a
    // stream running that nobody drains.
    return read_poll(
        port, buffer, length, budget,
        [&](std::uint32_t received) {
            if (received < length) return POLL_MORE;
            return std::memcmp(buffer, line, length) == 0 ? POLL_DONE_OK : POLL_DONE_FAILED;
        },
        nullptr, 2);
}

io_result read_ok(serial_port* port, std::uint8_t* buffer, std::uint32_t capacity,
                  std::int32_t* budget) {
    if (capacity < 2) return IO_TOO_LARGE;
    return read_poll(port, buffer, 2, budget, [buffer](std::uint32_t received) {
        if (received < 2) return POLL_MORE;
        return std::memcmp(buffer, REPLY_OK, 2) == 0 ? POLL_DONE_OK : POLL_DONE_FAILED;
    });
}

io_result read_exact_or_prompt(serial_port* port, std::uint8_t* buffer, std::uint32_t capacity,
                               std::uint32_t count, std::int32_t* budget, bool* prompt) {
    *prompt = false;
    if (count > capacity) return IO_TOO_LARGE;
    if (count == 0) return IO_OK;
    std::uint32_t received = 0;
    std::int32_t quiet = 0;  // empty polls since the bytes received became a prompt
    for (;;) {
        if (interrupt_count() >= 1) return IO_INTERRUPTED;
        const port_call call = port_read(port, buffer + received, count - received);
        received += call.moved;
        if (call.moved == 0) {
            --*budget;
            if (!call.ok) return IO_FAILED;
            if (received == PROMPT_LENGTH && std::memcmp(buffer, PROMPT, PROMPT_LENGTH) == 0 &&
                ++quiet >= PROMPT_QUIET_POLLS) {
                *prompt = true;
                return IO_OK;
            }
            if (*budget <= 0) return IO_TIMED_OUT;
            continue;
        }
        quiet = 0;
        if (!call.ok) return IO_FAILED;
        if (received == count) return IO_OK;
        if (*budget <= 0) return IO_TIMED_OUT;
    }
}
