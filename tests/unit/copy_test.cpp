// The -w task against the scripted fake port: the conversation, the packet
// loop with both marks and the packet counter, getting back in step after a
// rejected last packet, the image on disk and every message.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

#include "fake_port.h"
#include "link/transfer.h"
#include "packet_builder.h"
#include "stream/progress.h"
#include "stream/stream.h"
#include "tasks/copy.h"

namespace {

using sector_id = std::pair<int, int>;  // track, sector

struct stream_item {
    builder::packet_spec spec;
    int track = 0;
    bool corrupt = false;  // the check byte is wrong
    std::uint8_t marks_flip = 0;  // bits of raw byte 321 flipped on the way (the check byte stays)
    int spoil_index = -1;  // a block code the disk spoiled (builder::set_block_code), if any
    unsigned spoil_code = 0;
};

using packet_stream = std::vector<stream_item>;

// Every track in an interleaved order, the last packet marked; every fourth
// track's last check byte in its bit-3 form.
packet_stream clean_stream(int tracks = 35) {
    packet_stream s;
    for (int t = 1; t <= tracks; ++t) {
        const int n = builder::track_sectors(t);
        for (int k = 0; k < n; ++k) {
            stream_item item;
            item.track = t;
            item.spec.sector = (t * 5 + k * 11) % n;
            item.spec.data = builder::pattern(t, item.spec.sector);
            item.spec.last = k == n - 1;
            item.spec.check_with_bit3 = item.spec.last && t % 4 == 0;
            s.push_back(item);
        }
    }
    return s;
}

std::string serialize(const packet_stream& s) {
    std::string out;
    for (const stream_item& item : s) {
        builder::raw_packet raw = builder::build_packet(item.spec);
        if (item.spoil_index >= 0) {
            std::array<std::uint8_t, 323> restored = builder::restored_bytes(item.spec);
            builder::set_block_code(restored, item.spoil_index, item.spoil_code);
            raw = builder::raw_from_restored(restored, item.spec.check_with_bit3);
        }
        if (item.corrupt) raw[323] ^= 0x21;
        raw[321] ^= item.marks_flip;
        out += builder::as_string(raw);
    }
    return out;
}

// Position in the stream of the k-th packet of `track` (k = -1: its last).
std::size_t at(const packet_stream& s, int track, int k) {
    std::vector<std::size_t> hits;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i].track == track) hits.push_back(i);
    return k < 0 ? hits.back() : hits.at(static_cast<std::size_t>(k));
}

stream_item retries_packet(int track) {
    stream_item item;
    item.track = track;
    item.spec.retries_exhausted = true;
    return item;
}

// The retries-exhausted packet with one bit of its marks flipped on the way:
// no longer a retries-exhausted packet, and its check byte fails.
stream_item garbled_retries_packet(int track) {
    stream_item item = retries_packet(track);
    item.marks_flip = 0x01;
    return item;
}

// Track `track` gives up after `sent` of its packets with `end`.
void give_up(packet_stream* s, int track, int sent, const stream_item& end) {
    const std::size_t first = at(*s, track, 0);
    s->erase(s->begin() + static_cast<long>(first) + sent, s->begin() + static_cast<long>(at(*s, track, -1)) + 1);
    s->insert(s->begin() + static_cast<long>(first) + sent, end);
}

