// Ctrl-C against the scripted fake port: the primitives stop within a call,
// the drain reads the rest of a payload up to the adapter's prompt, a further
// interrupt stops it at once, and the listing and the copy end cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "fake_port.h"
#include "gcr/packet.h"
#include "link/protocol.h"
#include "link/transfer.h"
#include "system/interrupt.h"
#include "tasks/copy.h"
#include "tasks/directory.h"
#include "tasks/simple_task.h"

namespace {

using script = std::function<void()>;

const std::string PROMPT_TEXT = "\r\n> ";

class Interrupts : public ::testing::Test {
protected:
    void SetUp() override {
        fake_reset();
        interrupt_watch();
    }
    serial_port port{};
    std::uint8_t scratch[64]{};
};

// ---- The primitives stop once an interrupt has arrived.

TEST_F(Interrupts, ReadsStopWithinOneCall) {
    fake_read_bytes("ab");
    fake_read_interrupt();
    fake_read_bytes("cd");
    std::int32_t budget = 100;
    EXPECT_EQ(read_until_prompt(&port, scratch, sizeof scratch, &budget), IO_INTERRUPTED);
    EXPECT_EQ(fake_unread(), 2u) << "read on after the interrupt";
    EXPECT_EQ(read_exact(&port, scratch, sizeof scratch, 2, &budget), IO_INTERRUPTED);
    EXPECT_EQ(fake_unread(), 2u);
}

// An exact read that has begun is finished, so a stream of packets stays
// aligned for whatever reads on after a first interrupt; a second stops it.
TEST_F(Interrupts, ExactReadBegunIsFinished) {
    fake_read_bytes("ab");
    fake_read_interrupt();
    fake_read_bytes("cdef");
    std::int32_t budget = 100;
    EXPECT_EQ(read_exact(&port, scratch, sizeof scratch, 4, &budget), IO_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(scratch), 4), "abcd");
    EXPECT_EQ(read_exact(&port, scratch, sizeof scratch, 2, &budget), IO_INTERRUPTED);
    EXPECT_EQ(read_exact(&port, scratch, sizeof scratch, 2, &budget, 2), IO_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(scratch), 2), "ef");

    fake_reset();
    interrupt_watch();
    fake_read_bytes("ab");
    fake_read_interrupt();
    fake_read_interrupt();
    fake_read_bytes("cd");
    EXPECT_EQ(read_exact(&port, scratch, sizeof scratch, 4, &budget), IO_INTERRUPTED);
    EXPECT_EQ(fake_unread(), 2u);
}

TEST_F(Interrupts, NothingIsWrittenAfterAnInterrupt) {
    fake_read_interrupt();
    std::int32_t budget = 100;
    EXPECT_EQ(read_exact(&port, scratch, sizeof scratch, 1, &budget), IO_INTERRUPTED);
    EXPECT_EQ(write_line(&port, "de 0x8\r\n", &budget), IO_INTERRUPTED);
    EXPECT_EQ(fake_written(), "");
}

// A line cut by an interrupt after its first bytes went out is finished, so
// the adapter is never left with half a command; only a second interrupt
// stops it there.
TEST_F(Interrupts, LineBegunIsFinished) {
    fake_write_interrupt(3);
    std::int32_t budget = 100;
    EXPECT_EQ(write_line(&port, "dd \"$\" 0x8\r\n", &budget), IO_OK);
    EXPECT_EQ(fake_written(), "dd \"$\" 0x8\r");

    fake_reset();
    interrupt_watch();
    fake_write_interrupt(3);
    fake_write_interrupt(2);
    EXPECT_EQ(write_line(&port, "dd \"$\" 0x8\r\n", &budget), IO_INTERRUPTED);
    EXPECT_EQ(fake_written(), "dd \"$");
}

// ---- The drain.

struct drain_case {
    const char* name;
    script reads;
    std::int32_t budget;
    io_result expected;
    std::size_t left_unread;  // script bytes the drain must not have read
};

void PrintTo(const drain_case& c, std::ostream* os) { *os << c.name; }

class Drain : public Interrupts, public ::testing::WithParamInterface<drain_case> {};

TEST_P(Drain, ReadsUpToTheQuietPrompt) {
    const drain_case& c = GetParam();
    // The drain runs after a first interrupt; only a further one stops it.
    fake_read_interrupt();
    std::int32_t budget = 100;
    ASSERT_EQ(read_exact(&port, scratch, sizeof scratch, 1, &budget), IO_INTERRUPTED);
    c.reads();
    budget = c.budget;
    EXPECT_EQ(discard_until_prompt(&port, scratch, sizeof scratch, &budget), c.expected);
    EXPECT_EQ(fake_unread(), c.left_unread);
}

const std::string PACKETS(1000, '\x55');

