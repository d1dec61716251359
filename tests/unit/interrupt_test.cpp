// Ctrl-C against the scripted fake port: the primitives stop within a call,
// the drain reads the rest of a payload up to the adapter's prompt, a further
// interrupt stops it at once, and the listing and the copy end cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "diskcopy/copy.h"
#include "diskcopy/packet.h"
#include "fake_port.h"
#include "link/protocol.h"
#include "link/transfer.h"
#include "system/interrupt.h"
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
    EXPECT_EQ(read_exact(&port, scratch, sizeof scratch, 4, &budget), IO_INTERRUPTED);
    EXPECT_EQ(fake_unread(), 2u) << "read on after the interrupt";
    EXPECT_EQ(read_until_prompt(&port, scratch, sizeof scratch, &budget), IO_INTERRUPTED);
    EXPECT_EQ(fake_unread(), 2u);
}

TEST_F(Interrupts, NothingIsWrittenAfterAnInterrupt) {
    fake_read_interrupt();
    std::int32_t budget = 100;
    EXPECT_EQ(read_exact(&port, scratch, sizeof scratch, 1, &budget), IO_INTERRUPTED);
    EXPECT_EQ(write_line(&port, "de 0x8\r\n", &budget), IO_INTERRUPTED);
    EXPECT_EQ(fake_written(), "");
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

TEST_F(Interrupts, ListingWaitingForItsReplyLetsTheAdapterFinish) {
    fake_read_bytes(PROMPT_TEXT);
    fake_read_bytes("dd \"$\" 0x8\r\n");
    fake_read_interrupt();
    fake_read_bytes("OK" + LISTING);
    const captured run = run_captured([&] { return fetch_directory(&port, 8, 0, 5); });
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, "Fetching directory listing... interrupted.\n");
    EXPECT_EQ(run.err, LETTING_FINISH + READY);
    EXPECT_EQ(fake_unread(), 0u);
    EXPECT_EQ(fake_written(), "dd \"$\" 0x8\r\r") << "no empty line asking for the next prompt";
}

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

// The copy: packets of the stream are plain bytes here, the drain does not
// look into them.
struct copy_interrupt_case {
    const char* name;
    script after_echo;
    std::string err;
    std::size_t left_unread;
    std::string written;  // the command line, then an empty line once the adapter is idle
};

void PrintTo(const copy_interrupt_case& c, std::ostream* os) { *os << c.name; }

class CopyInterrupted : public Interrupts, public ::testing::WithParamInterface<copy_interrupt_case> {};

TEST_P(CopyInterrupted, EndsCleanly) {
    const copy_interrupt_case& c = GetParam();
    fake_read_bytes("Orvelan adapter" + PROMPT_TEXT);
    fake_read_bytes("ws 35 0x8\r\n");
    c.after_echo();
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const captured run = run_captured([&] { return warp_copy_disk(&port, 8, file, 5); });
    std::fclose(file);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, "Dumping disk contents... interrupted.\n");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(fake_unread(), c.left_unread);
    EXPECT_EQ(fake_written(), c.written);
}

const std::string REST_OF_DISK(PACKET_SIZE * 40, '\x2a');

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyInterrupted,
    ::testing::Values(
        copy_interrupt_case{"adapter_finishes",
                            [] {
                                fake_read_interrupt();
                                fake_read_bytes(REST_OF_DISK + PROMPT_TEXT);
                            },
                            LETTING_FINISH + READY, 0, "ws 35 0x8\r\r"},
        copy_interrupt_case{"second_interrupt",
                            [] {
                                fake_read_interrupt();
                                fake_read_bytes(REST_OF_DISK);
                                fake_read_interrupt();
                                fake_read_bytes(REST_OF_DISK + PROMPT_TEXT);
                            },
                            LETTING_FINISH + "Stopped at once.\n" + STILL_SENDING,
                            REST_OF_DISK.size() + PROMPT_TEXT.size(), "ws 35 0x8\r"},
        copy_interrupt_case{"adapter_never_ends",
                            [] {
                                fake_read_interrupt();
                                fake_read_bytes(REST_OF_DISK);
                            },
                            LETTING_FINISH + STILL_SENDING, 0, "ws 35 0x8\r"}),
    [](const ::testing::TestParamInfo<copy_interrupt_case>& p) { return std::string(p.param.name); });

// An interrupt while the echo arrives: the command went out and the adapter
// has started it. The echo is read to its end, then the task stops where it
// would after the echo: a payload task lets the adapter finish, a command
// without payload leaves its short reply for the next sync.
struct echo_interrupt_case {
    const char* name;
    std::function<int(serial_port*)> task;
    script reads;  // after the sync
    std::string out;
    std::string err;
    std::size_t left_unread;
    std::string written;
};

void PrintTo(const echo_interrupt_case& c, std::ostream* os) { *os << c.name; }

class EchoInterrupted : public Interrupts, public ::testing::WithParamInterface<echo_interrupt_case> {};

TEST_P(EchoInterrupted, WaitsForTheEchoThenStopsAsAfterIt) {
    const echo_interrupt_case& c = GetParam();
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

INSTANTIATE_TEST_SUITE_P(
    Cases, EchoInterrupted,
    ::testing::Values(
        echo_interrupt_case{"copy_lets_the_adapter_finish", copy_to_scratch_file,
                            [] {
                                fake_read_bytes("ws 3");
                                fake_read_interrupt();
                                fake_read_bytes("5 0x8\r\n" + REST_OF_DISK + PROMPT_TEXT);
                            },
                            "Dumping disk contents... interrupted.\n", LETTING_FINISH + READY, 0,
                            "ws 35 0x8\r\r"},
        echo_interrupt_case{"listing_lets_the_adapter_finish",
                            [](serial_port* port) { return fetch_directory(port, 8, 0, 5); },
                            [] {
                                fake_read_bytes("dd \"$\"");
                                fake_read_interrupt();
                                fake_read_bytes(" 0x8\r\nOK" + LISTING);
                            },
                            "Fetching directory listing... interrupted.\n", LETTING_FINISH + READY, 0,
                            "dd \"$\" 0x8\r\r"},
        echo_interrupt_case{"command_leaves_its_reply",
                            [](serial_port* port) { return run_simple_task(port, 8, "Initializing", "di", 5000); },
                            [] {
                                fake_read_bytes("di 0");
                                fake_read_interrupt();
                                fake_read_bytes("x8\r\nOK" + PROMPT_TEXT);
                            },
                            "Initializing... interrupted.\n", "", 2 + PROMPT_TEXT.size(), "di 0x8\r"},
        echo_interrupt_case{"second_interrupt_stops_at_once", copy_to_scratch_file,
                            [] {
                                fake_read_bytes("ws 3");
                                fake_read_interrupt();
                                fake_read_interrupt();
                                fake_read_bytes("5 0x8\r\n" + REST_OF_DISK);
                            },
                            "Dumping disk contents... interrupted.\n", "",
                            std::string("5 0x8\r\n").size() + REST_OF_DISK.size(), "ws 35 0x8\r"}),
    [](const ::testing::TestParamInfo<echo_interrupt_case>& p) { return std::string(p.param.name); });

}  // namespace