std::string sector_bytes(int track, int sector) {
    const builder::sector_data d = builder::pattern(track, sector);
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// The whole image, with zeros for the sectors in `missing`.
std::string image_without(const std::set<sector_id>& missing, int tracks = 35) {
    std::string image;
    for (int t = 1; t <= tracks; ++t)
        for (int s = 0; s < builder::track_sectors(t); ++s)
            image += missing.count({t, s}) ? std::string(256, '\0') : sector_bytes(t, s);
    return image;
}

// What a copy that ended early leaves: the sectors of the first `count`
// packets of `s` at their places, the file ending after the highest one.
std::string image_of_first(const packet_stream& s, std::size_t count) {
    std::string image;
    for (std::size_t i = 0; i < count; ++i) {
        const long offset = builder::image_offset(s[i].track, s[i].spec.sector);
        if (image.size() < static_cast<std::size_t>(offset + 256)) image.resize(static_cast<std::size_t>(offset + 256), '\0');
        image.replace(static_cast<std::size_t>(offset), 256, sector_bytes(s[i].track, s[i].spec.sector));
    }
    return image;
}

std::string read_all(std::FILE* f) {
    std::fflush(f);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    std::fseek(f, 0, SEEK_SET);
    if (size > 0) {
        EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
    }
    return out;
}

struct copy_run {
    int result = -1;
    std::string out;
    std::string err;
    std::string image;
};

// Scripts prompt and echo for `drive`, then `after_echo`, and runs the task.
copy_run run_copy(const std::function<void()>& script, int drive = 8, std::FILE* file = nullptr,
                  int timeout = 2, int tracks = 35) {
    fake_reset();
    script();
    const bool own_file = file == nullptr;
    if (own_file) file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    serial_port port{};
    copy_run run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run.result = warp_copy_disk(&port, drive, file, timeout, tracks);
    std::fflush(stdout);
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    if (own_file) {
        run.image = read_all(file);
        std::fclose(file);
    }
    return run;
}

std::function<void()> adapter_sends(const std::string& after_echo, const char* echo = "ws 35 0x8\r\n") {
    return [=] {
        fake_read_bytes("Orvelan adapter\r\n> ");
        fake_read_bytes(echo);
        fake_read_bytes(after_echo);
    };
}

const std::regex SUCCESS("Dumping disk contents\\.\\.\\. succeeded in \\d+\\.\\d\\d seconds\\.\n\n");

std::string checkbyte_error(int packet) {
    return "ERROR: transmission checkbyte does not match expected for packet " + std::to_string(packet) + "-th!\n";
}

std::string missing_warning(int count) {
    return "WARNING: " + std::to_string(count) + " sectors missing from image\n";
}

std::string ended_warning(int track, int packet) {
    return "WARNING: track " + std::to_string(track) + " ended at rejected packet " + std::to_string(packet) +
           ", where the drive most likely gave up on it: its sectors not received are missing, and the packets "
           "after it belong to track " +
           std::to_string(track + 1) + "\n";
}

std::string guessed_warning(int track) {
    return "WARNING: end of track " + std::to_string(track) +
           " guessed from its sector count; the tracks after it are placed by that guess\n";
}

// The report that follows the task's own messages on standard error: `err`
// must begin with exactly `fixed`, and the rest is returned.
std::string report_after(const std::string& err, const std::string& fixed) {
    EXPECT_EQ(err.substr(0, fixed.size()), fixed) << "whole standard error:\n" << err;
    return err.size() > fixed.size() ? err.substr(fixed.size()) : "";
}

// The rows of the report's sector map, "track NN  <marks>[  flags]", by track.
std::map<int, std::string> map_rows(const std::string& report) {
    std::map<int, std::string> rows;
    const std::regex row("^track +(\\d+)  (.*)$");
    std::size_t at = 0;
    while (at < report.size()) {
        std::size_t end = report.find('\n', at);
        if (end == std::string::npos) end = report.size();
        const std::string line = report.substr(at, end - at);
        std::smatch m;
        if (std::regex_match(line, m, row)) rows[std::stoi(m[1])] = m[2];
        at = end + 1;
    }
    return rows;
}

// The map rows a report must show: every track with a sector in `lost` or
// flagged, '#' stored and `lost_mark` for the others; flagged rows padded to
// 21 sectors and followed by their flags.
std::map<int, std::string> expected_rows(const std::set<sector_id>& lost, char lost_mark,
                                         const std::set<int>& guessed = {}, const std::set<int>& uncertain = {}) {
    std::map<int, std::string> rows;
    for (int t = 1; t <= 40; ++t) {
        std::string marks;
        bool any = false;
        for (int sec = 0; sec < builder::track_sectors(t); ++sec) {
            const bool gone = lost.count({t, sec}) != 0;
            marks += gone ? lost_mark : '#';
            any = any || gone;
        }
        const bool flagged = guessed.count(t) != 0 || uncertain.count(t) != 0;
        if (!any && !flagged) continue;
        if (flagged) marks.resize(21, ' ');
        if (guessed.count(t)) marks += "  end guessed";
        if (uncertain.count(t)) marks += "  uncertain";
        rows[t] = marks;
    }
    return rows;
}

void expect_image(const std::string& expected, const std::string& actual) {
    if (expected == actual) return;
    std::size_t first = 0;
    while (first < expected.size() && first < actual.size() && expected[first] == actual[first]) ++first;
    const std::size_t from = first / 16 * 16;
    ADD_FAILURE() << "images differ: expected " << expected.size() << " bytes, actual " << actual.size()
                  << ", first difference at " << first << " (track/sector block " << first / 256 << ")\nexpected "
                  << hex_dump(expected.substr(from, 32)) << "\nactual   "
                  << hex_dump(actual.substr(std::min(from, actual.size()), 32));
}

// The line that ends the report of an image that got an error table.
std::string table_note() {
    return "An error table was added to the image (175531 bytes in all): one byte per sector, 0x01 sound, "
           "0x02 missing, 0x05 spoiled.\n";
}

// The error table, in image order: 0x05 for the sectors marked '?', 0x02 for
// those marked 'X', 0x01 for the rest.
std::string error_table_of(const std::map<sector_id, char>& marks) {
    std::string table;
    for (int t = 1; t <= 35; ++t)
        for (int sec = 0; sec < builder::track_sectors(t); ++sec) {
            const auto mark = marks.find({t, sec});
            table += static_cast<char>(mark == marks.end() ? 0x01 : mark->second == '?' ? 0x05 : 0x02);
        }
    return table;
}

// Checks that `image` is `expected` followed by the error table of `marks`.
void expect_image_with_table(const std::string& expected, const std::string& image,
                             const std::map<sector_id, char>& marks) {
    ASSERT_EQ(image.size(), 175531u);
    expect_image(expected, image.substr(0, 174848));
    const std::string table = error_table_of(marks);
    if (image.substr(174848) != table)
        ADD_FAILURE() << "error table\nexpected " << hex_dump(table) << "\nactual   " << hex_dump(image.substr(174848));
}

// ---- Streams that reach the end of track 35.

struct complete_case {
    const char* name;
    std::function<void(packet_stream*)> change;  // applied to the clean stream
    std::string err;
    std::set<sector_id> missing;
    std::vector<std::pair<sector_id, sector_id>> replaced;  // sector holds the data of another pattern
    std::set<int> guessed = {};  // tracks whose end the report says was guessed
};

void PrintTo(const complete_case& c, std::ostream* os) { *os << c.name; }

class CompleteCopy : public testing::TestWithParam<complete_case> {};

TEST_P(CompleteCopy, MessagesAndImage) {
    const complete_case& c = GetParam();
    packet_stream s = clean_stream();
    c.change(&s);
    const copy_run run = run_copy(adapter_sends(serialize(s)));
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(std::regex_match(run.out, SUCCESS)) << run.out;
    // The stream's messages, then the report: the map of exactly the sectors
    // lost; nothing at all when none is lost and no end was guessed.
    const std::string report = report_after(run.err, c.err);
    if (c.missing.empty() && c.guessed.empty()) {
        EXPECT_EQ(report, "");
    } else {
        EXPECT_EQ(report.rfind("Sector map of the tracks with losses (# stored", 0), 0u) << report;
        EXPECT_EQ(map_rows(report), expected_rows(c.missing, 'X', c.guessed)) << report;
    }
    std::string expected = image_without(c.missing);
    for (const auto& [where, pattern_of] : c.replaced)
        expected.replace(static_cast<std::size_t>(builder::image_offset(where.first, where.second)), 256,
                         sector_bytes(pattern_of.first, pattern_of.second));
    // Missing sectors: the image ends with its error table.
    if (c.missing.empty()) {
        EXPECT_EQ(run.image.size(), 174848u);
        expect_image(expected, run.image);
    } else {
        EXPECT_EQ(report.substr(report.size() - std::min(report.size(), table_note().size())), table_note());
        std::map<sector_id, char> marks;
        for (const sector_id& where : c.missing) marks[where] = 'X';
        expect_image_with_table(expected, run.image, marks);
    }
}

// The sector number carried by the packet at `index`.
int sector_at(const packet_stream& s, std::size_t index) { return s[index].spec.sector; }

packet_stream reference = clean_stream();

INSTANTIATE_TEST_SUITE_P(
    Streams, CompleteCopy,
    testing::Values(
        complete_case{"clean_disk", [](packet_stream*) {}, "", {}, {}},
        complete_case{"third_packet_rejected",
                      [](packet_stream* s) { (*s)[2].corrupt = true; },
                      checkbyte_error(3) + missing_warning(1), {{1, sector_at(reference, 2)}}, {}},
        complete_case{"retries_exhausted_on_track_7",
                      [](packet_stream* s) {
                          // Ten sectors, then the drive gives up on the track.
                          const std::size_t first = at(*s, 7, 0);
                          s->erase(s->begin() + static_cast<long>(first) + 10, s->begin() + static_cast<long>(at(*s, 7, -1)) + 1);
                          s->insert(s->begin() + static_cast<long>(first) + 10, retries_packet(7));
                      },
                      "WARNING: Sector retries exhausted for track 7\n" + missing_warning(11),
                      [] {
                          std::set<sector_id> m;
                          for (std::size_t k = 10; k < 21; ++k) m.insert({7, sector_at(reference, at(reference, 7, static_cast<int>(k)))});
                          return m;
                      }(),
                      {}},
        // The retries-exhausted packet fails its check byte: the sound reads
        // that follow, of sectors the track already holds with other data,
        // show that it ended its track, and nothing lands a track early.
        complete_case{"garbled_retries_packet_on_track_7",
                      [](packet_stream* s) { give_up(s, 7, 10, garbled_retries_packet(7)); },
                      checkbyte_error(137) + ended_warning(7, 137) + missing_warning(11),
                      [] {
                          std::set<sector_id> m;
                          for (std::size_t k = 10; k < 21; ++k) m.insert({7, sector_at(reference, at(reference, 7, static_cast<int>(k)))});
                          return m;
                      }(),
                      {}},
        // At zone boundaries the next track has fewer sectors: a number
        // only the first track can hold would tell too.
        complete_case{"garbled_retries_packet_on_track_17",
                      [](packet_stream* s) { give_up(s, 17, 4, garbled_retries_packet(17)); },
                      checkbyte_error(341) + ended_warning(17, 341) + missing_warning(17),
                      [] {
                          std::set<sector_id> m;
                          for (std::size_t k = 4; k < 21; ++k) m.insert({17, sector_at(reference, at(reference, 17, static_cast<int>(k)))});
                          return m;
                      }(),
                      {}},
        complete_case{"garbled_retries_packet_on_track_30",
                      [](packet_stream* s) { give_up(s, 30, 12, garbled_retries_packet(30)); },
                      checkbyte_error(593) + ended_warning(30, 593) + missing_warning(6),
                      [] {
                          std::set<sector_id> m;
                          for (std::size_t k = 12; k < 18; ++k) m.insert({30, sector_at(reference, at(reference, 30, static_cast<int>(k)))});
                          return m;
                      }(),
                      {}},
        complete_case{"retries_exhausted_ends_track_35",
                      [](packet_stream* s) {
                          s->erase(s->begin() + static_cast<long>(at(*s, 35, 0)), s->end());
                          s->push_back(retries_packet(35));
                      },
                      "WARNING: Sector retries exhausted for track 35\n" + missing_warning(17),
                      [] {
                          std::set<sector_id> m;
                          for (int sec = 0; sec < 17; ++sec) m.insert({35, sec});
                          return m;
                      }(),
                      {}},
        complete_case{"invalid_sector_code",
                      [](packet_stream* s) { (*s)[at(*s, 3, 4)].spec.sector_code_override = 0x00; },
                      "ERROR: illegal GCR value for sector\nERROR: illegal value for sector on current track\n" +
                          missing_warning(1),
                      {{3, sector_at(reference, at(reference, 3, 4))}}, {}},
        complete_case{"sector_out_of_range_on_last_packet",
                      [](packet_stream* s) {
                          stream_item& last = (*s)[at(*s, 25, -1)];
                          last.spec.sector = 18;  // valid code, beyond track 25's 18 sectors
                      },
                      "ERROR: illegal value for sector on current track\n" + missing_warning(1),
                      {{25, sector_at(reference, at(reference, 25, -1))}}, {}},
        complete_case{"duplicate_later_data_stand",
                      [](packet_stream* s) {
                          // A second copy of track 12's third sector, with other data, before the last.
                          stream_item dup = (*s)[at(*s, 12, 2)];
                          dup.spec.data = builder::pattern(99, 1);
                          s->insert(s->begin() + static_cast<long>(at(*s, 12, -1)), dup);
                      },
                      "", {}, {{{12, sector_at(reference, at(reference, 12, 2))}, {99, 1}}}},
        complete_case{"duplicates_on_many_tracks_count_by_marks_only",
                      [](packet_stream* s) {
                          for (int track : {1, 17, 18, 30, 35}) {
                              stream_item dup = (*s)[at(*s, track, 0)];
                              s->insert(s->begin() + static_cast<long>(at(*s, track, 1)), dup);
                          }
                      },
                      "", {}, {}},
        complete_case{"rejected_last_packet_of_track_5",
                      [](packet_stream* s) { (*s)[at(*s, 5, -1)].corrupt = true; },
                      checkbyte_error(105) + guessed_warning(5) + missing_warning(1),
                      {{5, sector_at(reference, at(reference, 5, -1))}}, {}, {5}},
        complete_case{"rejected_last_packets_of_tracks_17_and_18",
                      [](packet_stream* s) {
                          (*s)[at(*s, 17, -1)].corrupt = true;
                          (*s)[at(*s, 18, -1)].corrupt = true;
                      },
                      checkbyte_error(357) + guessed_warning(17) + checkbyte_error(376) + guessed_warning(18) +
                          missing_warning(2),
                      {{17, sector_at(reference, at(reference, 17, -1))}, {18, sector_at(reference, at(reference, 18, -1))}},
                      {}, {17, 18}},
        complete_case{"rejected_middle_and_last_of_track_24",
                      [](packet_stream* s) {
                          (*s)[at(*s, 24, 3)].corrupt = true;
                          (*s)[at(*s, 24, -1)].corrupt = true;
                      },
                      checkbyte_error(475) + checkbyte_error(490) + guessed_warning(24) + missing_warning(2),
                      {{24, sector_at(reference, at(reference, 24, 3))}, {24, sector_at(reference, at(reference, 24, -1))}},
                      {}, {24}},
        complete_case{"rejected_last_packet_of_track_35",
                      [](packet_stream* s) { s->back().corrupt = true; },
                      checkbyte_error(683) + guessed_warning(35) + missing_warning(1),
                      {{35, sector_at(reference, reference.size() - 1)}}, {}, {35}},
        complete_case{"rejected_last_after_a_duplicate",
                      [](packet_stream* s) {
                          stream_item dup = (*s)[at(*s, 9, 0)];
                          s->insert(s->begin() + static_cast<long>(at(*s, 9, 5)), dup);
                          (*s)[at(*s, 9, -1)].corrupt = true;
                      },
                      checkbyte_error(190) + guessed_warning(9) + missing_warning(1),
                      {{9, sector_at(reference, at(reference, 9, -1))}}, {}, {9}},
        complete_case{"rejected_duplicate_then_marked_last",
                      [](packet_stream* s) {
                          // The rejected packet was a copy: every sector of track 9
                          // arrives, the marked last one after the count seemed full.
                          stream_item dup = (*s)[at(*s, 9, 0)];
                          dup.corrupt = true;
                          s->insert(s->begin() + static_cast<long>(at(*s, 9, 5)), dup);
                      },
                      checkbyte_error(174), {}, {}},
        complete_case{"rejected_retries_packet_neighbour",
                      [](packet_stream* s) {
                          // A rejected packet in a track the drive then gives up on.
                          const std::size_t first = at(*s, 30, 0);
                          (*s)[first + 1].corrupt = true;
                          s->erase(s->begin() + static_cast<long>(first) + 6, s->begin() + static_cast<long>(at(*s, 30, -1)) + 1);
                          s->insert(s->begin() + static_cast<long>(first) + 6, retries_packet(30));
                      },
                      checkbyte_error(582) + "WARNING: Sector retries exhausted for track 30\n" + missing_warning(13),
                      [] {
                          std::set<sector_id> m;
                          const std::size_t first = at(reference, 30, 0);
                          m.insert({30, sector_at(reference, first + 1)});
                          for (std::size_t k = 6; k < 18; ++k) m.insert({30, sector_at(reference, first + k)});
                          return m;
                      }(),
                      {}}),
    [](const testing::TestParamInfo<complete_case>& p) { return std::string(p.param.name); });

TEST(CompleteCopy, FirstBytesAfterTheEchoArePacketBytesEvenWhenTheyReadOK) {
    packet_stream s = clean_stream();
    std::string stream = serialize(s);
    // Make the first packet begin with "OK" and keep its check byte right.
    unsigned char check = static_cast<unsigned char>(stream[323]);
    check = static_cast<unsigned char>(check ^ static_cast<unsigned char>(stream[0]) ^ 'O');
    check = static_cast<unsigned char>(check ^ static_cast<unsigned char>(stream[1]) ^ 'K');
    stream[0] = 'O';
    stream[1] = 'K';
    stream[323] = static_cast<char>(check);
    const copy_run run = run_copy(adapter_sends(stream));
    EXPECT_EQ(run.result, 1);
    // The packet went through as a sector, one the disk's checksum (and
    // perhaps the codes) now call spoiled.
    const std::string warned = "WARNING: spoiled sector on track 1, sector " + std::to_string(s[0].spec.sector) + ": ";
    EXPECT_EQ(run.err.rfind(warned, 0), 0u) << run.err;
    // Only the first GCR group (data bytes 0-3) of that sector can change.
    std::string expected = image_without({});
    const std::size_t first = static_cast<std::size_t>(builder::image_offset(1, s[0].spec.sector));
    expected.replace(first, 4, run.image.substr(first, 4));
    expect_image_with_table(expected, run.image, {{{1, s[0].spec.sector}, '?'}});
}

TEST(CompleteCopy, WrongGuessMakesTheLaterTracksUncertain) {
    // Track 12: a rejected copy of its first packet, just before its last,
    // makes the count full one packet early, and an unmarked copy of a
    // sector comes before the real last packet. That copy lands on track 13,
    // track 12's mark ends "13" after two packets, and every later track is
    // one off.
    packet_stream s = clean_stream();
    stream_item first = s[at(s, 12, 0)];
    first.corrupt = true;
    stream_item repeat = s[at(s, 12, 5)];
    s.insert(s.begin() + static_cast<long>(at(s, 12, -1)), {first, repeat});
    const copy_run run = run_copy(adapter_sends(serialize(s)));
    EXPECT_EQ(run.result, 1);
    const int rejected = static_cast<int>(at(s, 12, 20)) + 1;
    const std::string fixed = checkbyte_error(rejected) + guessed_warning(12) +
                              "WARNING: track 13 ended short after a guessed track end: tracks 13-35 may hold "
                              "sectors of the track before them\n";
    ASSERT_EQ(run.err.substr(0, fixed.size()), fixed) << run.err;
    const std::map<int, std::string> rows = map_rows(run.err);
    EXPECT_EQ(rows.count(12), 1u);
    EXPECT_NE(rows.at(12).find("  end guessed"), std::string::npos) << run.err;
    for (int t = 13; t <= 35; ++t) {
        ASSERT_EQ(rows.count(t), 1u) << t << "\n" << run.err;
        EXPECT_NE(rows.at(t).find("  uncertain"), std::string::npos) << t << "\n" << run.err;
    }
}

TEST(CompleteCopy, PromptEndsTheCopyWhenTheLastTrackEndIsGarbled) {
    // Track 35 given up on, its retries-exhausted packet garbled: the copy
    // cannot count the stream's last track end, and only the adapter's
    // prompt after it shows the stream is over. The copy finishes at once,
    // not when the idle budget runs out.
    packet_stream s = clean_stream();
    give_up(&s, 35, 8, garbled_retries_packet(35));
    const int rejected = static_cast<int>(s.size());
    const copy_run run = run_copy(adapter_sends(serialize(s) + "\r\n> "), 8, nullptr, 30);
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(std::regex_match(run.out, SUCCESS)) << run.out;
    const std::string fixed = checkbyte_error(rejected) + "WARNING: track 35 ended at rejected packet " +
                              std::to_string(rejected) +
                              ", where the drive most likely gave up on it: its sectors not received are "
                              "missing\n" +
                              missing_warning(9);
    EXPECT_EQ(run.err.substr(0, fixed.size()), fixed) << run.err;
    EXPECT_EQ(run.err.find("uncertain"), std::string::npos) << run.err;
    EXPECT_EQ(fake_written().back(), '\r');  // a fresh prompt asked for, for the next run
}

TEST(CompleteCopy, TwoGarbledTrackEndsInARowAreNamedUncertain) {
    // Tracks 7 and 8 both given up on, both retries-exhausted packets
    // garbled: the second comes while the first is in doubt, and nothing
    // after them can tell both apart. Every track that may hold a
    // neighbour's sectors is named, and the copy ends without waiting out
    // its budget.
    packet_stream s = clean_stream();
    give_up(&s, 7, 10, garbled_retries_packet(7));
    give_up(&s, 8, 10, garbled_retries_packet(8));
    const copy_run run = run_copy(adapter_sends(serialize(s) + "\r\n> "), 8, nullptr, 30);
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(std::regex_match(run.out, SUCCESS)) << run.out;
    const std::map<int, std::string> rows = map_rows(run.err);
    for (int t = 7; t <= 35; ++t) {
        ASSERT_EQ(rows.count(t), 1u) << t << "\n" << run.err;
        EXPECT_NE(rows.at(t).find("  uncertain"), std::string::npos) << t << "\n" << run.err;
    }
}

TEST(CompleteCopy, RejectedCopyEarlyInATrackShiftsNothing) {
    // The same copies earlier in track 12: the rejected one after the first
    // packet, so the count alone never ends the track. The stream's end
    // shows that no track ended at the rejected packet: every sector at its
    // place, nothing flagged.
    packet_stream s = clean_stream();
    stream_item first = s[at(s, 12, 0)];
    first.corrupt = true;
    s.insert(s.begin() + static_cast<long>(at(s, 12, 1)), first);
    stream_item repeat = s[at(s, 12, 5)];
    s.insert(s.begin() + static_cast<long>(at(s, 12, -1)), repeat);
    const copy_run run = run_copy(adapter_sends(serialize(s)));
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.err, checkbyte_error(static_cast<int>(at(s, 12, 1)) + 1));
    expect_image(image_without({}), run.image);
}

