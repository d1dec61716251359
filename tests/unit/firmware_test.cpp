// The firmware update: the carried image's form, the programmer's argument
// list and command line, the component check, and whole update runs in a
// scratch directory with a fake programmer that records what it was given.
#include <gtest/gtest.h>

#include "command_line_split.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_port.h"
#include "firmware/image.h"
#include "firmware/process.h"
#include "firmware/update.h"

namespace {

namespace fs = std::filesystem;

// Reads a whole file as bytes; a missing file gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Splits on '\n'; getline drops the newline, and a last line without one still counts.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Takes every byte of the carried array, including the trailing NUL.
std::string carried_image() { return std::string(FIRMWARE_IMAGE, FIRMWARE_IMAGE_SIZE); }

// ---------------------------------------------------------------------------
// The placeholder image these tests carry, known to the byte; the build's own
// image, whatever it is, is checked by build_image_test.

struct hex_record {
    // The fields of one Intel HEX record: the number of data bytes, the 16-bit load address and
    // the record type; data holds only the data bytes.
    unsigned count, address, type;
    std::string data;
};

// Only digits and upper-case A to F are accepted.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case counts as malformed: the image is upper case
}

// Parses one record without its line end; false on any malformation.
bool parse_record(const std::string& line, hex_record* record) {
    // The shortest record is ':' followed by count, address, type and checksum, 11 characters in
    // all; after ':' come pairs of digits, so a good length is odd, which also keeps line[i + 1]
    // in range in the loop.
    if (line.size() < 11 || line[0] != ':' || line.size() % 2 == 0) return false;
    std::string bytes;
    for (std::size_t i = 1; i < line.size(); i += 2) {
        const int high = hex_value(line[i]);
        const int low = hex_value(line[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    unsigned sum = 0;
    // A record is sound when all of its bytes, the checksum included, add up to a multiple of 256.
    for (char b : bytes) sum += static_cast<unsigned char>(b);
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    record->count = byte(0);
    record->address = byte(1) * 256u + byte(2);
    record->type = byte(3);
    // Drops the four header bytes in front and the checksum at the end; a 16-byte record's 21
    // bytes leave 16.
    record->data = bytes.substr(4, bytes.size() - 5);
    return sum % 256 == 0 && record->count == record->data.size();
}

TEST(PlaceholderImage, HasTheAdapterFirmwareForm) {
    const std::string image = carried_image();
    // Follows from the form checked below: 1309 sixteen-byte data lines of 45 characters with CR
    // LF, one ten-byte line of 33 and the 13-character end record make 58951, plus the closing
    // NUL.
    ASSERT_EQ(FIRMWARE_IMAGE_SIZE, 58952u);
    ASSERT_EQ(image.back(), '\0');
    // The text without its final NUL; it must hold no other NUL.
    const std::string text = image.substr(0, image.size() - 1);
    ASSERT_EQ(text.find('\0'), std::string::npos) << "a NUL inside the text";

    std::vector<hex_record> records;
    // Each record ends in CR LF, and start moves past that pair to the next record.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "record at offset " << start << " lacks CR LF";
        const std::string line = text.substr(start, end - start);
        hex_record record;
        ASSERT_TRUE(parse_record(line, &record)) << "bad record " << records.size() + 1 << ": " << line;
        records.push_back(record);
        start = end + 2;
    }
    // 1310 data records plus the end-of-file record.
    ASSERT_EQ(records.size(), 1311u);
    // The end-of-file record must come last, with its own CR LF.
    EXPECT_EQ(text.substr(text.size() - 13), ":00000001FF\r\n");

    unsigned next = 0, short_records = 0, data_bytes = 0;
    // Every record except the last one, which is the end record checked above.
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
        const hex_record& r = records[i];
        ASSERT_EQ(r.type, 0u) << "record " << i + 1 << " is not a data record";
        // next is where the previous record stopped, so the records must cover one unbroken run of
        // addresses from 0.
        ASSERT_EQ(r.address, next) << "gap or overlap before record " << i + 1;
        if (r.count != 16) {
            EXPECT_EQ(r.count, 10u);
            // 0x51B0 is 1307 × 16, so the short record follows 1307 full ones; two more full
            // records after it end at 0x51D9.
            EXPECT_EQ(r.address, 0x51B0u);
            ++short_records;
        }
        next += r.count;
        data_bytes += r.count;
    }
    EXPECT_EQ(short_records, 1u);
    // 1309 × 16 + 10 = 20954 bytes, ending at address 20953, which is 0x51D9.
    EXPECT_EQ(data_bytes, 20954u);
    EXPECT_EQ(next - 1, 0x51D9u) << "last address covered";
}

// ---------------------------------------------------------------------------
// The Windows command line: what the runtime's parser splits it back into.

struct command_line_case {
    const char* name;
    std::vector<std::string> args;
    const char* expected;
};

// gtest uses this to show a case by its name instead of its raw bytes.
void PrintTo(const command_line_case& c, std::ostream* os) { *os << c.name; }

class ComposeCommandLine : public ::testing::TestWithParam<command_line_case> {};

// Composing must quote only the arguments that need it and escape them so that the runtime's
// parser gives back the same list; split_command_line checks that round trip.
TEST_P(ComposeCommandLine, QuotesOnlyWhatNeedsIt) {
    const command_line_case& c = GetParam();
    std::vector<const char*> argv;
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    // 256 bytes is room enough for every case below.
    char out[256];
    ASSERT_TRUE(compose_command_line(argv.data(), out, sizeof out));
    EXPECT_STREQ(out, c.expected);
    EXPECT_EQ(split_command_line(out), c.args) << "composed: " << out;
}

// Backslashes are escaped only before a quote: x\\"y has its two backslashes doubled to four plus
// one for the quote, five in all; \\.\COM12 stays as it is; a quoted argument ending in a
// backslash gets that backslash doubled before the closing quote; & and | are plain text and need
// no quotes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeCommandLine,
    ::testing::Values(
        command_line_case{"plain", {"avrdude", "-v", "-PCOM7"}, "avrdude -v -PCOM7"},
        command_line_case{"space", {"avrdude", "-PCOM 7"}, "avrdude \"-PCOM 7\""},
        command_line_case{"tab", {"a", "x\ty"}, "a \"x\ty\""},
        command_line_case{"empty_argument", {"a", "", "b"}, "a \"\" b"},
        command_line_case{"quote", {"a", "-Px\"y"}, "a \"-Px\\\"y\""},
        command_line_case{"backslashes_before_quote", {"a", "x\\\\\"y"}, "a \"x\\\\\\\\\\\"y\""},
        command_line_case{"backslash_alone_stays", {"a", "\\\\.\\COM12"}, "a \\\\.\\COM12"},
        command_line_case{"trailing_backslash_in_quotes", {"a", "x y\\"}, "a \"x y\\\\\""},
        command_line_case{"shell_syntax_is_text", {"a", "-Px&calc|more"}, "a -Px&calc|more"}));

