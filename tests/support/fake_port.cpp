/*
 * Replaces the serial port calls with one process-wide script. The fake_* setup calls append read
 * and write steps to queues in one shared state, and port_read and port_write use those queues
 * from the front. Writes are appended to a record of what the host sent, and every call is counted
 * in the stats. The state lasts for the whole process, so each case must call fake_reset before it
 * builds its script.
 */
#include "fake_port.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>

#include "link/port.h"

namespace {

// BYTES hands out its text over as many calls as it takes; FAIL hands out up to its text in one
// call and then reports failure; EMPTY and INTERRUPT move nothing.
struct read_step {
    enum { BYTES, EMPTY, FAIL, INTERRUPT } kind;
    std::string bytes;
};

// `max` caps the bytes one call moves; `fail` moves none and reports failure; `interrupt` raises
// SIGINT once the call's outcome is settled.
struct write_step {
    bool fail;
    std::uint32_t max;
    bool interrupt = false;
};

struct fake_state {
    std::deque<read_step> reads;
    std::deque<write_step> writes;
    std::string written;
    std::string refused;
    fake_port_stats stats;
};

// A function-local static is built on first use, so the setup functions work from whichever test
// calls them first.
fake_state& state() {
    static fake_state s;
    return s;
}

}  // namespace

void fake_reset() { state() = fake_state{}; }
void fake_read_bytes(const std::string& bytes) { state().reads.push_back({read_step::BYTES, bytes}); }
void fake_read_empty(int calls) {
    for (int i = 0; i < calls; ++i) state().reads.push_back({read_step::EMPTY, {}});
}
void fake_read_fail(const std::string& bytes) { state().reads.push_back({read_step::FAIL, bytes}); }
void fake_read_interrupt() { state().reads.push_back({read_step::INTERRUPT, {}}); }
void fake_write_limit(std::uint32_t max) { state().writes.push_back({false, max}); }
void fake_write_fail() { state().writes.push_back({true, 0}); }
void fake_write_interrupt(std::uint32_t max) { state().writes.push_back({false, max, true}); }
void fake_refuse_open(const std::string& name) { state().refused = name; }
const std::string& fake_written() { return state().written; }
const fake_port_stats& fake_stats() { return state().stats; }

// Only bytes still held in steps count; EMPTY and INTERRUPT steps add nothing, so a result of 0
// does not mean the read script is used up.
std::size_t fake_unread() {
    std::size_t n = 0;
    for (const read_step& step : state().reads) n += step.bytes.size();
    return n;
}

// Sixteen bytes to a line, each line led by its offset in four hex digits: 17 bytes give a "0000:"
// line of sixteen cells, then a line "0010: xx".
std::string hex_dump(const std::string& bytes) {
    std::string out;
    char cell[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) {
            char offset[24];
            std::snprintf(offset, sizeof offset, "%s%04zx:", i ? "\n" : "", i);
            out += offset;
        }
        std::snprintf(cell, sizeof cell, " %02x", static_cast<unsigned char>(bytes[i]));
        out += cell;
    }
    return out;
}

// Any name other than the refused one opens and gets handle 3.
bool open_port(const char* name, serial_port* port) {
    if (state().refused == name) {
        port->os_handle = -1;
        return false;
    }
    port->os_handle = 3;
    return true;
}

bool configure_port(serial_port* port, std::uint32_t call_timeout_ms) {
    port->call_timeout_ms = call_timeout_ms;
    return true;
}

void close_port(serial_port* port) { port->os_handle = -1; }

port_call port_read(serial_port*, std::uint8_t* buffer, std::uint32_t count) {
    fake_state& s = state();
    ++s.stats.read_calls;
    s.stats.read_requests.push_back(count);
    if (s.reads.empty()) return {true, 0};  // the script is over: silence
    read_step& step = s.reads.front();
    // EMPTY and INTERRUPT steps each last exactly one call; the signal is raised before the call
    // returns, as a Ctrl-C during the read would be.
    if (step.kind == read_step::EMPTY || step.kind == read_step::INTERRUPT) {
        const bool interrupt = step.kind == read_step::INTERRUPT;
        s.reads.pop_front();
        if (interrupt) std::raise(SIGINT);
        return {true, 0};
    }
    // A call that asks for less than the step holds takes a prefix, and the rest stays at the
    // front for the next call. A FAIL step is dropped after its one call even if bytes remain.
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(count, step.bytes.size()));
    std::memcpy(buffer, step.bytes.data(), n);
    const bool ok = step.kind != read_step::FAIL;
    step.bytes.erase(0, n);
    if (step.bytes.empty() || !ok) s.reads.pop_front();
    return {ok, n};
}

port_call port_write(serial_port*, const std::uint8_t* data, std::uint32_t count) {
    fake_state& s = state();
    ++s.stats.write_calls;
    std::uint32_t n = count;
    bool ok = true;
    // With no write step scripted, a call moves its whole count.
    if (!s.writes.empty()) {
        const write_step step = s.writes.front();
        s.writes.pop_front();
        if (step.fail) {
            ok = false;
            n = 0;
        } else if (step.max < n) {
            n = step.max;
        }
        // The bytes the call moves are still recorded when the interrupt is raised.
        if (step.interrupt) std::raise(SIGINT);
    }
    s.written.append(reinterpret_cast<const char*>(data), n);
    return {ok, n};
}