// ---- Sectors the disk itself spoiled: the clean transfer of a bad block.

constexpr int CODE_OF_BYTE_128_HIGH = 256;  // block code index of data byte 128's high nybble
constexpr int CODE_OF_CHECKSUM_LOW = 513;

std::uint8_t checksum_of(const builder::sector_data& d) {
    std::uint8_t x = 0;
    for (std::uint8_t b : d) x ^= b;
    return x;
}

std::string spoiled_warning(int track, int sector, const std::string& what, bool kept = false) {
    return "WARNING: spoiled sector on track " + std::to_string(track) + ", sector " + std::to_string(sector) +
           ": " + what + (kept ? "; the sound read before it is kept" : "") + "\n";
}

// Spoils the packet at `index` of `s` with `code` at block code `code_index`.
void spoil(packet_stream* s, std::size_t index, int code_index, unsigned code) {
    (*s)[index].spoil_index = code_index;
    (*s)[index].spoil_code = code;
}

// The data the image receives for a sector whose byte 128 has the high
// nybble code `code` (an invalid code reads as nybble 15).
std::string with_byte_128_high(int track, int sector, unsigned code) {
    std::string data = sector_bytes(track, sector);
    unsigned nybble = 15;
    for (unsigned n = 0; n < 16; ++n)
        if (builder::nybble_code[n] == code) nybble = n;
    data[128] = static_cast<char>((static_cast<unsigned char>(data[128]) & 0x0Fu) | (nybble << 4));
    return data;
}

