#pragma once
#include <cstdint>

#include "link/io_result.h"
#include "link/port.h"

// Blocking transfer primitives over one-call polls. Each read or write call
// that moves no byte lowers the caller's idle budget by one (about 1 ms); the
// primitive gives up once it is at or below zero. Bytes that arrive never give
// units back. Counts and capacities are unsigned 32-bit. Every primitive also
// ends with IO_INTERRUPTED, within one call, once an interrupt has arrived;
// those that finish what a first interrupt left (the drain, the rest of a
// line and its echo once the line has begun to go out, the rest of an exact
// read once it has begun) end so at a second.

// The idle budget for a timeout in seconds: one unit per millisecond, the
// seconds taken between 1 and TIMEOUT_MAX_SECONDS so the count fits.
std::int32_t idle_budget(int timeout_seconds);

// Reads exactly `count` bytes into `buffer`; IO_TOO_LARGE before any call when
// `count` exceeds `capacity`. It stops once `stopping_interrupts` interrupts
// have arrived (2 for a read that goes on after a first one), but once the
// first of the bytes has arrived only at a second: a stream of records read
// one by one stays aligned when it goes on, or is drained, after a first.
io_result read_exact(serial_port* port, std::uint8_t* buffer, std::uint32_t capacity,
                     std::uint32_t count, std::int32_t* budget, int stopping_interrupts = 1);

// Reads until the last four bytes received are the prompt "\r\n> ". Only the
// tail is compared; a prompt followed by more bytes in the same read does not
// count. A buffer that fills without the prompt ends the call at once with
// IO_TOO_LARGE: the adapter is sending more than a greeting, and
// drain_until_prompt takes over. `*received`, when given, is the count of
// bytes read, `capacity` when the buffer filled.
io_result read_until_prompt(serial_port* port, std::uint8_t* buffer, std::uint32_t capacity,
                            std::int32_t* budget, std::uint32_t* received = nullptr);

// Goes on after read_until_prompt filled `buffer` without the prompt: reads
// into it and throws away what arrives, keeping only the tail it compares
// with the prompt (a prompt may have begun in the full buffer), until a
// prompt ends what has arrived and the adapter then stays quiet for
// PROMPT_QUIET_POLLS polls, as discard_until_prompt. `*discarded` grows by
// every byte read here. Only empty polls cost budget, so a stream of any
// length drains while it keeps flowing. Nothing was sent yet: a first
// interrupt stops it.
io_result drain_until_prompt(serial_port* port, std::uint8_t* buffer, std::uint32_t capacity,
                             std::int32_t* budget, std::uint64_t* discarded);

// Reads and throws away whatever the adapter is still sending (the rest of a
// payload) until it shows its prompt and then stays quiet for
// PROMPT_QUIET_POLLS polls: four bytes of sector data can look like a prompt,
// but the adapter says nothing after a real one. `scratch` takes each read.
// IO_INTERRUPTED once `stopping_interrupts` interrupts have arrived: 2 when it
// runs after a first one, 1 after a time-out.
inline constexpr std::int32_t PROMPT_QUIET_POLLS = 50;
io_result discard_until_prompt(serial_port* port, std::uint8_t* scratch, std::uint32_t capacity,
                               std::int32_t* budget, int stopping_interrupts = 2);

// Sends an empty line (a lone CR), which an idle adapter answers with a fresh
// prompt: after discard_until_prompt took the prompt that ended the payload,
// this leaves one unread for the next run to sync on, as any run's end does.
// Unlike write_line it goes on after a first interrupt, not after a second.
io_result request_prompt(serial_port* port, std::int32_t* budget);

// Sends `line` (NUL-terminated, ending in "\r\n") without its final LF. An
// interrupt stops it before the first byte; once part of the line is out,
// only a second one does.
io_result write_line(serial_port* port, const char* line, std::int32_t* budget);

// write_line, then reads the echo, which must equal the whole line, "\r\n"
// included. A line longer than `capacity` is sent, then IO_TOO_LARGE. Once
// the line is out, the echo is read to its end after a first interrupt and
// stops only at a second: the next read of the task sees the first.
io_result send_command(serial_port* port, std::uint8_t* buffer, std::uint32_t capacity,
                       const char* line, std::int32_t* budget);

// Reads the two-byte reply: IO_OK for "OK", IO_FAILED for any other pair, which
// stays at the start of `buffer`.
io_result read_ok(serial_port* port, std::uint8_t* buffer, std::uint32_t capacity,
                  std::int32_t* budget);

// read_exact for a payload whose sender may end it early with its prompt: when
// the bytes received so far are exactly the prompt "\r\n> " and nothing more
// comes for PROMPT_QUIET_POLLS polls, the read ends with IO_OK and `*prompt`
// true (bytes that look like a prompt but are followed by more are data).
// Else as read_exact, with `*prompt` false.
io_result read_exact_or_prompt(serial_port* port, std::uint8_t* buffer, std::uint32_t capacity,
                               std::uint32_t count, std::int32_t* budget, bool* prompt,
                               int stopping_interrupts = 1);
