// The host's cost per byte of a file received with -g: the chunk reader on a
// real terminal device (a pty, as the adapter's port is a tty) fed as fast as
// a second thread can write the adapter's stream, plus saving the file beside
// its target and moving it over. Goal: the reading thread's CPU time per byte
// well under the link's own time per byte at 921600 baud (92160 bytes/s,
// 10.85 microseconds); the counter "share_of_link" is that ratio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "link/port.h"
#include "link/protocol.h"
#include "link/transfer.h"
#include "system/file_output.h"
#include "tasks/chunks.h"
#include "tasks/get_file.h"

namespace {

constexpr double LINK_BYTES_PER_SECOND = 92160.0;
constexpr std::uint32_t LARGEST_FILE = 664 * 254;

// The adapter's payload: two bytes, then chunks each preceded by its
// little-endian length, then a zero length.
std::vector<std::uint8_t> payload(std::uint32_t size, std::uint32_t chunk) {
    std::vector<std::uint8_t> out = {0x01, 0x08};
    for (std::uint32_t at = 2; at < size; at += chunk) {
        const std::uint32_t n = size - at < chunk ? size - at : chunk;
        out.push_back(static_cast<std::uint8_t>(n & 0xFF));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        for (std::uint32_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>((at + i) * 7));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct pty_link {
    int master = -1;
    serial_port port;
};

bool open_link(pty_link* link) {
    link->master = posix_openpt(O_RDWR | O_NOCTTY);
    if (link->master < 0 || grantpt(link->master) != 0 || unlockpt(link->master) != 0) return false;
    const char* slave = ptsname(link->master);
    return slave != nullptr && open_port(slave, &link->port) && configure_port(&link->port, CALL_TIMEOUT_MS);
}

void close_link(pty_link* link) {
    close_port(&link->port);
    if (link->master >= 0) close(link->master);
}

void write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

// Range 0: the chunk size; range 1: 1 to also save the file as -g does.
void BM_receive_file(benchmark::State& state) {
    const auto chunk = static_cast<std::uint32_t>(state.range(0));
    const bool save = state.range(1) != 0;
    const std::vector<std::uint8_t> stream = payload(LARGEST_FILE, chunk);
    pty_link link;
    if (!open_link(&link)) {
        state.SkipWithError("no pty");
        return;
    }
    std::vector<std::uint8_t> buffer(FILE_BUFFER_SIZE);
    char folder[] = "/tmp/orvelan-get-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string target = std::string(folder) + "/file.prg";
    double cpu = 0;
    for (auto _ : state) {
        std::thread writer(write_all, link.master, std::cref(stream));
        const double start = thread_cpu_seconds();
        std::int32_t budget = idle_budget(10);
        std::uint32_t received = 0;
        const io_result result =
            receive_chunks(&link.port, buffer.data(), FILE_BUFFER_SIZE, &received, &budget);
        if (save) {
            file_output out;
            if (open_file_output(target.c_str(), &out) != OUTPUT_READY ||
                std::fwrite(buffer.data(), 1, received, out.file) != received || !commit_file_output(&out))
                state.SkipWithError("cannot save");
            discard_file_output(&out);
        }
        cpu += thread_cpu_seconds() - start;
        writer.join();
        if (result != IO_OK || received != LARGEST_FILE) state.SkipWithError("stream not received whole");
    }
    std::remove(target.c_str());
    rmdir(folder);
    close_link(&link);
    const double bytes = static_cast<double>(state.iterations()) * LARGEST_FILE;
    const double per_byte = cpu / bytes;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["cpu_ns_per_byte"] = per_byte * 1e9;
    state.counters["share_of_link"] = per_byte * LINK_BYTES_PER_SECOND;
}

BENCHMARK(BM_receive_file)
    ->ArgsProduct({{1, 254, 65535}, {0, 1}})
    ->ArgNames({"chunk", "save"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