struct spoiled_case {
    const char* name;
    std::function<void(packet_stream*)> change;
    std::function<std::string()> err;        // the stream's messages, then the report
    std::map<sector_id, char> marks;         // map marks and table codes: '?' spoiled, 'X' missing
    std::map<sector_id, std::string> data;   // sectors that differ from the pattern
};

void PrintTo(const spoiled_case& c, std::ostream* os) { *os << c.name; }

class SpoiledSectors : public testing::TestWithParam<spoiled_case> {};

// The sector the packet at `index` of the reference stream carries.
sector_id carried(std::size_t index) { return {reference[index].track, reference[index].spec.sector}; }

TEST_P(SpoiledSectors, ReportedMarkedAndTabled) {
    const spoiled_case& c = GetParam();
    packet_stream s = clean_stream();
    c.change(&s);
    const copy_run run = run_copy(adapter_sends(serialize(s)));
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(std::regex_match(run.out, SUCCESS)) << run.out;
    const std::string fixed = c.err();
    const std::string report = report_after(run.err, fixed);
    std::set<sector_id> spoiled_or_missing;
    for (const auto& [where, mark] : c.marks) spoiled_or_missing.insert(where);
    std::string expected = image_without({});
    for (const auto& [where, bytes] : c.data)
        expected.replace(static_cast<std::size_t>(builder::image_offset(where.first, where.second)), 256, bytes);
    if (c.marks.empty()) {
        // Sound in the end: the plain image, nothing more said.
        EXPECT_EQ(report, "");
        EXPECT_EQ(run.image.size(), 174848u);
        expect_image(expected, run.image);
        return;
    }
    // The map shows each sector with its own mark.
    std::map<int, std::string> rows = expected_rows(spoiled_or_missing, '?');
    for (const auto& [where, mark] : c.marks)
        rows[where.first][static_cast<std::size_t>(where.second)] = mark;
    EXPECT_EQ(map_rows(report), rows) << report;
    EXPECT_GE(report.size(), table_note().size());
    EXPECT_EQ(report.substr(report.size() - std::min(report.size(), table_note().size())), table_note()) << report;
    // The image, then one table byte per sector in image order.
    expect_image_with_table(expected, run.image, c.marks);
}

