/*
 * Carries out the steps that every command task shares over the adapter's link. start_conversation
 * syncs on the prompt, draining a stale stream first, then announces the task and sends the
 * command. await_reply_ok and report_device_error read and explain the adapter's reply through the
 * shared reply_buffer. end_payload_early and report_adapter_finish let the adapter finish a
 * payload that was cut short. Progress and result lines go to standard output; sync and drain
 * messages go to standard error.
 */
#include "link/frame.h"

#include <cstdio>
#include <cstring>

#include "link/protocol.h"
#include "link/transfer.h"
#include "system/terminal.h"
#include "system/tick.h"

// report_device_error reads its first two bytes, so a failed read_ok must have filled it before
// that call.
std::uint8_t reply_buffer[REPLY_BUFFER_SIZE];

namespace {

// More arrived than a greeting: the rest of an earlier task's stream, which
// nobody else will read, so the adapter could never finish it. Said once, as
// one line that the count completes.
io_result drain_stale_stream(serial_port* port, std::uint8_t* buffer, std::uint32_t capacity,
                             std::int32_t* budget) {
    std::fputs("The adapter is still sending the rest of an earlier task: discarding it up to its prompt... ",
               error_stream());
    // Starts at `capacity`, the size that the sync read overran; drain_until_prompt gets it by
    // pointer, and the printed total is whatever it holds afterwards.
    std::uint64_t discarded = capacity;
    const io_result result = drain_until_prompt(port, buffer, capacity, budget, &discarded);
    std::fprintf(error_stream(), "%llu bytes discarded.\n", static_cast<unsigned long long>(discarded));
    return result;
}

bool sync_with_adapter(serial_port* port, std::uint8_t* buffer, std::uint32_t capacity,
                       std::int32_t* budget) {
    io_result result = read_until_prompt(port, buffer, capacity, budget);
    // Remembered so that a later time-out is put down to the stale stream, not to a silent
    // adapter.
    const bool drained = result == IO_TOO_LARGE;
    if (drained) result = drain_stale_stream(port, buffer, capacity, budget);
    if (result == IO_OK) return true;
    // An interrupt gets its own line instead of the synchronizing error.
    if (result == IO_INTERRUPTED) {
        std::fputs("Interrupted.\n", error_stream());
        return false;
    }
    std::fputs(result == IO_TIMED_OUT ? "Timeout synchronizing with device.\n"
                                      : "Error synchronizing with device.\n",
               error_stream());
    // The stream outlasted the budget: the adapter was busy sending.
    if (result == IO_TIMED_OUT && drained) report_still_sending(SENDING_EARLIER_TASK);
    return false;
}

// False when standard output is gone: nothing was sent yet, so the task
// ends before the adapter has anything to finish.
bool announce_task(const char* label) {
    std::printf("%s... ", label);
    return flush_output();
}

}  // namespace

void report_transfer_failure(io_result result) {
    std::puts(result == IO_TIMED_OUT ? "timed out." : result == IO_INTERRUPTED ? "interrupted." : "failed.");
}

void report_still_sending(sending_what what) {
    std::fputs(what == SENDING_EARLIER_TASK
                   ? "Data kept coming without a prompt: the adapter was most likely still sending the rest "
                     "of an earlier task. Wait until it has finished and run again; if it never stops, "
                     "unplug the adapter and plug it in again (README: Troubleshooting).\n"
                   : "The adapter may still have the rest of this task to send. Give it time to finish "
                     "before the next run; if that run cannot synchronize, unplug the adapter and plug it "
                     "in again (README: Troubleshooting).\n",
               error_stream());
}

void end_payload_early(serial_port* port, std::uint8_t* scratch, std::uint32_t capacity, io_result result,
                       std::int32_t* budget, int timeout_seconds) {
    // Only these two results are followed by a drain; any other returns with nothing printed.
    if (result != IO_INTERRUPTED && result != IO_TIMED_OUT) return;
    // After a time-out the task's budget is spent: the adapter gets as much
    // silence again, and no interrupt has come yet, so a first one stops it.
    std::int32_t finish_budget = idle_budget(timeout_seconds);
    // After Ctrl-C one interrupt has already come, so a second one stops the drain; after a
    // time-out the spent budget is replaced by a fresh one and a single interrupt suffices.
    int stopping_interrupts = 2;
    if (result == IO_TIMED_OUT) {
        budget = &finish_budget;
        stopping_interrupts = 1;
        std::fprintf(error_stream(),
                     "Letting the adapter finish sending, within the same idle budget again (-t %d; Ctrl-C "
                     "to stop at once).\n",
                     timeout_seconds);
    } else {
        std::fputs("Interrupted: letting the adapter finish sending (Ctrl-C again to stop at once).\n",
                   error_stream());
    }
    // request_prompt runs only after a complete drain, on the same budget, and its result is the
    // one reported.
    io_result drained = discard_until_prompt(port, scratch, capacity, budget, stopping_interrupts);
    if (drained == IO_OK) drained = request_prompt(port, budget);
    report_adapter_finish(drained);
}

void report_adapter_finish(io_result drained) {
    if (drained == IO_OK) {
        std::fputs("The adapter has finished and is ready for the next run.\n", error_stream());
        return;
    }
    if (drained == IO_INTERRUPTED) std::fputs("Stopped at once.\n", error_stream());
    report_still_sending(SENDING_THIS_TASK);
}

bool start_conversation(serial_port* port, std::uint8_t* buffer, std::uint32_t capacity,
                        const char* label, const char* line, std::int32_t* budget,
                        std::uint32_t* start_tick) {
    if (!sync_with_adapter(port, buffer, capacity, budget)) return false;
    if (!announce_task(label)) return false;
    // A null line becomes IO_TOO_LARGE, so it prints "failed." through report_transfer_failure
    // without anything being sent.
    const io_result result =
        line == nullptr ? IO_TOO_LARGE : send_command(port, buffer, capacity, line, budget);
    if (result != IO_OK) {
        report_transfer_failure(result);
        return false;
    }
    *start_tick = tick_ms();
    return true;
}

io_result await_reply_ok(serial_port* port, std::int32_t* budget) {
    const io_result result = read_ok(port, reply_buffer, REPLY_BUFFER_SIZE, budget);
    if (result == IO_OK) return result;
    // Time-outs and interrupts are named as such; any other failure is taken as a status reply and
    // looked up in reply_buffer.
    if (result == IO_TIMED_OUT || result == IO_INTERRUPTED)
        report_transfer_failure(result);
    else
        report_device_error();
    return result;
}

void report_success(std::uint32_t start_tick) {
    std::printf("succeeded in %.2f seconds.\n", tick_seconds(start_tick, tick_ms()));
}

void report_device_error() {
    struct code_message {
        const char* code;
        const char* message;
    };
    // Only these four codes have messages; any other first two bytes print "failed.".
    static constexpr code_message messages[] = {
        {"NF", "file not found."},
        {"NP", "device not present."},
        {"FM", "missing filename."},
        {"ID", "illegal device number."},
    };
    for (const code_message& entry : messages) {
        // Exactly two bytes are compared, so the reply needs no terminating NUL.
        if (std::memcmp(reply_buffer, entry.code, 2) == 0) {
            std::puts(entry.message);
            return;
        }
    }
    std::puts("failed.");
}
