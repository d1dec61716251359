// The transfer primitives against the scripted fake port: what completes,
// what fails, and what each empty poll costs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>

#include "fake_port.h"
#include "link/transfer.h"
#include "system/interrupt.h"

namespace {

using script = std::function<void()>;

// Copies exactly n bytes into a string, so CR, LF and zero bytes take part in the comparison like
// any other byte. A buffer that was never written compares as its zero fill.
std::string bytes_of(const std::uint8_t* buffer, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(buffer), n);
}

class TransferTest : public ::testing::Test {
protected:
    // A case that presses Ctrl-C leaves no count behind for the next.
    void SetUp() override {
        // Clears the scripted reads and writes and the counters between cases, so that each case's
        // expected read_calls, write_calls and unread counts start from zero.
        fake_reset();
        interrupt_watch();
    }
    // Each case gets a value-initialised port and a zero-filled 64-byte buffer. The primitives are
    // handed a capacity that may be smaller than 64, which limits how much of the buffer they use.
    serial_port port{};
    std::uint8_t buffer[64]{};
};

// One read_exact case: the script queued before the call, the capacity and count passed in, the
// budget at entry, and the expected result, units left and number of read calls the fake saw.
struct exact_case {
    const char* name;
    script reads;
    std::uint32_t capacity;
    std::uint32_t count;
    std::int32_t budget;
    io_result expected;
    std::int32_t budget_after;
    int read_calls;
};

// gtest finds this overload by argument lookup and prints a failing parameter by its name instead
// of dumping the struct's bytes, std::function included.
void PrintTo(const exact_case& c, std::ostream* os) { *os << c.name; }

class ReadExact : public TransferTest, public ::testing::WithParamInterface<exact_case> {};

// The script is queued before the call. The budget is copied out of the const parameter because
// read_exact spends it through the pointer.
TEST_P(ReadExact, CompletesFailsOrTimesOut) {
    const exact_case& c = GetParam();
    c.reads();
    std::int32_t budget = c.budget;
    EXPECT_EQ(read_exact(&port, buffer, c.capacity, c.count, &budget), c.expected);
    EXPECT_EQ(budget, c.budget_after);
    EXPECT_EQ(fake_stats().read_calls, c.read_calls);
}

// The generator names each case by its name field, so these must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadExact,
    ::testing::Values(
        exact_case{"whole_count_in_one_call", [] { fake_read_bytes("abcd"); }, 64, 4, 10, IO_OK, 10, 1},
        // Pieces arriving with pauses: each empty poll costs a unit, bytes give none back.
        exact_case{"pieces_with_pauses",
                   [] {
                       // Trace with a budget of 10: "ab" (call 1), three empty polls (10→7), "c",
                       // two empty polls (7→5), "d". That makes 8 calls, with 5 units left.
                       fake_read_bytes("ab");
                       fake_read_empty(3);
                       fake_read_bytes("c");
                       fake_read_empty(2);
                       fake_read_bytes("d");
                   },
                   64, 4, 10, IO_OK, 5, 8},
        exact_case{"budget_of_one_and_silence", [] {}, 64, 4, 1, IO_TIMED_OUT, 0, 1},
        exact_case{"silence_spends_the_budget", [] { fake_read_bytes("ab"); }, 64, 4, 5, IO_TIMED_OUT, 0, 6},
        exact_case{"count_above_capacity_reads_nothing", [] { fake_read_bytes("abcd"); }, 3, 4, 10,
                   IO_TOO_LARGE, 10, 0},
        exact_case{"count_equal_to_capacity", [] { fake_read_bytes("abcd"); }, 4, 4, 10, IO_OK, 10, 1},
        // Nothing to wait for: a zero count is complete at once.
        exact_case{"zero_count_completes_at_once", [] {}, 64, 0, 10, IO_OK, 10, 0},
        exact_case{"failed_call_with_bytes", [] { fake_read_fail("ab"); }, 64, 4, 10, IO_FAILED, 10, 1},
        exact_case{"failed_call_without_bytes_costs_a_unit", [] { fake_read_fail(); }, 64, 4, 10,
                   IO_FAILED, 9, 1},
        // The failure wins over the time-out when both happen on the same call.
        exact_case{"failed_empty_call_on_last_unit", [] { fake_read_fail(); }, 64, 4, 1, IO_FAILED, 0, 1}),
    [](const auto& test) { return std::string(test.param.name); });

