#pragma once
#include <cstdint>

#include "link/io_result.h"
#include "link/port.h"

// The steps every command task shares: sync on the prompt, announce, send the
// command and check its echo, await "OK", report the outcome on the progress
// line. Each step prints its own failure message and returns false.

inline constexpr std::uint32_t REPLY_BUFFER_SIZE = 256;

// The one reply buffer of the program: sync text, echo, the two-letter reply
// and short length fields. After a failed command its first two bytes are the
// adapter's status code.
extern std::uint8_t reply_buffer[REPLY_BUFFER_SIZE];

// The opening every command task shares, into `buffer`:
// 1. sync on the prompt; when more than `capacity` bytes come before it (the
//    rest of an earlier task's stream), drain_until_prompt reads and drops
//    them up to the prompt, said once on standard error with the count; on
//    failure "Timeout synchronizing with device." or "Error synchronizing
//    with device." on standard error, nothing on standard output; after a
//    drain that ran out of budget, report_still_sending follows; an
//    interrupt prints "Interrupted." instead;
// 2. print "<label>... " without a newline and flush, so that the result
//    completes the same line while the task waits; a standard output that
//    can no longer be written ends the task here, before anything is sent
//    (flush_output);
// 3. send `line` and verify its echo; on failure "timed out." or "failed."
//    completes the progress line. A null `line` (the task's command did not
//    fit) fails here as a line too long for its echo does, before anything is
//    sent.
// On success `*start_tick` is the tick at the verified echo: the tasks' times
// cover the adapter's work, not the sync or the sending.
bool start_conversation(serial_port* port, std::uint8_t* buffer, std::uint32_t capacity,
                        const char* label, const char* line, std::int32_t* budget,
                        std::uint32_t* start_tick);

// "timed out." for IO_TIMED_OUT, "interrupted." for IO_INTERRUPTED, "failed."
// for anything else, as a line.
void report_transfer_failure(io_result result);

// read_ok into the reply buffer; "timed out.", "interrupted." or
// report_device_error on failure. Returns read_ok's result.
io_result await_reply_ok(serial_port* port, std::int32_t* budget);

// Whose data an adapter that goes on sending is most likely sending.
enum sending_what { SENDING_EARLIER_TASK, SENDING_THIS_TASK };

// One line on standard error: the adapter is still sending, and what to do.
void report_still_sending(sending_what what);

// For a payload task (the listing, the copy) whose payload ended early with
// `result`, once the progress line is complete: lets the adapter finish, so
// that it is ready for the next run. It reads and throws away the rest of
// the payload up to the adapter's prompt and asks for a fresh one
// (request_prompt). After an interrupt that runs within what is left of
// `budget`, and a further interrupt stops it at once; after a time-out, which
// spent the budget, within a budget of `timeout_seconds` again, which it
// states, and a first interrupt stops it. Every outcome is told on standard
// error; when the adapter did not finish, report_still_sending says so.
// Anything else: nothing.
void end_payload_early(serial_port* port, std::uint8_t* scratch, std::uint32_t capacity, io_result result,
                       std::int32_t* budget, int timeout_seconds);

// How letting the adapter finish ended (`drained`: the drain, then
// request_prompt), on standard error: ready for the next run, or stopped at
// once by a second interrupt, or still sending (report_still_sending).
void report_adapter_finish(io_result drained);

// "succeeded in %.2f seconds.\n" for the time since `start_tick`.
void report_success(std::uint32_t start_tick);

// Prints the message for the status code in the reply buffer's first two bytes.
void report_device_error();