struct overflow_case {
    const char* name;
    std::vector<std::string> args;
    std::uint32_t capacity;
    bool fits;
};

void PrintTo(const overflow_case& c, std::ostream* os) { *os << c.name; }

class ComposeCommandLineCapacity : public ::testing::TestWithParam<overflow_case> {};

TEST_P(ComposeCommandLineCapacity, RefusesWhatDoesNotFit) {
    const overflow_case& c = GetParam();
    std::vector<const char*> argv;
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    // Eight 'Z' guard bytes past the capacity catch any write beyond it.
    std::vector<char> out(c.capacity + 8, 'Z');  // guard bytes after the capacity
    EXPECT_EQ(compose_command_line(argv.data(), out.data(), c.capacity), c.fits);
    // With capacity 0 there is no byte the function may write, so out[0] is a guard byte and is
    // left to the loop below.
    if (!c.fits && c.capacity > 0) {
        EXPECT_EQ(out[0], '\0') << "a refused line must leave an empty text";
    }
    for (std::size_t i = c.capacity; i < out.size(); ++i)
        ASSERT_EQ(out[i], 'Z') << "wrote past the capacity at " << i;
}

// "ab cd" is 5 characters plus the NUL, so it fits in 6 but not in 5; "a b" in quotes is also 5
// plus the NUL; a lone quote becomes a backslash-escaped quote inside quotes, 4 characters plus
// the NUL, so it fits in 5 but not in 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeCommandLineCapacity,
    ::testing::Values(overflow_case{"exact_fit", {"ab", "cd"}, 6, true},
                      overflow_case{"one_short", {"ab", "cd"}, 5, false},
                      overflow_case{"quotes_fit", {"a b"}, 6, true},
                      overflow_case{"closing_quote_short", {"a b"}, 5, false},
                      overflow_case{"escaped_quote_short", {"\""}, 4, false},
                      overflow_case{"escaped_quote_fits", {"\""}, 5, true},
                      overflow_case{"zero_capacity", {"a"}, 0, false}));

