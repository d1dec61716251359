// The firmware image this build carries, whichever it is: the placeholder, a
// real adapter firmware given as ORVELAN_FIRMWARE_HEX, or none. This program
// links the build's own image, not the placeholder the other tests use.
#include <gtest/gtest.h>

#include <string>

#include "firmware/image.h"
#include "hex_image.h"

namespace {

TEST(BuildImage, HasTheFormOfAnIntelHexImageOrIsAbsent) {
    EXPECT_EQ(carried_image_problem(FIRMWARE_IMAGE, FIRMWARE_IMAGE_SIZE), "");
}

// The check itself must tell sound images from broken ones, or the test above
// proves nothing for the image a user's build carries.
struct form_case {
    const char* name;
    std::string text;  // without the NUL the build adds
    const char* problem;
};

void PrintTo(const form_case& c, std::ostream* os) { *os << c.name; }

class ImageFormCheck : public ::testing::TestWithParam<form_case> {};

TEST_P(ImageFormCheck, FindsWhatIsWrong) {
    const form_case& c = GetParam();
    const std::string stored = c.text + std::string(1, '\0');
    EXPECT_EQ(carried_image_problem(stored.data(), stored.size()), c.problem);
}

const std::string DATA = ":10000000000102030405060708090A0B0C0D0E0F78";
const std::string END = ":00000001FF";

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageFormCheck,
    ::testing::Values(
        form_case{"crlf", DATA + "\r\n" + END + "\r\n", ""},
        form_case{"lf_and_lower_case", ":10000000000102030405060708090a0b0c0d0e0f78\n" + END + "\n", ""},
        form_case{"extended_address", ":020000040001F9\r\n" + DATA + "\r\n" + END + "\r\n", ""},
        form_case{"end_record_only", END + "\r\n", ""},
        form_case{"bad_checksum", DATA.substr(0, DATA.size() - 2) + "00\r\n" + END + "\r\n",
                  "line 1 has a wrong checksum"},
        form_case{"no_end_record", DATA + "\r\n", "the last record is not the end-of-file record"},
        form_case{"end_record_first", END + "\r\n" + DATA + "\r\n", "an end-of-file record before line 2"},
        form_case{"no_final_line_end", DATA + "\r\n" + END, "the last record has no line end"},
        form_case{"nul_inside", DATA + "\r\n" + std::string(1, '\0') + END + "\r\n", "a NUL inside the text"},
        form_case{"count_mismatch", ":0F" + DATA.substr(3) + "\r\n" + END + "\r\n",
                  "line 1 has a byte count that does not match its data"},
        form_case{"unknown_type", ":00000006FA\r\n" + END + "\r\n", "line 1 has an unknown record type"},
        form_case{"not_hex", ":1G" + DATA.substr(3) + "\r\n" + END + "\r\n",
                  "line 1 holds characters other than hex digits"}),
    [](const ::testing::TestParamInfo<form_case>& p) { return std::string(p.param.name); });

TEST(ImageFormCheck, TakesNoImageAsAbsentAndAnEmptyTextAsBroken) {
    EXPECT_EQ(carried_image_problem("", 0), "");
    EXPECT_EQ(carried_image_problem("", 1), "the last record has no line end");
    EXPECT_EQ(carried_image_problem("x", 1), "the image does not end in a NUL");
}

}  // namespace