// read_requests records the length asked for on each call. After "ab" arrives, the second request
// is 4 rather than 6, so read_exact never asks for bytes past its count that could belong to
// whatever follows.
TEST_F(TransferTest, ReadExactAsksOnlyForWhatIsMissing) {
    fake_read_bytes("ab");
    fake_read_bytes("cdef");
    std::int32_t budget = 10;
    ASSERT_EQ(read_exact(&port, buffer, 64, 6, &budget), IO_OK);
    EXPECT_EQ(bytes_of(buffer, 6), "abcdef");
    ASSERT_EQ(fake_stats().read_requests.size(), 2u);
    EXPECT_EQ(fake_stats().read_requests[0], 6u);
    EXPECT_EQ(fake_stats().read_requests[1], 4u);
}

// One read_until_prompt case. The prompt is the four bytes CR, LF, '>', space, and it counts only
// when it ends everything gathered so far.
struct prompt_case {
    const char* name;
    script reads;
    std::uint32_t capacity;
    std::int32_t budget;
    io_result expected;
    std::string received;  // what the buffer must start with
};

void PrintTo(const prompt_case& c, std::ostream* os) { *os << c.name; }

class ReadUntilPrompt : public TransferTest, public ::testing::WithParamInterface<prompt_case> {};

// Only the leading received.size() bytes are compared. On a failure both sides are printed with
// hex_dump, because CR and LF do not show in plain text.
TEST_P(ReadUntilPrompt, StopsOnlyWhenThePromptEndsWhatArrived) {
    const prompt_case& c = GetParam();
    c.reads();
    std::int32_t budget = c.budget;
    EXPECT_EQ(read_until_prompt(&port, buffer, c.capacity, &budget), c.expected);
    EXPECT_EQ(bytes_of(buffer, c.received.size()), c.received)
        << "expected:\n" << hex_dump(c.received) << "\nactual:\n" << hex_dump(bytes_of(buffer, c.received.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadUntilPrompt,
    ::testing::Values(
        prompt_case{"greeting_and_prompt", [] { fake_read_bytes("Hello\r\n> "); }, 64, 10, IO_OK, "Hello\r\n> "},
        prompt_case{"prompt_alone", [] { fake_read_bytes("\r\n> "); }, 64, 10, IO_OK, "\r\n> "},
        prompt_case{"prompt_split_over_reads",
                    [] {
                        // The match is made on the end of all bytes gathered so far, not on each
                        // read alone. The prompt here is split over three reads with an empty poll
                        // between them, and it is still found.
                        fake_read_bytes("x\r");
                        fake_read_empty();
                        fake_read_bytes("\n>");
                        fake_read_bytes(" ");
                    },
                    64, 10, IO_OK, "x\r\n> "},
        // A prompt followed by more bytes in the same read is not the end;
        // only a later read that again ends in the prompt is.
        prompt_case{"prompt_then_more_in_one_read", [] { fake_read_bytes("\r\n> junk"); }, 64, 5, IO_TIMED_OUT,
                    "\r\n> junk"},
        prompt_case{"prompt_then_more_then_prompt",
                    [] {
                        fake_read_bytes("\r\n> junk");
                        fake_read_bytes("\r\n> ");
                    },
                    64, 5, IO_OK, "\r\n> junk\r\n> "},
        prompt_case{"no_prompt", [] { fake_read_bytes("\r\n>"); }, 64, 3, IO_TIMED_OUT, "\r\n>"},
        prompt_case{"three_bytes_never_match", [] { fake_read_bytes("\n> "); }, 64, 3, IO_TIMED_OUT, "\n> "},
        // The buffer fills without the prompt: the call ends there and the
        // caller drains (drain_until_prompt).
        prompt_case{"buffer_full_without_prompt", [] { fake_read_bytes("0123456789\r\n> "); }, 8, 4,
                    IO_TOO_LARGE, "01234567"},
        prompt_case{"prompt_exactly_fills_buffer", [] { fake_read_bytes("ab\r\n> "); }, 6, 4, IO_OK, "ab\r\n> "},
        prompt_case{"failed_call", [] { fake_read_fail("ab"); }, 64, 4, IO_FAILED, "ab"}),
    [](const auto& test) { return std::string(test.param.name); });

// Ten bytes are ready but the capacity is 8. The one call fills the buffer and returns
// IO_TOO_LARGE without an empty poll, so all 4 units remain. The five-argument form reports the 8
// bytes received.
TEST_F(TransferTest, FullBufferEndsTheReadAtOnceWithTheBudgetUntouched) {
    fake_read_bytes("0123456789");
    std::int32_t budget = 4;
    std::uint32_t received = 0;
    EXPECT_EQ(read_until_prompt(&port, buffer, 8, &budget, &received), IO_TOO_LARGE);
    EXPECT_EQ(budget, 4);
    EXPECT_EQ(received, 8u);
    EXPECT_EQ(fake_stats().read_calls, 1);
}

// ---- The drain of a stale stream, after read_until_prompt filled its buffer.

struct stale_case {
    // In every case first is exactly 8 bytes, so read_until_prompt fills the 8-byte buffer and
    // returns IO_TOO_LARGE before the drain starts.
    const char* name;
    std::string first;  // what filled the 8-byte buffer
    script reads;       // what follows
    std::int32_t budget;
    io_result expected;
    // Counts only what drain_until_prompt itself read, never the 8 bytes of first.
    std::uint64_t discarded;  // bytes read by the drain itself
    // Scripted bytes still queued in the fake after the drain returns. This shows where the drain
    // stopped reading.
    std::size_t left_unread;
};

void PrintTo(const stale_case& c, std::ostream* os) { *os << c.name; }

class DrainStale : public TransferTest, public ::testing::WithParamInterface<stale_case> {};

// The buffer and the budget carry over from read_until_prompt to the drain, so the drain spends
// whatever the first call left.
TEST_P(DrainStale, DiscardsUpToTheQuietPrompt) {
    const stale_case& c = GetParam();
    fake_read_bytes(c.first);
    c.reads();
    std::int32_t budget = c.budget;
    // The ASSERT stops the case here if the setup did not fill the buffer, because the drain
    // expectations below would mean nothing otherwise.
    ASSERT_EQ(read_until_prompt(&port, buffer, 8, &budget), IO_TOO_LARGE);
    std::uint64_t discarded = 0;
    EXPECT_EQ(drain_until_prompt(&port, buffer, 8, &budget, &discarded), c.expected);
    EXPECT_EQ(discarded, c.discarded);
    EXPECT_EQ(fake_unread(), c.left_unread);
}

// One byte value repeated 100000 times. At 8 bytes a read, the drain must refill the buffer 12500
// times before the prompt.
const std::string STREAM(100000, '\x55');

INSTANTIATE_TEST_SUITE_P(
    Cases, DrainStale,
    ::testing::Values(
        // 100 KB of a stream, read 8 bytes at a time, costs nothing while it
        // flows; the quiet after the prompt costs PROMPT_QUIET_POLLS units.
        stale_case{"long_stream_then_prompt", "01234567", [] { fake_read_bytes(STREAM + "\r\n> "); },
                   PROMPT_QUIET_POLLS, IO_OK, STREAM.size() + 4, 0},
        // The prompt began in the full buffer.
        stale_case{"prompt_across_the_full_buffer", "012345\r\n", [] { fake_read_bytes("> "); },
                   PROMPT_QUIET_POLLS + 1, IO_OK, 2, 0},
        // A prompt inside the stream, with data soon after, is not its end.
        stale_case{"prompt_inside_the_stream", "01234567",
                   [] {
                       // The quiet after this prompt lasts PROMPT_QUIET_POLLS - 1 polls, one
                       // short, so the drain does not end here. It goes on to the second prompt: 6
                       // + 6 = 12 bytes are discarded. The quiet polls number (P - 1) + P, which
                       // fits in the budget of 2P.
                       fake_read_bytes("ab\r\n> ");
                       fake_read_empty(PROMPT_QUIET_POLLS - 1);
                       fake_read_bytes("cd\r\n> ");
                   },
                   2 * PROMPT_QUIET_POLLS, IO_OK, 12, 0},
        stale_case{"stream_never_ends", "01234567",
                   [] {
                       // Five empty polls spend the budget of 5 before "cd" arrives, so 2 bytes
                       // are discarded and 2 are left unread.
                       fake_read_bytes("ab");
                       fake_read_empty(5);
                       fake_read_bytes("cd");
                   },
                   5, IO_TIMED_OUT, 2, 2},
        stale_case{"port_fails", "01234567", [] { fake_read_fail("ab"); }, 100, IO_FAILED, 2, 0},
        // Nothing was sent yet: a first Ctrl-C ends it.
        stale_case{"interrupt_stops_it", "01234567",
                   [] {
                       // The drain stops at the interrupt with "ab" discarded, and the 4 prompt
                       // bytes stay queued.
                       fake_read_bytes("ab");
                       fake_read_interrupt();
                       fake_read_bytes("\r\n> ");
                   },
                   100, IO_INTERRUPTED, 2, 4}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- The one budget test: a budget at or below zero ends every primitive
// after its first empty call, also when an earlier one spent it past zero.

struct spent_case {
    const char* name;
    // Each lambda fixes a primitive's other arguments, so that one test body can call them all
    // through the same (port, buffer, budget) signature.
    std::function<io_result(serial_port*, std::uint8_t*, std::int32_t*)> call;
};

void PrintTo(const spent_case& c, std::ostream* os) { *os << c.name; }

class SpentBudget : public TransferTest,
                    public ::testing::WithParamInterface<std::tuple<spent_case, std::int32_t>> {};

// At entry values 1, 0 and -7, every primitive makes exactly one call, gets nothing back and ends
// with IO_TIMED_OUT. That one empty call still costs a unit, so -7 becomes -8.
TEST_P(SpentBudget, EndsAfterOneEmptyCall) {
    const spent_case& c = std::get<0>(GetParam());
    const std::int32_t at_entry = std::get<1>(GetParam());
    // Queues stalled writes, so that a primitive which begins by writing meets an empty call just
    // as one that begins by reading does. No read script is queued, so reads come back empty.
    for (int i = 0; i < 3; ++i) fake_write_limit(0);
    std::int32_t budget = at_entry;
    EXPECT_EQ(c.call(&port, buffer, &budget), IO_TIMED_OUT);
    EXPECT_EQ(budget, at_entry - 1);
    EXPECT_EQ(fake_stats().read_calls + fake_stats().write_calls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpentBudget,
    ::testing::Combine(
        ::testing::Values(
            spent_case{"read_exact", [](serial_port* p, std::uint8_t* b, std::int32_t* u) {
                           return read_exact(p, b, 64, 4, u);
                       }},
            spent_case{"read_until_prompt", [](serial_port* p, std::uint8_t* b, std::int32_t* u) {
                           return read_until_prompt(p, b, 64, u);
                       }},
            spent_case{"drain_until_prompt",
                       [](serial_port* p, std::uint8_t* b, std::int32_t* u) {
                           std::uint64_t discarded = 0;
                           return drain_until_prompt(p, b, 64, u, &discarded);
                       }},
            spent_case{"discard_until_prompt", [](serial_port* p, std::uint8_t* b, std::int32_t* u) {
                           return discard_until_prompt(p, b, 64, u);
                       }},
            spent_case{"request_prompt", [](serial_port* p, std::uint8_t*, std::int32_t* u) {
                           return request_prompt(p, u);
                       }},
            spent_case{"write_line", [](serial_port* p, std::uint8_t*, std::int32_t* u) {
                           return write_line(p, "j\r\n", u);
                       }},
            spent_case{"send_command", [](serial_port* p, std::uint8_t* b, std::int32_t* u) {
                           return send_command(p, b, 64, "di 0x8\r\n", u);
                       }},
            spent_case{"read_ok", [](serial_port* p, std::uint8_t* b, std::int32_t* u) {
                           return read_ok(p, b, 64, u);
                       }}),
        ::testing::Values(1, 0, -7)),
    [](const auto& test) {
        // Test names cannot contain '-', so a negative entry is spelled out. This gives names such
        // as read_exact_minus_7 next to read_exact_0 and read_exact_1.
        const std::int32_t at_entry = std::get<1>(test.param);
        return std::string(std::get<0>(test.param).name) + (at_entry < 0 ? "_minus_" : "_") +
               std::to_string(at_entry < 0 ? -at_entry : at_entry);
    });

struct reply_case {
    const char* name;
    script reads;
    std::uint32_t capacity;
    io_result expected;
    // The expected start of the buffer. The capacity_below_two case compares nothing, because
    // read_ok returns IO_TOO_LARGE without storing a byte.
    std::string first_two;
};

void PrintTo(const reply_case& c, std::ostream* os) { *os << c.name; }

class ReadOk : public TransferTest, public ::testing::WithParamInterface<reply_case> {};

// Every case starts with 5 units. For one_byte_then_silence, "O" arrives and then empty polls
// spend all 5 before a second byte does.
TEST_P(ReadOk, TellsOkFromStatusCodes) {
    const reply_case& c = GetParam();
    c.reads();
    std::int32_t budget = 5;
    EXPECT_EQ(read_ok(&port, buffer, c.capacity, &budget), c.expected);
    EXPECT_EQ(bytes_of(buffer, c.first_two.size()), c.first_two);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOk,
    ::testing::Values(reply_case{"ok", [] { fake_read_bytes("OK"); }, 256, IO_OK, "OK"},
                      reply_case{"ok_in_two_pieces",
                                 [] {
                                     fake_read_bytes("O");
                                     fake_read_empty();
                                     fake_read_bytes("K");
                                 },
                                 256, IO_OK, "OK"},
                      reply_case{"not_found", [] { fake_read_bytes("NF"); }, 256, IO_FAILED, "NF"},
                      reply_case{"lower_case_ok_is_not_ok", [] { fake_read_bytes("ok"); }, 256, IO_FAILED, "ok"},
                      reply_case{"one_byte_then_silence", [] { fake_read_bytes("O"); }, 256, IO_TIMED_OUT, "O"},
                      reply_case{"capacity_below_two", [] { fake_read_bytes("OK"); }, 1, IO_TOO_LARGE, ""},
                      reply_case{"capacity_two", [] { fake_read_bytes("OK"); }, 2, IO_OK, "OK"}),
    [](const auto& test) { return std::string(test.param.name); });

// read_ok takes only the two reply bytes. Of "OK\r\n> ", the four prompt bytes stay queued for the
// next read.
TEST_F(TransferTest, ReadOkLeavesFollowingBytesUnread) {
    fake_read_bytes("OK\r\n> ");
    std::int32_t budget = 5;
    EXPECT_EQ(read_ok(&port, buffer, 256, &budget), IO_OK);
    EXPECT_EQ(fake_unread(), 4u);
}

// In each case, sent is the line without its final LF, and writes queues per-call write limits or
// failures.
struct send_case {
    const char* name;
    const char* line;
    script writes;
    script reads;
    std::uint32_t capacity;
    std::int32_t budget;
    io_result expected;
    std::string sent;
    std::int32_t budget_after;
};

void PrintTo(const send_case& c, std::ostream* os) { *os << c.name; }

class SendCommand : public TransferTest, public ::testing::WithParamInterface<send_case> {};

// The line goes out without its LF ("di 0xa\r\n" is sent as "di 0xa\r"). The echo is still
// compared against the whole line, CR LF included.
TEST_P(SendCommand, SendsWithoutLfAndChecksTheWholeEcho) {
    const send_case& c = GetParam();
    c.writes();
    c.reads();
    std::int32_t budget = c.budget;
    EXPECT_EQ(send_command(&port, buffer, c.capacity, c.line, &budget), c.expected);
    EXPECT_EQ(fake_written(), c.sent) << "expected:\n" << hex_dump(c.sent) << "\nactual:\n" << hex_dump(fake_written());
    EXPECT_EQ(budget, c.budget_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendCommand,
    ::testing::Values(
        send_case{"echo_matches", "di 0xa\r\n", [] {}, [] { fake_read_bytes("di 0xa\r\n"); }, 256, 10, IO_OK,
                  "di 0xa\r", 10},
        send_case{"echo_in_pieces", "rs 0xb\r\n", [] {},
                  [] {
                      fake_read_bytes("rs ");
                      fake_read_empty(2);
                      fake_read_bytes("0xb\r\n");
                  },
                  256, 10, IO_OK, "rs 0xb\r", 8},
        send_case{"echo_differs_in_one_byte", "di 0x8\r\n", [] {}, [] { fake_read_bytes("di 0x9\r\n"); }, 256,
                  10, IO_FAILED, "di 0x8\r", 10},
        // The adapter answers CR with CR LF; an echo ending in CR CR is wrong.
        send_case{"echo_without_lf", "di 0x8\r\n", [] {}, [] { fake_read_bytes("di 0x8\r\r"); }, 256, 10,
                  IO_FAILED, "di 0x8\r", 10},
        send_case{"echo_cut_short", "di 0x8\r\n", [] {}, [] { fake_read_bytes("di 0x"); }, 256, 10,
                  IO_TIMED_OUT, "di 0x8\r", 0},
        send_case{"partial_writes_cost_nothing", "ff 0x8\r\n",
                  [] {
                      // Writes of 2, 1 and 3 bytes each move something and cost nothing. The
                      // seventh byte of "ff 0x8\r" goes out on a fourth call, which has no limit.
                      fake_write_limit(2);
                      fake_write_limit(1);
                      fake_write_limit(3);
                  },
                  [] { fake_read_bytes("ff 0x8\r\n"); }, 256, 10, IO_OK, "ff 0x8\r", 10},
        send_case{"stalled_write_costs_a_unit", "ff 0x8\r\n",
                  [] {
                      // Two writes that move nothing cost a unit each: 10→8.
                      fake_write_limit(0);
                      fake_write_limit(0);
                  },
                  [] { fake_read_bytes("ff 0x8\r\n"); }, 256, 10, IO_OK, "ff 0x8\r", 8},
        send_case{"write_never_moves", "ff 0x8\r\n",
                  [] {
                      // Three stalled writes spend the budget of 3 completely, and nothing reaches
                      // the port.
                      for (int i = 0; i < 3; ++i) fake_write_limit(0);
                  },
                  [] {}, 256, 3, IO_TIMED_OUT, "", 0},
        send_case{"write_fails", "ff 0x8\r\n", [] { fake_write_fail(); }, [] { fake_read_bytes("ff 0x8\r\n"); },
                  256, 10, IO_FAILED, "", 9},
        // The line goes out whole, then its echo cannot be held.
        send_case{"line_longer_than_capacity", "dc \"V0\" 0x8\r\n", [] {},
                  [] { fake_read_bytes("dc \"V0\" 0x8\r\n"); }, 8, 10, IO_TOO_LARGE, "dc \"V0\" 0x8\r", 10},
        send_case{"line_exactly_capacity", "di 0x8\r\n", [] {}, [] { fake_read_bytes("di 0x8\r\n"); }, 8, 10,
                  IO_OK, "di 0x8\r", 10}),
    [](const auto& test) { return std::string(test.param.name); });

// A budget of 1 still buys one write call. When that call moves nothing, the budget is spent.
// After the reset, the unlimited write succeeds and "j\r" goes out with the unit unspent.
TEST_F(TransferTest, WriteLineMakesOneCallEvenWhenTheBudgetIsOne) {
    fake_write_limit(0);
    std::int32_t budget = 1;
    EXPECT_EQ(write_line(&port, "j\r\n", &budget), IO_TIMED_OUT);
    EXPECT_EQ(fake_stats().write_calls, 1);
    fake_reset();
    budget = 1;
    EXPECT_EQ(write_line(&port, "j\r\n", &budget), IO_OK);
    EXPECT_EQ(fake_written(), "j\r");
}

// The trace of one budget of 6. read_until_prompt ends on the prompt without polling.
// send_command's echo waits through three empty polls (6→3). read_ok then meets empty polls and
// stops when the third brings the budget to 0, leaving one scripted empty read unused.
TEST_F(TransferTest, OneBudgetIsSharedAcrossPrimitives) {
    fake_read_bytes("\r\n> ");
    fake_read_empty(3);
    fake_read_bytes("di 0x8\r\n");
    fake_read_empty(4);
    std::int32_t budget = 6;
    EXPECT_EQ(read_until_prompt(&port, buffer, 64, &budget), IO_OK);
    EXPECT_EQ(send_command(&port, buffer, 64, "di 0x8\r\n", &budget), IO_OK);
    EXPECT_EQ(budget, 3);
    EXPECT_EQ(read_ok(&port, buffer, 64, &budget), IO_TIMED_OUT);
    EXPECT_EQ(budget, 0);
}

// Every task's budget comes from its timeout in seconds: a millisecond a unit,
// never zero and never past the signed 32-bit count.
TEST(IdleBudget, SecondsToUnitsWithinTheCount) {
    // 2147483 s gives 2147483000 units, which fits below the signed 32-bit limit of 2147483647.
    // 2147484 s would give 2147484000, so it and anything larger clamp to 2147483000. Zero and
    // negative seconds are treated as one second, which is 1000 units.
    const struct {
        int seconds;
        std::int32_t units;
    } cases[] = {{1, 1000}, {45, 45000}, {2147483, 2147483000}, {2147484, 2147483000},
                 {2147483647, 2147483000}, {0, 1000}, {-3, 1000}};
    for (const auto& c : cases) EXPECT_EQ(idle_budget(c.seconds), c.units) << c.seconds << " s";
}

}  // namespace