// Packets of the reference stream: the 40th (a sector of track 2), and the
// last of track 18.
const std::size_t P40 = 39;
const std::size_t LAST_OF_18 = at(reference, 18, -1);

INSTANTIATE_TEST_SUITE_P(
    Streams, SpoiledSectors,
    testing::Values(
        spoiled_case{"invalid_code_in_the_data",
                     [](packet_stream* s) { spoil(s, P40, CODE_OF_BYTE_128_HIGH, 0x00); },
                     [] {
                         const auto [trk, sec] = carried(P40);
                         const std::string read = with_byte_128_high(trk, sec, 0x00);
                         // The checksum no longer fits either, unless the nybble was 15 already.
                         const bool mismatch = read != sector_bytes(trk, sec);
                         return spoiled_warning(trk, sec, mismatch ? "invalid GCR code, checksum mismatch"
                                                                 : "invalid GCR code");
                     },
                     {{carried(P40), '?'}},
                     {{carried(P40), with_byte_128_high(carried(P40).first, carried(P40).second, 0x00)}}},
        spoiled_case{"other_data_in_valid_code",
                     [](packet_stream* s) {
                         const auto [trk, sec] = carried(P40);
                         const unsigned high = static_cast<unsigned char>(sector_bytes(trk, sec)[128]) >> 4;
                         spoil(s, P40, CODE_OF_BYTE_128_HIGH, builder::nybble_code[high ^ 0x5]);
                     },
                     [] { return spoiled_warning(carried(P40).first, carried(P40).second, "checksum mismatch"); },
                     {{carried(P40), '?'}},
                     {{carried(P40), [] {
                           const auto [trk, sec] = carried(P40);
                           std::string d = sector_bytes(trk, sec);
                           d[128] = static_cast<char>(static_cast<unsigned char>(d[128]) ^ 0x50);
                           return d;
                       }()}}},
        spoiled_case{"invalid_code_in_the_checksum_of_a_last_packet",
                     [](packet_stream* s) { spoil(s, LAST_OF_18, CODE_OF_CHECKSUM_LOW, 0x1F); },
                     [] {
                         const auto [trk, sec] = carried(LAST_OF_18);
                         const bool mismatch = (checksum_of(builder::pattern(trk, sec)) & 0x0F) != 0x0F;
                         return spoiled_warning(trk, sec, mismatch ? "invalid GCR code, checksum mismatch"
                                                                 : "invalid GCR code");
                     },
                     {{carried(LAST_OF_18), '?'}},
                     {}},
        spoiled_case{"spoiled_then_read_again_sound",
                     [](packet_stream* s) {
                         stream_item again = (*s)[P40];
                         spoil(s, P40, CODE_OF_BYTE_128_HIGH, 0x00);
                         s->insert(s->begin() + static_cast<long>(P40) + 1, again);
                     },
                     [] {
                         const auto [trk, sec] = carried(P40);
                         return spoiled_warning(trk, sec, "invalid GCR code, checksum mismatch") + "Track " +
                                std::to_string(trk) + " sector " + std::to_string(sec) +
                                " read again, sound: it replaces the spoiled read.\n";
                     },
                     {},
                     {}},
        spoiled_case{"sound_then_spoiled_keeps_the_sound_read",
                     [](packet_stream* s) {
                         stream_item again = (*s)[P40];
                         again.spoil_index = CODE_OF_BYTE_128_HIGH;
                         again.spoil_code = 0x00;
                         s->insert(s->begin() + static_cast<long>(P40) + 1, again);
                     },
                     [] {
                         return spoiled_warning(carried(P40).first, carried(P40).second,
                                                "invalid GCR code, checksum mismatch", true);
                     },
                     {},
                     {}},
        spoiled_case{"spoiled_and_missing_in_one_table",
                     [](packet_stream* s) {
                         spoil(s, P40, CODE_OF_BYTE_128_HIGH, 0x00);
                         (*s)[P40 + 1].corrupt = true;
                     },
                     [] {
                         return spoiled_warning(carried(P40).first, carried(P40).second,
                                                "invalid GCR code, checksum mismatch") +
                                checkbyte_error(static_cast<int>(P40) + 2) + missing_warning(1);
                     },
                     {{carried(P40), '?'}, {carried(P40 + 1), 'X'}},
                     {{carried(P40), with_byte_128_high(carried(P40).first, carried(P40).second, 0x00)},
                      {carried(P40 + 1), std::string(256, '\0')}}}),
    [](const testing::TestParamInfo<spoiled_case>& p) { return std::string(p.param.name); });

TEST(SpoiledSectors, FailedCopyGetsNoTable) {
    packet_stream s = clean_stream();
    spoil(&s, P40, CODE_OF_BYTE_128_HIGH, 0x00);
    const copy_run run = run_copy(adapter_sends(serialize(s).substr(0, 100 * 324)));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.image.size(), static_cast<std::size_t>(image_of_first(reference, 100).size()));
    const std::string report = report_after(run.err, spoiled_warning(carried(P40).first, carried(P40).second,
                                                                     "invalid GCR code, checksum mismatch"));
    EXPECT_EQ(map_rows(report).at(2)[static_cast<std::size_t>(carried(P40).second)], '?') << report;
    EXPECT_EQ(report.find("error table"), std::string::npos) << report;
}

// ---- Runs that end early, and the conversation before the stream.

struct early_case {
    const char* name;
    int drive;
    std::function<void()> script;
    int result;
    std::string out;
    std::string err;
    std::string sent;
    std::string image;
    std::size_t packets = 0;  // packets of the reference stream that arrived: a report follows
};

void PrintTo(const early_case& c, std::ostream* os) { *os << c.name; }

class EarlyEnd : public testing::TestWithParam<early_case> {};

TEST_P(EarlyEnd, ReportsAndKeepsWhatWasStored) {
    const early_case& c = GetParam();
    const copy_run run = run_copy(c.script, c.drive);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.out, c.out);
    if (c.packets == 0) {
        EXPECT_EQ(run.err, c.err);
    } else {
        // The report: the track the stream stopped on, sector by sector, and
        // that the rest is not in the image.
        const int stop = reference[c.packets].track;
        std::set<sector_id> not_copied;
        for (int sec = 0; sec < builder::track_sectors(stop); ++sec) not_copied.insert({stop, sec});
        for (std::size_t i = 0; i < c.packets; ++i) not_copied.erase({reference[i].track, reference[i].spec.sector});
        const std::string report = report_after(run.err, c.err);
        EXPECT_EQ(map_rows(report), expected_rows(not_copied, '.')) << report;
        EXPECT_NE(report.find("\ntracks " + std::to_string(stop + 1) + "-35 not copied\nThe copy stopped on track " +
                              std::to_string(stop) + ": the rest of the disk is not in the image.\n"),
                  std::string::npos)
            << report;
        if (stop < 18) {
            EXPECT_NE(report.find("The directory (track 18) was not copied: the files cannot be named.\n"),
                      std::string::npos)
                << report;
        }
    }
    EXPECT_EQ(fake_written(), c.sent) << "expected " << hex_dump(c.sent) << "\nactual   " << hex_dump(fake_written());
    expect_image(c.image, run.image);
}

const std::string stream_ref = serialize(reference);

