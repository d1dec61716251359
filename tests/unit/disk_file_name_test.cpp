// The disk file names -g takes: what the command line refuses, the type a
// name asks for, and the host file name made from it when -o is absent.
#include <gtest/gtest.h>

#include <string>

#include "tasks/byte_count.h"
#include "tasks/disk_file_name.h"

namespace {

struct host_name_case {
    const char* sent;      // the name as it goes to the drive, its case swapped
    const char* expected;  // the host file name
};

const host_name_case HOST_NAMES[] = {
    {"DEMO", "demo.prg"},
    {"dEMO", "Demo.prg"},            // the listing's case, not the sent one
    {"NOTES,S", "notes.seq"},
    {"NOTES,s", "notes.seq"},        // the type letter in either case
    {"DATA,U", "data.usr"},
    {"GAME,P", "game.prg"},
    {"GAME,S,R", "game.seq"},        // the mode after the type changes nothing
    {"GAME,R", "game.prg"},          // a letter that is no type: a program
    {"A/B\\C:D", "a_b_c_d.prg"},
    {"*?\"<>|", "______.prg"},
    {"X\x7F" "Y", "x_y.prg"},        // PETSCII 127 shows as "?", which no name holds
    {"X\xA0" "Y", "x y.prg"},        // a shifted space shows as a space
    {"X\xC1" "Y", "xay.prg"},        // shifted letters as the listing shows them
    {"X\x12" "Y", "x.y.prg"},        // control codes show as "."
    {"1+1=2", "1+1=2.prg"},
    {",S", ".seq"},
};

class HostName : public testing::TestWithParam<host_name_case> {};

TEST_P(HostName, IsTheListingsNameWithForbiddenCharactersReplaced) {
    char out[HOST_NAME_SIZE];
    default_host_name(GetParam().sent, out);
    EXPECT_EQ(std::string(out), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Names, HostName, testing::ValuesIn(HOST_NAMES));

TEST(HostName, HoldsTheLongestNameTheCommandLineCarries) {
    const std::string longest(DISK_NAME_MAX, 'A');
    char out[HOST_NAME_SIZE];
    default_host_name(longest.c_str(), out);
    EXPECT_EQ(std::string(out), std::string(DISK_NAME_MAX, 'a') + ".prg");
}

struct check_case {
    std::string name;
    disk_name_check expected;
};

TEST(DiskName, RefusesWhatTheCommandLineCannotCarry) {
    const check_case cases[] = {
        {"DEMO", DISK_NAME_OK},
        {"D*,S", DISK_NAME_OK},
        {"", DISK_NAME_EMPTY},
        {std::string(DISK_NAME_MAX, 'A'), DISK_NAME_OK},
        {std::string(DISK_NAME_MAX + 1, 'A'), DISK_NAME_TOO_LONG},
        {"A\"B", DISK_NAME_UNSENDABLE},
        {"A\rFF", DISK_NAME_UNSENDABLE},
        {"A\nB", DISK_NAME_UNSENDABLE},
    };
    for (const check_case& c : cases) EXPECT_EQ(check_disk_name(c.name.c_str()), c.expected) << c.name;
}

TEST(DiskName, IsAPatternOnlyThroughItsNamePart) {
    EXPECT_TRUE(disk_name_is_pattern("D*"));
    EXPECT_TRUE(disk_name_is_pattern("D?MO,S"));
    EXPECT_FALSE(disk_name_is_pattern("DEMO"));
    EXPECT_FALSE(disk_name_is_pattern("DEMO,?"));  // after the comma: for the drive
}

TEST(DiskName, AsksForTheTypeOfItsSuffix) {
    EXPECT_EQ(disk_name_type("A"), DISK_FILE_PRG);
    EXPECT_EQ(disk_name_type("A,S"), DISK_FILE_SEQ);
    EXPECT_EQ(disk_name_type("A,U"), DISK_FILE_USR);
    EXPECT_EQ(disk_name_type("A,L"), DISK_FILE_PRG);
    EXPECT_EQ(disk_name_type("A,"), DISK_FILE_PRG);
}

TEST(ByteCount, GroupsThousands) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {2345, "2,345"}, {168656, "168,656"}, {174848, "174,848"},
        {4294967295u, "4,294,967,295"},
    };
    for (const auto& [count, text] : cases) {
        char out[16];
        format_count(count, out);
        EXPECT_STREQ(out, text);
    }
}

}  // namespace
