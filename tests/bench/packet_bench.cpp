// Decoding one sector packet as the copy loop does between two reads: the
// check byte, restoring the stream, the 64 GCR groups and the sector number.
// Goal: under 1% of the line time of one packet (324 bytes at 921600 baud,
// 3.5 ms), that is 35 microseconds (median of repetitions).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "d64/d64.h"
#include "d64/damage.h"
#include "gcr/packet.h"
#include "gcr/sector_check.h"
#include "packet_builder.h"
#include "read_image_back.h"
#include "report/damage_report.h"

namespace {

builder::raw_packet sample_packet(bool last) {
    builder::packet_spec spec;
    spec.data = builder::pattern(18, 7);
    spec.sector = 7;
    spec.last = last;
    spec.check_with_bit3 = last;  // the slower accept path: the second comparison
    return builder::build_packet(spec);
}

void BM_decode_packet(benchmark::State& state) {
    const builder::raw_packet raw = sample_packet(state.range(0) != 0);
    std::array<std::uint8_t, 324> packet;
    std::array<std::uint8_t, 256> sector;
    for (auto _ : state) {
        std::memcpy(packet.data(), raw.data(), raw.size());  // as the read fills the buffer
        benchmark::DoNotOptimize(packet.data());
        const int accepted = packet_checksum_ok(packet.data());
        unscramble_packet(packet.data());
        decode_sector_data(packet.data(), sector.data());
        const int number = packet_sector_number(packet.data());
        benchmark::DoNotOptimize(accepted);
        benchmark::DoNotOptimize(number);
        benchmark::DoNotOptimize(sector.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_decode_packet)->ArgName("last")->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);

// The disk's own checksum and the code test, on a block the copy has
// decoded once for this and for storing: the whole block is scanned whether
// the sector is sound or not.
void BM_check_sector(benchmark::State& state) {
    builder::raw_packet packet = sample_packet(false);
    unscramble_packet(packet.data());
    std::uint8_t data[D64_SECTOR_BYTES];
    decode_sector_data(packet.data(), data);
    for (auto _ : state) {
        benchmark::DoNotOptimize(packet.data());
        const sector_check check = check_sector(packet.data(), data);
        benchmark::DoNotOptimize(check);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_check_sector)->Repetitions(5)->ReportAggregatesOnly(true);

// The whole placing of a sector as the copy does it, for comparison:
// decoding plus one 256-byte copy into the image in memory.
void BM_place_sector(benchmark::State& state) {
    builder::raw_packet packet = sample_packet(false);
    unscramble_packet(packet.data());
    std::vector<std::uint8_t> image(D64_IMAGE_BYTES);
    for (auto _ : state) {
        std::uint8_t data[D64_SECTOR_BYTES];
        decode_sector_data(packet.data(), data);
        benchmark::DoNotOptimize(place_sector_in_image(packet.data(), data, 18, image.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_place_sector)->Repetitions(5)->ReportAggregatesOnly(true);

// What the damage record adds to a clean copy, for the whole disk: marking
// each of the 683 sectors stored as it arrives, and the check after the
// stream that finds nothing to report (the image is never read back then).
void BM_damage_clean_copy(benchmark::State& state) {
    std::FILE* out = std::tmpfile();
    if (out == nullptr) {
        state.SkipWithError("no temporary file");
        return;
    }
    copy_damage damage;
    for (auto _ : state) {
        damage_start(&damage);
        for (int track = 1; track <= D64_TRACKS; ++track)
            for (int sector = 0; sector < sectors_on_track(track); ++sector)
                damage.sectors[sector_index(track, sector)] = SECTOR_STORED;
        benchmark::DoNotOptimize(damage.sectors);
        damage_finish(&damage, 0);
        report_copy_damage(out, nullptr, &damage);
        benchmark::ClobberMemory();
    }
    if (std::ftell(out) != 0) state.SkipWithError("a clean copy printed a report");
    std::fclose(out);
    state.counters["s_per_packet"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * D64_SECTORS,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_damage_clean_copy)->Repetitions(5)->ReportAggregatesOnly(true);

// The whole report of a damaged copy, once after the stream: the
// directory and chains of the sample image walked, the text written.
void BM_damage_report(benchmark::State& state) {
    std::FILE* file = std::fopen(ORVELAN_SAMPLE_DISK, "rb");
    std::FILE* out = std::fopen("/dev/null", "w");
    std::vector<std::uint8_t> image(D64_IMAGE_BYTES);
    if (file == nullptr || out == nullptr || !read_image_back(file, image.data())) {
        state.SkipWithError("no sample disk");
        return;
    }
    copy_damage damage;
    damage_start(&damage);
    for (sector_condition& c : damage.sectors) c = SECTOR_STORED;
    damage.sectors[sector_index(17, 2)] = SECTOR_MISSING;
    damage.sectors[sector_index(1, 8)] = SECTOR_MISSING;
    for (auto _ : state) report_copy_damage(out, image.data(), &damage);
    std::fclose(file);
    std::fclose(out);
}
BENCHMARK(BM_damage_report)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