// What comes on standard error right after "timed out." in the middle of the
// stream (run_copy gives -t 2), before the damage report.
// The adapter then finishes, or stays silent.
std::string ran_out_on_track(int track, bool finishes = false) {
    return "The idle budget (-t 2) ran out on track " + std::to_string(track) +
           ": the drive was silent for that long in all. A disk the drive has to retry a lot needs more, such as "
           "-t 300.\n"
           "Letting the adapter finish sending, within the same idle budget again (-t 2; Ctrl-C to stop at "
           "once).\n" +
           (finishes ? std::string("The adapter has finished and is ready for the next run.\n")
                     : std::string("The adapter may still have the rest of this task to send. Give it time to "
                                   "finish before the next run; if that run cannot synchronize, unplug the "
                                   "adapter and plug it in again (README: Troubleshooting).\n"));
}
const std::string STILL_SENDING_EARLIER =
    "Data kept coming without a prompt: the adapter was most likely still sending the rest of an earlier task. "
    "Wait until it has finished and run again; if it never stops, unplug the adapter and plug it in again "
    "(README: Troubleshooting).\n";
const std::string DRAINED_334 =
    "The adapter is still sending the rest of an earlier task: discarding it up to its prompt... 334 bytes "
    "discarded.\n";
// Packets up to the middle of track 20.
const std::size_t middle_of_20 = at(reference, 20, 9);

INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyEnd,
    testing::Values(
        early_case{"silent_in_the_middle_of_track_20", 8,
                   adapter_sends(stream_ref.substr(0, middle_of_20 * 324)), 0,
                   "Dumping disk contents... timed out.\n", ran_out_on_track(20), "ws 35 0x8\r",
                   image_of_first(reference, middle_of_20), middle_of_20},
        // Silent past the budget inside track 20, then the rest of the disk
        // and the prompt: the adapter is let finish, and a fresh prompt asked.
        early_case{"silent_then_the_rest", 8,
                   [] {
                       adapter_sends(stream_ref.substr(0, middle_of_20 * 324))();
                       fake_read_empty(2000);
                       fake_read_bytes(stream_ref.substr(middle_of_20 * 324) + "\r\n> ");
                   },
                   0, "Dumping disk contents... timed out.\n", ran_out_on_track(20, true), "ws 35 0x8\r\r",
                   image_of_first(reference, middle_of_20), middle_of_20},
        early_case{"silent_within_a_packet", 8, adapter_sends(stream_ref.substr(0, 5 * 324 + 100)), 0,
                   "Dumping disk contents... timed out.\n", ran_out_on_track(1), "ws 35 0x8\r",
                   image_of_first(reference, 5), 5},
        early_case{"read_call_fails_on_track_2", 8,
                   [] {
                       adapter_sends(stream_ref.substr(0, 30 * 324))();
                       fake_read_fail("abc");
                   },
                   0, "Dumping disk contents... failed.\n", "", "ws 35 0x8\r", image_of_first(reference, 30), 30},
        early_case{"drive_9", 9, adapter_sends("", "ws 35 0x9\r\n"), 0, "Dumping disk contents... timed out.\n", "",
                   "ws 35 0x9\r", ""},
        early_case{"drive_11", 11, adapter_sends("", "ws 35 0xb\r\n"), 0, "Dumping disk contents... timed out.\n", "",
                   "ws 35 0xb\r", ""},
        early_case{"wrong_echo", 8, adapter_sends(stream_ref, "ws 35 0x9\r\n"), 0, "Dumping disk contents... failed.\n",
                   "", "ws 35 0x8\r", ""},
        early_case{"no_prompt", 8, [] { fake_read_bytes("booting..."); }, 0, "",
                   "Timeout synchronizing with device.\n", "", ""},
        early_case{"sync_read_fails", 8, [] { fake_read_fail("x"); }, 0, "", "Error synchronizing with device.\n", "",
                   ""},
        // More than the packet buffer before the prompt: drained, then the
        // copy goes on to its command.
        early_case{"prompt_beyond_the_packet_buffer", 8,
                   [] {
                       fake_read_bytes(std::string(330, '.') + "\r\n> ");
                       fake_read_empty(PROMPT_QUIET_POLLS);
                       fake_read_bytes("ws 35 0x8\r\n");
                   },
                   0, "Dumping disk contents... timed out.\n", DRAINED_334, "ws 35 0x8\r", ""},
        // A stream that never reaches its prompt outlasts the budget.
        early_case{"stream_without_prompt_beyond_the_packet_buffer", 8,
                   [] { fake_read_bytes(std::string(330, '.')); }, 0, "",
                   "The adapter is still sending the rest of an earlier task: discarding it up to its prompt... "
                   "330 bytes discarded.\nTimeout synchronizing with device.\n" + STILL_SENDING_EARLIER, "", ""},
        early_case{"prompt_fills_the_buffer_exactly", 8,
                   [] {
                       fake_read_bytes(std::string(320, '.') + "\r\n> ");
                       fake_read_bytes("ws 35 0x8\r\n");
                   },
                   0, "Dumping disk contents... timed out.\n", "", "ws 35 0x8\r", "" }),
    [](const testing::TestParamInfo<early_case>& p) { return std::string(p.param.name); });

// ---- The image file cannot take the data.

#ifndef _WIN32
// After a failed write the report warns that stdio may have held back data.
const std::string REFUSED_NOTE = "The image file refused data: sectors shown as stored may be missing from it.\n";

// The system's reason after the failed save, with its advice.
std::string full_disk_reason(int error) {
    return std::string(std::strerror(error)) + ". The disk is full: free some space on it, or name a file on another one.\n";
}

TEST(SaveFailure, FullDeviceEndsTheCopyWithStatusFailure) {
    // The image is held in memory while the stream comes, so the whole disk
    // is read; only writing it out fails, and the copy with it.
    std::FILE* full = std::fopen("/dev/full", "wb+");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    const copy_run run = run_copy(adapter_sends(stream_ref), 8, full);
    std::fclose(full);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, "Dumping disk contents... failed.\n");
    EXPECT_EQ(run.err, "ERROR: could not save to file\n" + full_disk_reason(ENOSPC) + REFUSED_NOTE);
}

TEST(SaveFailure, ImageCutShortByAFullDiskIsReported) {
    // The drive gives up on track 35 after four sectors, so the image ends
    // with zeros where its other sectors belong. A file size limit 100 bytes
    // short of a whole image stops the image as it is written out, within
    // those zeros.
    packet_stream s = clean_stream();
    s.erase(s.begin() + static_cast<long>(at(s, 35, 0)), s.end());
    for (int sector = 0; sector < 4; ++sector) {
        stream_item item;
        item.track = 35;
        item.spec.sector = sector;
        item.spec.data = builder::pattern(35, sector);
        s.push_back(item);
    }
    s.push_back(retries_packet(35));
    long highest = 0;
    for (const stream_item& item : s)
        if (!item.spec.retries_exhausted)
            highest = std::max(highest, builder::image_offset(item.track, item.spec.sector) + 256);
    const long limit = 174848 - 100;
    ASSERT_LT(highest, limit);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = static_cast<rlim_t>(limit);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::FILE* file = std::tmpfile();
    const copy_run run = file ? run_copy(adapter_sends(serialize(s)), 8, file) : copy_run{};
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, "Dumping disk contents... failed.\n");
    // The whole stream came: the report shows track 35's lost sectors.
    const std::string report =
        report_after(run.err, "WARNING: Sector retries exhausted for track 35\nERROR: could not save to file\n" +
                                  full_disk_reason(EFBIG) + REFUSED_NOTE);
    std::set<sector_id> lost;
    for (int sec = 4; sec < 17; ++sec) lost.insert({35, sec});
    EXPECT_EQ(map_rows(report), expected_rows(lost, 'X')) << report;
    EXPECT_EQ(report.find("The copy stopped"), std::string::npos) << report;
}
#endif

// ---- The progress display, as a terminal shows it.