INSTANTIATE_TEST_SUITE_P(
    Cases, Drain,
    ::testing::Values(
        drain_case{"payload_then_prompt", [] { fake_read_bytes(PACKETS + PROMPT_TEXT); }, 200, IO_OK, 0},
        drain_case{"prompt_split_across_reads",
                   [] {
                       fake_read_bytes(PACKETS + "\r\n");
                       fake_read_empty(3);
                       fake_read_bytes("> ");
                   },
                   200, IO_OK, 0},
        // Four bytes of data that look like the prompt, with more data soon
        // after: not the end.
        drain_case{"prompt_inside_the_data",
                   [] {
                       fake_read_bytes(PACKETS + PROMPT_TEXT);
                       fake_read_empty(PROMPT_QUIET_POLLS - 1);
                       fake_read_bytes(PACKETS + PROMPT_TEXT);
                       fake_read_empty(PROMPT_QUIET_POLLS);
                       fake_read_bytes("after the quiet prompt");
                   },
                   500, IO_OK, 22},
        drain_case{"no_prompt_spends_the_budget", [] { fake_read_bytes(PACKETS); }, 30, IO_TIMED_OUT, 0},
        drain_case{"prompt_without_quiet_budget", [] { fake_read_bytes(PACKETS + PROMPT_TEXT); }, 10,
                   IO_TIMED_OUT, 0},
        drain_case{"port_fails", [] { fake_read_bytes(PACKETS); fake_read_fail("x"); }, 200, IO_FAILED, 0},
        drain_case{"second_interrupt_stops_at_once",
                   [] {
                       fake_read_bytes(PACKETS);
                       fake_read_interrupt();
                       fake_read_bytes(PACKETS + PROMPT_TEXT);
                   },
                   200, IO_INTERRUPTED, PACKETS.size() + PROMPT_TEXT.size()}),
    [](const ::testing::TestParamInfo<drain_case>& p) { return std::string(p.param.name); });

// Windows counts the closing of the console as two interrupts: the drain and
// the empty line after it must not even start.
TEST_F(Interrupts, TwoInterruptsBeforeTheDrainStopItAtOnce) {
    fake_read_interrupt();
    fake_read_interrupt();
    fake_read_bytes(PACKETS + PROMPT_TEXT);
    std::int32_t budget = 100;
    ASSERT_EQ(read_exact(&port, scratch, sizeof scratch, 1, &budget), IO_INTERRUPTED);
    ASSERT_EQ(fake_stats().read_calls, 1);
    // The second Ctrl-C comes during the next call, as it would while the
    // tool reports the first.
    port_read(&port, scratch, 0);
    EXPECT_EQ(discard_until_prompt(&port, scratch, sizeof scratch, &budget), IO_INTERRUPTED);
    EXPECT_EQ(request_prompt(&port, &budget), IO_INTERRUPTED);
    EXPECT_EQ(fake_unread(), PACKETS.size() + PROMPT_TEXT.size());
    EXPECT_EQ(fake_written(), "");
}

// ---- The tasks.

struct captured {
    int result;
    std::string out;
    std::string err;
};

captured run_captured(const std::function<int()>& task) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = task();
    std::fflush(stdout);
    return {result, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

const std::string LETTING_FINISH = "Interrupted: letting the adapter finish sending (Ctrl-C again to stop at once).\n";
const std::string READY = "The adapter has finished and is ready for the next run.\n";
const std::string STILL_SENDING =
    "The adapter may still have the rest of this task to send. Give it time to finish before the next run; if "
    "that run cannot synchronize, unplug the adapter and plug it in again (README: Troubleshooting).\n";

// A listing of one chunk, its zero length and the prompt after it.
const std::string LISTING = std::string("\x01\x04", 2) + "\x05" + std::string(1, '\0') + "hello" +
                            std::string(2, '\0') + PROMPT_TEXT;

TEST_F(Interrupts, InterruptWhileSyncingSendsNothing) {
    fake_read_bytes("booting");
    fake_read_interrupt();
    fake_read_bytes(PROMPT_TEXT);
    const captured run = run_captured([&] { return fetch_directory(&port, 8, 0, 5); });
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Interrupted.\n");
    EXPECT_EQ(fake_written(), "");
}

// A task cut short once its command went out, wherever the interrupt falls:
// in the middle of the echo (which is read to its end first), while awaiting
// the reply, or inside the payload. A payload task lets the adapter finish
// and asks for a fresh prompt; a command without payload leaves its short
// reply for the next sync. The stream's packets are plain bytes here: the
// drain does not look into them.
struct task_interrupt_case {
    const char* name;
    std::function<int(serial_port*)> task;
    script reads;  // after the sync
    std::string out;
    std::string err;
    std::size_t left_unread;
    std::string written;  // the command line, then an empty line once the adapter is idle
};

void PrintTo(const task_interrupt_case& c, std::ostream* os) { *os << c.name; }

class TaskInterrupted : public Interrupts, public ::testing::WithParamInterface<task_interrupt_case> {};

TEST_P(TaskInterrupted, EndsCleanly) {
    const task_interrupt_case& c = GetParam();
    fake_read_bytes("Orvelan adapter" + PROMPT_TEXT);
    c.reads();
    const captured run = run_captured([&] { return c.task(&port); });
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(fake_unread(), c.left_unread);
    EXPECT_EQ(fake_written(), c.written);
}

int copy_to_scratch_file(serial_port* port) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return -1;
    const int result = warp_copy_disk(port, 8, file, 5);
    std::fclose(file);
    return result;
}