// ---------------------------------------------------------------------------
// Runs in a scratch directory: components, image file and fake programmer.

// A stand-in programmer: records its arguments and the image file it finds,
// prints a line so the order of output shows, and ends as the test says.
std::string fake_programmer(const std::string& ending) {
    // The script writes one argument per line to args.txt, copies the image file to seen.hex if it
    // exists at that moment, prints a line, and runs `ending` as its last command, which decides
    // how it ends.
    return "#!/bin/sh\n"
           "printf '%s\\n' \"$@\" > args.txt\n"
           "if [ -f orvelan32u4.hex ]; then cp orvelan32u4.hex seen.hex; fi\n"
           "echo 'fake programmer ran'\n" +
           ending + "\n";
}

// Fixture that resets the fake port, moves into a new scratch directory, and afterwards moves back
// and removes that directory; the update looks for its components and writes its image file in the
// current directory.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        fake_reset();
        previous_ = fs::current_path();
        char pattern[] = "/tmp/orvelan-fw-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // From here on, the tests use bare relative names, all inside this directory.
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    void install_programmer(const std::string& ending) {
        write_file("avrdude", fake_programmer(ending));
        // owner_all lets the owner read, write and run the script, which running it needs.
        fs::permissions("avrdude", fs::perms::owner_all);
    }
    void install_components(const std::string& ending = "exit 0") {
        install_programmer(ending);
        // These tests do not depend on the contents; elsewhere an empty file counts as present
        // too.
        write_file("avrdude.conf", "# configuration\n");
    }
    std::vector<std::string> programmer_args() { return lines_of(read_file("args.txt")); }

    fs::path previous_, dir_;
    // Value-initialised port passed to update_firmware; the fake_port functions report what was
    // written to it.
    serial_port port_{};
};

struct missing_case {
    const char* name;
    bool programmer, configuration;
};

void PrintTo(const missing_case& c, std::ostream* os) { *os << c.name; }

class MissingComponents : public ScratchDir, public ::testing::WithParamInterface<missing_case> {};

TEST_P(MissingComponents, SendNothingAndWriteNoFile) {
    const missing_case& c = GetParam();
    if (c.programmer) install_programmer("exit 0");
    if (c.configuration) write_file("avrdude.conf", "");
    ::testing::internal::CaptureStdout();
    // The last argument is the time budget in seconds; the line-failure cases pass their own
    // value.
    const int result = update_firmware(&port_, "/dev/ttyACM1", 5);
    // Each file with what became of it, and where the tool looked.
    const auto state = [](bool present) { return present ? std::string("found\n") : std::string("missing\n"); };
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Some update components are missing.\n"
              "Looked in the current directory, " + fs::current_path().string() + ", for:\n"
              "  avrdude       " + state(c.programmer) +
              "  avrdude.conf  " + state(c.configuration) +
              "Put the missing files there, or run the tool from the directory that holds them.\n");
    // update_firmware returns 0 for a run that did not update and 1 for a success.
    EXPECT_EQ(result, 0);
    // On failure, the message dumps whatever was written to the port.
    EXPECT_EQ(fake_stats().write_calls, 0) << hex_dump(fake_written());
    EXPECT_FALSE(fs::exists(FIRMWARE_FILE_NAME));
    // Only the fake programmer makes args.txt, so its absence shows that the programmer never ran.
    EXPECT_FALSE(fs::exists("args.txt")) << "the programmer ran";
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingComponents,
                         ::testing::Values(missing_case{"none", false, false},
                                           missing_case{"only_configuration", false, true},
                                           missing_case{"only_programmer", true, false}));

// missing_update_component checks avrdude first and then avrdude.conf, and returns the first
// absent name or nullptr; empty files count as present.
TEST_F(ScratchDir, ComponentsAreLookedForInOrder) {
    EXPECT_STREQ(missing_update_component(), "avrdude");
    write_file("avrdude.conf", "");
    EXPECT_STREQ(missing_update_component(), "avrdude");
    write_file("avrdude", "");
    EXPECT_EQ(missing_update_component(), nullptr);
    fs::remove("avrdude.conf");
    EXPECT_STREQ(missing_update_component(), "avrdude.conf");
}