// Plays what was written to a terminal: backspace steps left within the
// line, newline starts the next, other characters overwrite. Returns the
// visible text, blanks at the end of each line dropped as a screen shows them.
std::string screen_line(const std::string& written) {
    std::vector<std::string> lines(1);
    std::size_t cursor = 0;
    for (char ch : written) {
        std::string& line = lines.back();
        if (ch == '\b') {
            if (cursor > 0) --cursor;
        } else if (ch == '\n') {
            lines.emplace_back();
            cursor = 0;
        } else {
            if (cursor < line.size())
                line[cursor] = ch;
            else
                line += ch;
            ++cursor;
        }
    }
    std::string screen;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        while (!line.empty() && line.back() == ' ') line.pop_back();
        screen += line + (i + 1 < lines.size() ? "\n" : "");
    }
    return screen;
}

struct display_case {
    const char* name;
    int track;
    std::uint32_t seen;
    int stored;
    const char* shown;
    int tracks = 35;
};

void PrintTo(const display_case& c, std::ostream* os) { *os << c.name; }

class ProgressDisplay : public testing::TestWithParam<display_case> {};

TEST_P(ProgressDisplay, DrawsAndErasesWithoutTrace) {
    const display_case& c = GetParam();
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("Dumping disk contents... ", f);
    progress_display display{f, 0};
    progress_draw(&display, D64_TRACKS, 1, 0x1FFFFF, 683);  // a longer display first
    progress_draw(&display, c.tracks, c.track, c.seen, c.stored);
    const std::string drawn = read_all(f);
    EXPECT_EQ(screen_line(drawn), std::string("Dumping disk contents... ") + c.shown);
    std::fseek(f, 0, SEEK_END);
    progress_erase(&display);
    std::fputs("timed out.\n", f);
    EXPECT_EQ(screen_line(read_all(f)), "Dumping disk contents... timed out.\n");
    std::fclose(f);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ProgressDisplay,
    testing::Values(display_case{"start", 1, 0, 0, "track  1/35 [.....................]   0%"},
                    display_case{"some_of_track_18", 18, 0x5, 360, "track 18/35 [#.#................]  52%"},
                    display_case{"last_track_full", 35, 0x1FFFF, 683, "track 35/35 [#################] 100%"},
                    display_case{"forty_tracks", 38, 0x3, 700, "track 38/40 [##...............]  91%", 40}),
    [](const testing::TestParamInfo<display_case>& p) { return std::string(p.param.name); });

TEST(ProgressDisplay, NothingWithoutATerminal) {
    progress_display display{};
    progress_draw(&display, D64_TRACKS, 3, 0xFF, 10);  // must not touch a null stream
    progress_erase(&display);
    EXPECT_EQ(display.shown, 0);
}

// ---- The stream read into memory, as a mend reads it.

// A read of `sector` on `track` that the disk itself spoiled: other data
// than the sector's, and a checksum code that is no nybble's.
std::string spoiled_read(int track, int sector, bool last) {
    builder::packet_spec spec;
    spec.sector = sector;
    spec.last = last;
    spec.data = builder::pattern(track + 40, sector);
    auto restored = builder::restored_bytes(spec);
    builder::set_block_code(restored, 512, 0x00);
    return builder::as_string(builder::raw_from_restored(restored));
}

// The stream with `insert(track, sector)` put before (or in place of, when
// `replace`) the sound packet of each listed sector.
std::string with_reads(const packet_stream& s, const std::vector<std::pair<sector_id, int>>& changes) {
    std::string out;
    for (const stream_item& item : s) {
        std::string sound = builder::as_string(builder::build_packet(item.spec));
        std::string here = sound;
        for (const auto& [where, how] : changes) {
            if (where != sector_id{item.track, item.spec.sector}) continue;
            const std::string spoiled = spoiled_read(item.track, item.spec.sector, how == 0 && item.spec.last);
            if (how == 0) here = spoiled;                 // only a spoiled read
            if (how == 1) here = spoiled + sound;         // spoiled, then sound
            if (how == 2) here = sound + spoiled_read(item.track, item.spec.sector, false);  // sound, then spoiled
        }
        out += here;
    }
    return out;
}

struct memory_run {
    stream_outcome outcome;
    std::string out;
    std::string err;
    std::string image;
    copy_damage damage;
};

memory_run read_into_memory(const std::string& after_echo, int timeout = 2) {
    fake_reset();
    adapter_sends(after_echo)();
    serial_port port{};
    progress_display display;
    std::string image(static_cast<std::size_t>(D64_IMAGE_BYTES), '\0');
    memory_run run{};
    stream_target target;
    target.image = reinterpret_cast<std::uint8_t*>(image.data());
    target.damage = &run.damage;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    read_stream_into_image(&port, 8, timeout, &display, &target, &run.outcome);
    std::fflush(stdout);
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    run.image = image;
    return run;
}

std::string spoiled_bytes(int track, int sector) { return sector_bytes(track + 40, sector); }

TEST(StreamIntoMemory, SameSectorsAndMessagesAsTheFile) {
    // Spoiled then sound, sound then spoiled, spoiled only (once as its
    // track's last packet): memory and file end with the same sectors, the
    // sound reads kept, and the stream says the same on standard error.
    const std::vector<std::pair<sector_id, int>> changes = {
        {{3, 4}, 1}, {{5, 6}, 2}, {{7, 8}, 0}, {{9, 0}, 0}};
    const memory_run run = read_into_memory(with_reads(clean_stream(), changes));
    EXPECT_EQ(run.outcome.result, STREAM_COMPLETE);
    EXPECT_EQ(run.out, "Dumping disk contents... ");  // the caller completes the line
    std::string expected = image_without({});
    for (const sector_id& spoiled : {sector_id{7, 8}, sector_id{9, 0}})
        expected.replace(static_cast<std::size_t>(builder::image_offset(spoiled.first, spoiled.second)), 256,
                         spoiled_bytes(spoiled.first, spoiled.second));
    expect_image(expected, run.image);
    EXPECT_EQ(run.damage.stop_track, 0);
    for (int t = 1; t <= 35; ++t)
        for (int sector = 0; sector < builder::track_sectors(t); ++sector) {
            const bool spoiled = (t == 7 && sector == 8) || (t == 9 && sector == 0);
            EXPECT_EQ(run.damage.sectors[sector_index(t, sector)], spoiled ? SECTOR_SPOILED : SECTOR_STORED)
                << t << "/" << sector;
        }
    const std::regex warnings(
        "WARNING: spoiled sector on track 3, sector 4: [^\n]*\n"
        "Track 3 sector 4 read again, sound: it replaces the spoiled read\\.\n"
        "WARNING: spoiled sector on track 5, sector 6: [^\n]*; the sound read before it is kept\n"
        "WARNING: spoiled sector on track 7, sector 8: [^\n]*\n"
        "WARNING: spoiled sector on track 9, sector 0: [^\n]*\n");
    EXPECT_TRUE(std::regex_match(run.err, warnings)) << run.err;

    const copy_run copy = run_copy(adapter_sends(with_reads(clean_stream(), changes)));
    EXPECT_EQ(copy.result, 1);
    EXPECT_EQ(copy.err.substr(0, run.err.size()), run.err);
    expect_image(expected, copy.image.substr(0, static_cast<std::size_t>(D64_IMAGE_BYTES)));
}