int list_directory(serial_port* port) { return fetch_directory(port, 8, 0, 5); }

int initialize(serial_port* port) { return run_simple_task(port, 8, "Initializing", "di", 5000); }

const std::string REST_OF_DISK(PACKET_SIZE * 40, '\x2a');
const std::string COPYING = "Dumping disk contents... interrupted.\n";
const std::string LISTING_LINE = "Fetching directory listing... interrupted.\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, TaskInterrupted,
    ::testing::Values(
        task_interrupt_case{"copy_adapter_finishes", copy_to_scratch_file,
                            [] {
                                fake_read_bytes("ws 35 0x8\r\n");
                                fake_read_interrupt();
                                fake_read_bytes(REST_OF_DISK + PROMPT_TEXT);
                            },
                            COPYING, LETTING_FINISH + READY, 0, "ws 35 0x8\r\r"},
        task_interrupt_case{"copy_second_interrupt", copy_to_scratch_file,
                            [] {
                                fake_read_bytes("ws 35 0x8\r\n");
                                fake_read_interrupt();
                                fake_read_bytes(REST_OF_DISK);
                                fake_read_interrupt();
                                fake_read_bytes(REST_OF_DISK + PROMPT_TEXT);
                            },
                            COPYING, LETTING_FINISH + "Stopped at once.\n" + STILL_SENDING,
                            REST_OF_DISK.size() + PROMPT_TEXT.size(), "ws 35 0x8\r"},
        task_interrupt_case{"copy_adapter_never_ends", copy_to_scratch_file,
                            [] {
                                fake_read_bytes("ws 35 0x8\r\n");
                                fake_read_interrupt();
                                fake_read_bytes(REST_OF_DISK);
                            },
                            COPYING, LETTING_FINISH + STILL_SENDING, 0, "ws 35 0x8\r"},
        task_interrupt_case{"copy_in_the_echo", copy_to_scratch_file,
                            [] {
                                fake_read_bytes("ws 3");
                                fake_read_interrupt();
                                fake_read_bytes("5 0x8\r\n" + REST_OF_DISK + PROMPT_TEXT);
                            },
                            COPYING, LETTING_FINISH + READY, 0, "ws 35 0x8\r\r"},
        task_interrupt_case{"copy_second_interrupt_in_the_echo", copy_to_scratch_file,
                            [] {
                                fake_read_bytes("ws 3");
                                fake_read_interrupt();
                                fake_read_interrupt();
                                fake_read_bytes("5 0x8\r\n" + REST_OF_DISK);
                            },
                            COPYING, "", std::string("5 0x8\r\n").size() + REST_OF_DISK.size(), "ws 35 0x8\r"},
        task_interrupt_case{"listing_awaiting_its_reply", list_directory,
                            [] {
                                fake_read_bytes("dd \"$\" 0x8\r\n");
                                fake_read_interrupt();
                                fake_read_bytes("OK" + LISTING);
                            },
                            LISTING_LINE, LETTING_FINISH + READY, 0, "dd \"$\" 0x8\r\r"},
        task_interrupt_case{"listing_in_the_echo", list_directory,
                            [] {
                                fake_read_bytes("dd \"$\"");
                                fake_read_interrupt();
                                fake_read_bytes(" 0x8\r\nOK" + LISTING);
                            },
                            LISTING_LINE, LETTING_FINISH + READY, 0, "dd \"$\" 0x8\r\r"},
        task_interrupt_case{"command_in_the_echo_leaves_its_reply", initialize,
                            [] {
                                fake_read_bytes("di 0");
                                fake_read_interrupt();
                                fake_read_bytes("x8\r\nOK" + PROMPT_TEXT);
                            },
                            "Initializing... interrupted.\n", "", 2 + PROMPT_TEXT.size(), "di 0x8\r"}),
    [](const ::testing::TestParamInfo<task_interrupt_case>& p) { return std::string(p.param.name); });

}  // namespace