// The programmer's argument list, as the programmer receives it.

struct port_name_case {
    const char* name;
    std::string boot_port;
    bool accepted;
};

void PrintTo(const port_name_case& c, std::ostream* os) { *os << c.name; }

class ProgrammerCommand : public ScratchDir, public ::testing::WithParamInterface<port_name_case> {};

TEST_P(ProgrammerCommand, HoldsThePortAsOneArgument) {
    const port_name_case& c = GetParam();
    install_components();
    ::testing::internal::CaptureStdout();
    // Runs only the programmer step, which returns 1 on success and 0 otherwise.
    const int result = flash_firmware_image(c.boot_port.c_str());
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, c.accepted ? 1 : 0) << out;
    if (!c.accepted) {
        EXPECT_EQ(out, "Firmware update failed.\n");
        // A refused name stops the step before the programmer runs and before any image file is
        // written.
        EXPECT_FALSE(fs::exists("args.txt")) << "the programmer ran";
        EXPECT_FALSE(fs::exists(FIRMWARE_FILE_NAME));
        return;
    }
    // The fake programmer lists the arguments after the program's name.
    const std::vector<std::string> expected = {
        "-Cavrdude.conf", "-v", "-pm32u4", "-cavr109", "-P" + c.boot_port,
        "-b57600", "-D", "-Uflash:w:orvelan32u4.hex:i"};
    // The -P argument holds the whole port name in one argument, whatever spaces or shell
    // characters it contains.
    EXPECT_EQ(programmer_args(), expected);
}

// 171 characters is the longest boot port name accepted and 172 the shortest refused; the
// shell_syntax name is accepted and must arrive unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgrammerCommand,
    ::testing::Values(port_name_case{"short", "/dev/ttyACM1", true},
                      port_name_case{"shell_syntax", "x;touch PWNED $(id) `id` | cat", true},
                      port_name_case{"longest_taken_171", std::string(171, 'p'), true},
                      port_name_case{"one_too_long_172", std::string(172, 'p'), false},
                      port_name_case{"far_too_long", std::string(4000, 'p'), false}));

TEST_F(ScratchDir, TooLongPortNameIsRefusedBeforeAnythingIsSent) {
    install_components();
    ::testing::internal::CaptureStdout();
    // The same limit applies to the full update, which refuses the name before anything is written
    // to the port.
    const int result = update_firmware(&port_, std::string(172, 'p').c_str(), 5);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Bootloader port name is too long (at most 171 characters).\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fake_stats().write_calls, 0) << hex_dump(fake_written());
    EXPECT_FALSE(fs::exists(FIRMWARE_FILE_NAME));
    EXPECT_FALSE(fs::exists("args.txt"));
}

struct line_failure_case {
    const char* name;
    void (*script)();
    int timeout_seconds;
    const char* expected_output;
};

void PrintTo(const line_failure_case& c, std::ostream* os) { *os << c.name; }

class BootloaderLineFails : public ScratchDir,
                            public ::testing::WithParamInterface<line_failure_case> {};

TEST_P(BootloaderLineFails, EndsBeforeTheImageFile) {
    const line_failure_case& c = GetParam();
    install_components();
    // The case's script sets up the fake port's writes before the run.
    c.script();
    ::testing::internal::CaptureStdout();
    const int result = update_firmware(&port_, "/dev/ttyACM1", c.timeout_seconds);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected_output);
    EXPECT_EQ(result, 0);
    // No image file is left behind in any of these failures.
    EXPECT_FALSE(fs::exists(FIRMWARE_FILE_NAME));
    EXPECT_FALSE(fs::exists("args.txt")) << "the programmer ran";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BootloaderLineFails,
    ::testing::Values(
        // One second of budget: a thousand calls that take nothing.
        line_failure_case{"timed_out",
                          [] {
                              // Each call sets up one write that takes no bytes, so the line never
                              // goes out within the one-second budget.
                              for (int i = 0; i < 1000; ++i) fake_write_limit(0);
                          },
                          1, "Update started.\nFirmware update timed out.\n"},
        line_failure_case{"write_call_fails", [] { fake_write_fail(); }, 5,
                          "Update started.\nFirmware update failed.\n"},
        line_failure_case{"fails_after_a_partial_write",
                          [] {
                              // One byte goes out, then the next write call fails.
                              fake_write_limit(1);
                              fake_write_fail();
                          },
                          5, "Update started.\nFirmware update failed.\n"}));