TEST(StreamIntoMemory, StreamThatStopsKeepsWhatCame) {
    // 100 packets: tracks 1-4 whole, 16 sectors of track 5.
    packet_stream s = clean_stream();
    s.resize(100);
    const memory_run run = read_into_memory(serialize(s), 1);
    EXPECT_EQ(run.outcome.result, STREAM_BROKEN);
    EXPECT_EQ(run.outcome.packets, 100);
    EXPECT_EQ(run.out, "Dumping disk contents... timed out.\n");
    EXPECT_EQ(run.damage.stop_track, 5);
    int stored = 0;
    for (int index = 0; index < D64_SECTORS; ++index) {
        const sector_condition c = run.damage.sectors[index];
        EXPECT_TRUE(c == SECTOR_STORED || c == SECTOR_NOT_COPIED) << index;
        stored += c == SECTOR_STORED ? 1 : 0;
        if (index < sector_index(5, 0)) {
            EXPECT_EQ(c, SECTOR_STORED) << index;
        }
        if (index >= sector_index(6, 0)) {
            EXPECT_EQ(c, SECTOR_NOT_COPIED) << index;
        }
    }
    EXPECT_EQ(stored, 100);
    EXPECT_EQ(run.image.substr(0, 84 * 256), image_without({}).substr(0, 84 * 256));
}

TEST(StreamIntoMemory, NothingReadWhenTheCommandFails) {
    fake_reset();
    fake_read_bytes("Orvelan adapter\r\n> ");
    fake_read_bytes("ws 35 0x9\r\n");  // the echo of another line
    serial_port port{};
    progress_display display;
    std::string image(static_cast<std::size_t>(D64_IMAGE_BYTES), '\0');
    copy_damage damage;
    stream_target target;
    target.image = reinterpret_cast<std::uint8_t*>(image.data());
    target.damage = &damage;
    stream_outcome outcome;
    testing::internal::CaptureStdout();
    read_stream_into_image(&port, 8, 1, &display, &target, &outcome);
    EXPECT_EQ(outcome.result, STREAM_NOT_STARTED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Dumping disk contents... failed.\n");
}

// ---- Disks of 40 tracks

const char* const ECHO_40 = "ws 40 0x8\r\n";

std::string retries_warning(int track) {
    return "WARNING: Sector retries exhausted for track " + std::to_string(track) + "\n";
}

// A 35-track disk asked for 40: the drive finds nothing on tracks 36-40 and
// gives up on each at once.
void add_empty_tracks(packet_stream* s) {
    for (int t = 36; t <= 40; ++t) s->push_back(retries_packet(t));
}

const char* const ONLY_35_TRACKS =
    "Tracks 36-40 hold no sectors: the drive gave up on each of them at once. The disk has 35 tracks, and the "
    "image holds those 35.\n";

TEST(FortyTracks, CleanCopyHoldsEveryTrack) {
    const copy_run run = run_copy(adapter_sends(serialize(clean_stream(40)), ECHO_40), 8, nullptr, 2, 40);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(fake_written(), "ws 40 0x8\r");
    EXPECT_TRUE(std::regex_match(run.out, SUCCESS)) << run.out;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.image.size(), 196608u);
    EXPECT_EQ(run.image, image_without({}, 40));
}

TEST(FortyTracks, LostSectorsOnTrack38AreMappedAndTabled) {
    packet_stream s = clean_stream(40);
    give_up(&s, 38, 10, retries_packet(38));
    const copy_run run = run_copy(adapter_sends(serialize(s), ECHO_40), 8, nullptr, 2, 40);
    EXPECT_EQ(run.result, 1);
    std::set<sector_id> missing;
    for (std::size_t i = at(clean_stream(40), 38, 10); i <= at(clean_stream(40), 38, -1); ++i)
        missing.insert({38, clean_stream(40)[i].spec.sector});
    ASSERT_EQ(missing.size(), 7u);
    const std::string report = report_after(run.err, retries_warning(38) + missing_warning(7));
    EXPECT_EQ(map_rows(report), expected_rows(missing, 'X', {})) << report;
    EXPECT_NE(report.find("An error table was added to the image (197376 bytes in all)"), std::string::npos)
        << report;
    ASSERT_EQ(run.image.size(), 197376u);
    EXPECT_EQ(run.image.substr(0, 196608), image_without(missing, 40));
    for (int t = 1; t <= 40; ++t)
        for (int sector = 0; sector < builder::track_sectors(t); ++sector) {
            const std::size_t index = static_cast<std::size_t>(builder::image_offset(t, sector) / 256);
            EXPECT_EQ(static_cast<int>(run.image[196608 + index]), missing.count({t, sector}) ? 0x02 : 0x01)
                << t << "/" << sector;
        }
}

TEST(FortyTracks, DiskOf35TracksKeepsA35TrackImage) {
    // Clean on tracks 1-35: the image is the plain 35-track one, with no
    // report and no table.
    packet_stream s = clean_stream(35);
    add_empty_tracks(&s);
    copy_run run = run_copy(adapter_sends(serialize(s), ECHO_40), 8, nullptr, 2, 40);
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(std::regex_match(run.out, SUCCESS)) << run.out;
    EXPECT_EQ(run.err, retries_warning(36) + retries_warning(37) + retries_warning(38) + retries_warning(39) +
                           retries_warning(40) + ONLY_35_TRACKS);
    EXPECT_EQ(run.image, image_without({}));

    // Losses on tracks 1-35 keep their table, a 35-track one.
    s = clean_stream(35);
    give_up(&s, 20, 15, retries_packet(20));
    add_empty_tracks(&s);
    run = run_copy(adapter_sends(serialize(s), ECHO_40), 8, nullptr, 2, 40);
    EXPECT_EQ(run.result, 1);
    const std::string fixed = retries_warning(20) + retries_warning(36) + retries_warning(37) + retries_warning(38) +
                              retries_warning(39) + retries_warning(40) + ONLY_35_TRACKS + missing_warning(4);
    const std::string report = report_after(run.err, fixed);
    EXPECT_EQ(map_rows(report).size(), 1u) << report;
    EXPECT_EQ(map_rows(report).count(20), 1u) << report;
    EXPECT_NE(report.find("(175531 bytes in all)"), std::string::npos) << report;
    EXPECT_EQ(run.image.size(), 175531u);
}

TEST(FortyTracks, AnythingOnTracks36To40KeepsThe40TrackImage) {
    // Track 36 gave up after three sectors; 37-40 held nothing: the disk has
    // 40 tracks that are mostly lost, not 35.
    packet_stream s = clean_stream(36);
    give_up(&s, 36, 3, retries_packet(36));
    for (int t = 37; t <= 40; ++t) s.push_back(retries_packet(t));
    const copy_run run = run_copy(adapter_sends(serialize(s), ECHO_40), 8, nullptr, 2, 40);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.err.find(ONLY_35_TRACKS), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(missing_warning(14 + 4 * 17)), std::string::npos) << run.err;
    ASSERT_EQ(run.image.size(), 197376u);
    const std::map<int, std::string> rows = map_rows(run.err);
    for (int t = 36; t <= 40; ++t) EXPECT_EQ(rows.count(t), 1u) << "track " << t << "\n" << run.err;
    EXPECT_EQ(rows.at(40), "XXXXXXXXXXXXXXXXX");
}

TEST(FortyTracks, GarbledGiveUpOnAnEmptyTrackLosesNoSector) {
    // The give-up of empty track 38 fails its check byte: the copy cannot
    // tell it was empty, so the image stays a 40-track one, its tracks 36-40
    // missing, and the 35 tracks before them in place.
    packet_stream s = clean_stream(35);
    add_empty_tracks(&s);
    s[at(s, 38, 0)] = garbled_retries_packet(38);
    const copy_run run = run_copy(adapter_sends(serialize(s) + "\r\n> ", ECHO_40), 8, nullptr, 2, 40);
    EXPECT_EQ(run.result, 1) << run.out << run.err;
    EXPECT_EQ(run.err.find(ONLY_35_TRACKS), std::string::npos) << run.err;
    ASSERT_EQ(run.image.size(), 197376u);
    EXPECT_EQ(run.image.substr(0, 174848), image_without({}));
    EXPECT_EQ(run.image.substr(174848, 196608 - 174848), std::string(196608 - 174848, '\0'));
}

}  // namespace
