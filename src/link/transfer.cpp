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

// What a primitive makes of a poll: go on, or done with a result.
enum poll_verdict { POLL_MORE, POLL_DONE_OK, POLL_DONE_FAILED };

// The one poll loop of every primitive. Before each call it stops once
// `*stopping_interrupts` interrupts have arrived (a primitive may raise the
// count as it goes). `call` makes one port call and returns it; a call that
// moves nothing costs one unit of budget, and a failed call ends the loop
// and marks the port (`call_failed`).
// `judge(moved)` is asked after every call: after one that moved bytes it is
// the completion test, after an empty one it may end a wait by its silence.
// The budget is tested after an empty call's verdict and before a moving
// call's, always as `<= 0`: a budget spent elsewhere never slips past it.
template <typename Call, typename Judge>
io_result poll_loop(serial_port* port, std::int32_t* budget, const int* stopping_interrupts, Call call,
                    Judge judge) {
    for (;;) {
        if (interrupt_count() >= *stopping_interrupts) return IO_INTERRUPTED;
        const port_call made = call();
        if (made.moved == 0) --*budget;
        if (!made.ok) {
            port->call_failed = true;
            return IO_FAILED;
        }
        poll_verdict verdict = POLL_MORE;
        if (made.moved == 0) verdict = judge(0u);
        if (verdict == POLL_MORE && *budget <= 0) return IO_TIMED_OUT;
        if (made.moved != 0) verdict = judge(made.moved);
        if (verdict == POLL_DONE_OK) return IO_OK;
        if (verdict == POLL_DONE_FAILED) return IO_FAILED;
    }
}

// Reads what is still missing of `target` straight into place; `done` is the
// completion test on the count received so far.
template <typename Done>
io_result read_poll(serial_port* port, std::uint8_t* buffer, std::uint32_t target, std::int32_t* budget,
                    Done done, std::uint32_t* count = nullptr, int stopping_interrupts = 1) {
    std::uint32_t received = 0;
    if (count != nullptr) *count = 0;
    return poll_loop(
        port, budget, &stopping_interrupts,
        [&] {
            const port_call made = port_read(port, buffer + received, target - received);
            received += made.moved;
            if (count != nullptr) *count = received;
            return made;
        },
        [&](std::uint32_t moved) { return moved == 0 ? POLL_MORE : done(received); });
}

bool ends_with_prompt(const std::uint8_t* bytes, std::uint32_t count) {
    return count >= PROMPT_LENGTH && std::memcmp(bytes + count - PROMPT_LENGTH, PROMPT, PROMPT_LENGTH) == 0;
}

// Reads and throws away what arrives until a prompt ends it and the adapter
// then stays quiet. The first `held` bytes of `scratch` arrived before: a
// prompt may have begun among them.
io_result drain(serial_port* port, std::uint8_t* scratch, std::uint32_t capacity, std::uint32_t held,
                std::int32_t* budget, int stopping_interrupts, std::uint64_t* discarded) {
    // The last bytes received, across reads, newest last.
    std::uint8_t tail[PROMPT_LENGTH] = {};
    std::uint32_t tail_count = 0;
    auto keep = [&](const std::uint8_t* bytes, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) {
            std::memmove(tail, tail + 1, PROMPT_LENGTH - 1);
            tail[PROMPT_LENGTH - 1] = bytes[i];
        }
        tail_count = tail_count + count > PROMPT_LENGTH ? PROMPT_LENGTH : tail_count + count;
    };
    keep(scratch, held);
    std::int32_t quiet = -1;  // empty polls since a prompt ended the data; -1: no prompt
    return poll_loop(
        port, budget, &stopping_interrupts,
        [&] {
            const port_call made = port_read(port, scratch, capacity);
            keep(scratch, made.moved);
            if (discarded != nullptr) *discarded += made.moved;
            return made;
        },
        [&](std::uint32_t moved) {
            if (moved != 0) {
                quiet = ends_with_prompt(tail, tail_count) ? 0 : -1;
                return POLL_MORE;
            }
            return quiet >= 0 && ++quiet >= PROMPT_QUIET_POLLS ? POLL_DONE_OK : POLL_MORE;
        });
}

// Length on the wire: the line without its final LF.
std::uint32_t wire_length(const char* line) {
    const std::size_t length = std::strlen(line);
    return length == 0 ? 0 : static_cast<std::uint32_t>(length - 1);
}