// The whole task once, with its two-second wait for the bootloader.
TEST_F(ScratchDir, WholeUpdateSendsTheLineAndRunsTheProgrammer) {
    install_components();
    ::testing::internal::CaptureStdout();
    const int result = update_firmware(&port_, "/dev/ttyACM1", 5);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Update started.\nfake programmer ran\nFirmware update succeeded.\n");
    EXPECT_EQ(result, 1);
    // The line sent to the adapter is 'j' followed by a carriage return, the bytes 6a 0d.
    EXPECT_EQ(fake_written(), "j\r") << "expected 6a 0d, actual " << hex_dump(fake_written());
    const std::vector<std::string> expected = {
        "-Cavrdude.conf", "-v", "-pm32u4", "-cavr109", "-P/dev/ttyACM1",
        "-b57600", "-D", "-Uflash:w:orvelan32u4.hex:i"};
    EXPECT_EQ(programmer_args(), expected);
    // The file the programmer found equals the carried image byte for byte, the closing NUL
    // included.
    EXPECT_TRUE(read_file("seen.hex") == carried_image()) << "image file the programmer saw differs";
    // The image file is removed after the programmer has run.
    EXPECT_FALSE(fs::exists(FIRMWARE_FILE_NAME));
}

struct flash_case {
    const char* name;
    const char* programmer_ending;
    const char* existing_image_file;  // nullptr: none before the run
    int expected_result;
    const char* expected_output;
};

void PrintTo(const flash_case& c, std::ostream* os) { *os << c.name; }

class FlashImage : public ScratchDir, public ::testing::WithParamInterface<flash_case> {};

TEST_P(FlashImage, ReportsTheProgrammerAndRemovesTheFile) {
    const flash_case& c = GetParam();
    install_components(c.programmer_ending);
    if (c.existing_image_file != nullptr) write_file(FIRMWARE_FILE_NAME, c.existing_image_file);
    // Writes the image file first, as the full update would, so the programmer step finds it.
    ASSERT_TRUE(write_firmware_file());
    ::testing::internal::CaptureStdout();
    const int result = flash_firmware_image("/dev/ttyACM1");
    // Exit statuses 1 and 255 and death by a signal all count as failure.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected_output);
    EXPECT_EQ(result, c.expected_result);
    const std::string seen = read_file("seen.hex");
    // In every case the image reached the programmer intact, and it is removed afterwards whatever
    // the outcome.
    EXPECT_TRUE(seen == carried_image())
        << "the programmer saw " << seen.size() << " bytes, first ones: "
        << hex_dump(seen.substr(0, 32));
    EXPECT_FALSE(fs::exists(FIRMWARE_FILE_NAME)) << "image file left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashImage,
    ::testing::Values(
        flash_case{"success", "exit 0", nullptr, 1,
                   "fake programmer ran\nFirmware update succeeded.\n"},
        flash_case{"status_1", "exit 1", nullptr, 0, "fake programmer ran\nFirmware update failed.\n"},
        flash_case{"status_255", "exit 255", nullptr, 0,
                   "fake programmer ran\nFirmware update failed.\n"},
        flash_case{"killed_by_a_signal", "kill -9 $$", nullptr, 0,
                   "fake programmer ran\nFirmware update failed.\n"},
        // An older, longer file must be emptied, not overwritten in part.
        flash_case{"existing_longer_file_replaced", "exit 0",
                   "a stale image file much longer than nothing at all, with junk", 1,
                   "fake programmer ran\nFirmware update succeeded.\n"}));

TEST_F(ScratchDir, ExistingFileLongerThanTheImageIsEmptiedFirst) {
    // The file is 1000 bytes longer than the image; if it were not emptied first, the tail of x's
    // would remain after the image.
    write_file(FIRMWARE_FILE_NAME, std::string(FIRMWARE_IMAGE_SIZE + 1000, 'x'));
    ASSERT_TRUE(write_firmware_file());
    EXPECT_TRUE(read_file(FIRMWARE_FILE_NAME) == carried_image())
        << "size " << fs::file_size(FIRMWARE_FILE_NAME) << ", expected " << FIRMWARE_IMAGE_SIZE;
    // Here a return of 0 goes with the file being gone.
    EXPECT_EQ(delete_firmware_file(), 0);
    EXPECT_FALSE(fs::exists(FIRMWARE_FILE_NAME));
}