// One read of a fixed-size record into `buffer`, for poll_loop: what came is
// counted in `received`. A record cut in two would shift every later one:
// once it has begun, only a further interrupt stops it.
auto record_read(serial_port* port, std::uint8_t* buffer, std::uint32_t count, std::uint32_t* received,
                 int* stopping_interrupts) {
    return [=] {
        const port_call made = port_read(port, buffer + *received, count - *received);
        *received += made.moved;
        if (*received != 0 && *stopping_interrupts < 2) *stopping_interrupts = 2;
        return made;
    };
}

}  // namespace

io_result read_exact(serial_port* port, std::uint8_t* buffer, std::uint32_t capacity,
                     std::uint32_t count, std::int32_t* budget, int stopping_interrupts) {
    if (count > capacity) return IO_TOO_LARGE;
    // Nothing to wait for: polling for zero bytes could only spend the budget
    // and then report a time-out for a transfer that is already complete.
    if (count == 0) return IO_OK;
    std::uint32_t received = 0;
    return poll_loop(port, budget, &stopping_interrupts,
                     record_read(port, buffer, count, &received, &stopping_interrupts),
                     [&](std::uint32_t moved) { return moved != 0 && received == count ? POLL_DONE_OK : POLL_MORE; });
}

io_result read_until_prompt(serial_port* port, std::uint8_t* buffer, std::uint32_t capacity,
                            std::int32_t* budget, std::uint32_t* received) {
    bool full = false;
    const io_result result = read_poll(
        port, buffer, capacity, budget,
        [&](std::uint32_t so_far) {
            // Only the tail counts: a prompt followed by more text is not the end.
            if (ends_with_prompt(buffer, so_far)) return POLL_DONE_OK;
            full = so_far == capacity;
            return full ? POLL_DONE_FAILED : POLL_MORE;
        },
        received);
    return full ? IO_TOO_LARGE : result;
}

io_result drain_until_prompt(serial_port* port, std::uint8_t* buffer, std::uint32_t capacity,
                             std::int32_t* budget, std::uint64_t* discarded) {
    return drain(port, buffer, capacity, capacity, budget, 1, discarded);
}

io_result discard_until_prompt(serial_port* port, std::uint8_t* scratch, std::uint32_t capacity,
                               std::int32_t* budget, int stopping_interrupts) {
    return drain(port, scratch, capacity, 0, budget, stopping_interrupts, nullptr);
}

io_result request_prompt(serial_port* port, std::int32_t* budget) {
    const std::uint8_t empty_line = '\r';
    const int stopping_interrupts = 2;
    return poll_loop(
        port, budget, &stopping_interrupts, [&] { return port_write(port, &empty_line, 1); },
        [](std::uint32_t moved) { return moved == 1 ? POLL_DONE_OK : POLL_MORE; });
}

io_result write_line(serial_port* port, const char* line, std::int32_t* budget) {
    const std::uint32_t length = wire_length(line);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line);
    std::uint32_t sent = 0;
    // Once part of the line is out, only a second interrupt stops it: half a
    // command would leave the adapter waiting for the rest.
    int stopping_interrupts = 1;
    return poll_loop(
        port, budget, &stopping_interrupts,
        [&] {
            const port_call made = port_write(port, bytes + sent, length - sent);
            sent += made.moved;
            if (sent != 0) stopping_interrupts = 2;
            return made;
        },
        [&](std::uint32_t) { return sent == length ? POLL_DONE_OK : POLL_MORE; });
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
                               std::uint32_t count, std::int32_t* budget, bool* prompt, int stopping_interrupts) {
    *prompt = false;
    if (count > capacity) return IO_TOO_LARGE;
    if (count == 0) return IO_OK;
    std::uint32_t received = 0;
    std::int32_t quiet = 0;  // empty polls since the bytes received became a prompt
    return poll_loop(
        port, budget, &stopping_interrupts, record_read(port, buffer, count, &received, &stopping_interrupts),
        [&](std::uint32_t moved) {
            if (moved != 0) {
                quiet = 0;
                return received == count ? POLL_DONE_OK : POLL_MORE;
            }
            if (received != PROMPT_LENGTH || std::memcmp(buffer, PROMPT, PROMPT_LENGTH) != 0) return POLL_MORE;
            if (++quiet < PROMPT_QUIET_POLLS) return POLL_MORE;
            *prompt = true;
            return POLL_DONE_OK;
        });
}