TEST_F(ScratchDir, PortNameWithShellSyntaxRunsNothing) {
    // Each name puts a shell separator, substitution, pipe or newline around a command that would
    // create PWNED.
    const char* hostile[] = {"x;touch PWNED", "$(touch PWNED)", "`touch PWNED`",
                             "x && touch PWNED", "x|touch PWNED", "x\ntouch PWNED"};
    install_components();
    for (const char* name : hostile) {
        ::testing::internal::CaptureStdout();
        // Each such name is accepted and flashed, because nothing interprets it as shell syntax.
        EXPECT_EQ(flash_firmware_image(name), 1) << name;
        ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(fs::exists("PWNED")) << "a command ran from the port name " << name;
        // The name reaches the programmer whole, as one argument.
        const std::string args = read_file("args.txt");
        // In args.txt the name sits whole between the -P and -b57600 lines; the name holding a
        // newline spans two lines there, and the search still matches because it contains the same
        // newline.
        EXPECT_NE(args.find(std::string("\n-P") + name + "\n-b57600\n"), std::string::npos) << args;
    }
}

// The image file cannot be written: the update says why and what to do, and
// ends before the adapter is sent anything, so it stays in its command
// interpreter; the programmer is not run.
struct unwritable_case {
    const char* name;
    void (*make)();
    int error;
};

void PrintTo(const unwritable_case& c, std::ostream* os) { *os << c.name; }

class UnwritableImageFile : public ScratchDir, public ::testing::WithParamInterface<unwritable_case> {};

TEST_P(UnwritableImageFile, SendsNothing) {
    const unwritable_case& c = GetParam();
    // Only the ENOSPC case needs /dev/full.
    if (c.error == ENOSPC && !fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    install_components();
    c.make();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(update_firmware(&port_, "/dev/ttyACM1", 5), 0);
    // The message gives the image file's name, strerror for the case's errno, and advice on where
    // the file is written.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              std::string("Could not copy firmware.\norvelan32u4.hex: ") + std::strerror(c.error) +
                  ". The update writes it in the current directory, beside avrdude: free some space there or "
                  "make the folder writable, or run the tool from another folder that holds avrdude and its "
                  "files.\n");
    EXPECT_EQ(fake_stats().write_calls, 0) << hex_dump(fake_written());
    EXPECT_FALSE(fs::exists("args.txt")) << "the programmer ran";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableImageFile,
    ::testing::Values(unwritable_case{"device_full", [] { fs::create_symlink("/dev/full", FIRMWARE_FILE_NAME); },
                                      ENOSPC},
                      unwritable_case{"folder_of_that_name", [] { fs::create_directory(FIRMWARE_FILE_NAME); },
                                      EISDIR}));

// ---------------------------------------------------------------------------
// The process helper on its own.

struct run_case {
    const char* name;
    const char* script;  // nullptr: no program at that path
    int expected_status;
};

void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

class RunProgram : public ScratchDir, public ::testing::WithParamInterface<run_case> {};

TEST_P(RunProgram, GivesTheExitStatus) {
    const run_case& c = GetParam();
    if (c.script != nullptr) {
        write_file("prog", std::string("#!/bin/sh\n") + c.script + "\n");
        fs::permissions("prog", fs::perms::owner_all);
    }
    const char* argv[] = {"prog", nullptr};
    // A program that exits gives its exit status; one killed by a signal, or not present at the
    // path, gives -1.
    EXPECT_EQ(run_program("./prog", argv), c.expected_status);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunProgram,
                         ::testing::Values(run_case{"exit_0", "exit 0", 0},
                                           run_case{"exit_7", "exit 7", 7},
                                           run_case{"signal", "kill -TERM $$", -1},
                                           run_case{"missing", nullptr, -1}));

TEST_F(ScratchDir, RunProgramDoesNotSearchThePath) {
    // "sh" exists on PATH but not here: only the path given is run.
    const char* argv[] = {"sh", "-c", "exit 0", nullptr};
    // "sh" contains no slash and there is no ./sh here, so -1 shows that the name was not looked
    // up on PATH.
    EXPECT_EQ(run_program("sh", argv), -1);
}

}  // namespace
