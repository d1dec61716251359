// Advice after a port that would not open or configure: the order of port
// names, the list of ports present under a device directory, and the lines
// printed for each kind of system error.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/port_diagnosis.h"

namespace {

namespace fs = std::filesystem;

// Copies the first `count` entries into strings so that whole lists compare with EXPECT_EQ; slots
// past `count` are ignored.
std::vector<std::string> entries_of(const port_list& list) {
    return std::vector<std::string>(list.entries, list.entries + list.count);
}

// What explain_port_failure prints for `os_error` on `name`.
std::string explanation(const char* name, int os_error) {
    // The temporary stream starts empty, so after explain_port_failure writes, ftell gives the
    // number of bytes written. That count sizes the string, and rewind goes back to offset 0 to
    // read them.
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    // Only os_error is filled in; the explanation is driven by that error code and the name passed
    // beside it.
    serial_port port;
    port.os_error = os_error;
    explain_port_failure(out, name, &port);
    std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), out), text.size());
    std::fclose(out);
    return text;
}

// Each test gets a fresh directory from mkdtemp. TearDown removes it with everything the test put
// there, including the serial/by-id subdirectories and their symlinks.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the six X's in place, so the pattern has to be a writable array rather
        // than a pointer to a string literal.
        char pattern[] = "/tmp/orvelan-ports-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string touch(const std::string& name) {
        const fs::path path = dir_ / name;
        // Building and at once destroying an ofstream creates the file empty (or truncates it),
        // which is all a fake device node needs.
        std::ofstream{path};
        return path.string();
    }
    fs::path dir_;
};

// Each pair is compared both ways, so the result must be antisymmetric and zero both ways for
// names that count as equal. Digit runs compare by value (COM2 before COM10) and leading zeros do
// not count (COM010 equals COM10). Letters compare without case, and a name sorts before a longer
// name it begins (COM1 before COM1x). The last pair has digit runs of 20 and 21 digits, wider than
// any 64-bit integer, and still compares by value.
TEST(PortNames, SortNumbersByValueAndLettersWithoutCase) {
    struct order_case {
        const char *a, *b;
        int sign;
    };
    const order_case cases[] = {
        {"COM2", "COM10", -1},         {"COM10", "COM9", 1},
        {"ttyACM9", "ttyACM10", -1},   {"com3", "COM3", 0},
        {"COM010", "COM10", 0},        {"COM1", "COM1x", -1},
        {"ttyACM0", "ttyUSB0", -1},    {"COM99999999999999999999", "COM100000000000000000000", -1},
    };
    for (const order_case& c : cases) {
        const int order = compare_port_names(c.a, c.b);
        // (order > 0) - (order < 0) reduces any int to -1, 0 or 1, so only the sign of the
        // comparison is tested, never its size.
        EXPECT_EQ((order > 0) - (order < 0), c.sign) << c.a << " vs " << c.b;
        const int reverse = compare_port_names(c.b, c.a);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

TEST(PortNames, ListDropsRepeatsSortsItsTailAndSaysWhenFull) {
    port_list list;
    EXPECT_TRUE(add_port_entry(&list, "zeta"));
    EXPECT_TRUE(add_port_entry(&list, "COM10"));
    EXPECT_TRUE(add_port_entry(&list, "COM2"));
    // A repeat is reported as accepted yet adds no entry: the list below holds three names, not
    // four.
    EXPECT_TRUE(add_port_entry(&list, "com2"));  // Windows' names ignore case
    // Sorting starts at index 1, so the entry before it keeps its place while COM2 and COM10 are
    // put in number order.
    sort_port_entries(&list, 1);                 // "zeta" stays first
    EXPECT_EQ(entries_of(list), (std::vector<std::string>{"zeta", "COM2", "COM10"}));
    EXPECT_FALSE(list.truncated);

    // Fills the rest of the list with distinct names (COM103, COM104, ... when three entries are
    // present), each of which must be accepted.
    for (std::uint32_t i = list.count; i < PORT_LIST_MAX; ++i) {
        ASSERT_TRUE(add_port_entry(&list, ("COM" + std::to_string(100 + i)).c_str()));
    }
    // Once the list is full, an add returns false and sets truncated, and count stays at
    // PORT_LIST_MAX.
    EXPECT_FALSE(add_port_entry(&list, "COM1"));
    EXPECT_TRUE(list.truncated);
    EXPECT_EQ(list.count, PORT_LIST_MAX);
    EXPECT_FALSE(add_port_entry(&list, std::string(PORT_ENTRY_SIZE, 'x').c_str()));
}

// Expected order: the by-id links come first. A link whose target exists is shown as "link ->
// target" with the target as a full path, and one whose target is gone is shown alone. After them
// come the device nodes in number order, ttyACM10 after ttyACM2. The bare "ttyUSB" is listed,
// ahead of ttyUSB0, while ttyS0 and console are not listed.
TEST_F(TempDir, PortsPresentByIdFirstThenDeviceNodesInNumberOrder) {
#ifdef __APPLE__
    GTEST_SKIP() << "macOS lists cu.usbmodem and cu.usbserial devices";
#endif
    for (const char* name : {"ttyACM10", "ttyACM1", "ttyUSB0", "ttyACM2", "ttyS0", "console", "ttyUSB"}) touch(name);
    fs::create_directories(dir_ / "serial/by-id");
    // The relative target climbs from serial/by-id back to the temporary directory, so it resolves
    // to the ttyACM1 file created above.
    fs::create_symlink("../../ttyACM1", dir_ / "serial/by-id/usb-Orvelan_Adapter_0042-if00");
    // Nothing named "gone" is ever created, so this link dangles.
    fs::create_symlink("../../gone", dir_ / "serial/by-id/usb-Unplugged-if00");
    port_list list;
    list_serial_ports_under(dir_.c_str(), &list);
    const std::string d = dir_.string();
    EXPECT_EQ(entries_of(list), (std::vector<std::string>{
                                    d + "/serial/by-id/usb-Orvelan_Adapter_0042-if00 -> " + d + "/ttyACM1",
                                    d + "/serial/by-id/usb-Unplugged-if00",
                                    d + "/ttyACM1",
                                    d + "/ttyACM2",
                                    d + "/ttyACM10",
                                    d + "/ttyUSB",
                                    d + "/ttyUSB0",
                                }));
    EXPECT_FALSE(list.truncated);
}

// The list already holds one entry, yet after listing an empty directory its count is 0. The same
// holds for a directory that does not exist, so a listing replaces the list's contents rather than
// appending to them.
TEST_F(TempDir, NoPortsAtAllIsAnEmptyList) {
    port_list list;
    add_port_entry(&list, "left over");
    list_serial_ports_under(dir_.c_str(), &list);
    EXPECT_EQ(list.count, 0u);
    list_serial_ports_under((dir_ / "absent").c_str(), &list);
    EXPECT_EQ(list.count, 0u);
}

// Several errors share one reason line: the three missing-device codes, the two busy codes, and
// ENOTTY with EISDIR, whose line names the port.
TEST(PortAdvice, ReasonLineForEachKindOfError) {
    struct reason_case {
        int os_error;
        const char* first_line;
    };
    const reason_case cases[] = {
        {ENOENT, "Reason: no such device.\n"},
        {ENXIO, "Reason: no such device.\n"},
        {ENODEV, "Reason: no such device.\n"},
        {EACCES, "Reason: permission denied.\n"},
        {EBUSY, "Reason: busy; another program has the port open.\n"},
        {EWOULDBLOCK, "Reason: busy; another program has the port open.\n"},
        {ENOTTY, "Reason: /dev/x is not a serial device.\n"},
        {EISDIR, "Reason: /dev/x is not a serial device.\n"},
    };
    for (const reason_case& c : cases) {
        const std::string text = explanation("/dev/x", c.os_error);
        // Takes the first line with its newline. If the text has no newline, npos + 1 wraps to 0
        // and the substring is empty, so the case fails rather than comparing the whole text.
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.first_line) << std::strerror(c.os_error);
    }
    // Any other reason in the system's words, and no advice.
    EXPECT_EQ(explanation("/dev/x", EIO), "Reason: " + std::string(std::strerror(EIO)) + ".\n");
    // No reason known: nothing beyond the fixed line.
    EXPECT_EQ(explanation("/dev/x", 0), "");
}

// The expected advice is built from the ports present on the machine running the test, so the test
// holds with or without an adapter plugged in; each port is indented by two spaces.
TEST(PortAdvice, MissingDeviceListsThePortsPresentOrAsksForTheAdapter) {
    const std::string text = explanation("/dev/x", ENOENT);
    port_list present;
    list_serial_ports(&present);
    std::string expected = "Reason: no such device.\n";
    if (present.count == 0) {
        expected += "No serial ports found. Is the adapter plugged in?\n";
    } else {
        expected += "Serial ports present now:\n";
        for (const std::string& entry : entries_of(present)) expected += "  " + entry + "\n";
    }
    EXPECT_EQ(text, expected);
}

// Busy advice names the tool that shows who holds the port, with the port's own path in it: lsof
// on macOS, fuser -v elsewhere. Off macOS it also mentions the modem manager and the udev property
// that makes it ignore the device.
TEST(PortAdvice, BusyNamesTheWayToFindTheHolder) {
    const std::string text = explanation("/dev/ttyACM0", EWOULDBLOCK);
#ifdef __APPLE__
    EXPECT_NE(text.find("lsof /dev/ttyACM0"), std::string::npos) << text;
#else
    EXPECT_NE(text.find("\nClose that program (to see which one: fuser -v /dev/ttyACM0) and try again.\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find("ModemManager"), std::string::npos) << text;
    EXPECT_NE(text.find("ENV{ID_MM_DEVICE_IGNORE}=\"1\""), std::string::npos) << text;
#endif
}

// The fake device is a file the test just created, so its owner and group are the test's own user
// and primary group, looked up here for the expected text.
TEST_F(TempDir, PermissionAdviceNamesTheOwningGroupOrTheOwner) {
    const std::string device = touch("ttyACM0");
    const group* own_group = getgrgid(getgid());
    const passwd* me = getpwuid(getuid());
    ASSERT_NE(own_group, nullptr);
    ASSERT_NE(me, nullptr);
    const std::string group_name = own_group->gr_name, user = me->pw_name;

    // Mode 0660 lets the group read and write, so the advice is to join that group, with the
    // usermod command naming both group and user; this check is left out on macOS.
    ASSERT_EQ(chmod(device.c_str(), 0660), 0);
    std::string text = explanation(device.c_str(), EACCES);
#ifndef __APPLE__
    EXPECT_EQ(text, "Reason: permission denied.\n" + device + " belongs to group " + group_name +
                        "; add yourself to it with: sudo usermod -aG " + group_name + " " + user +
                        " (then log out and back in).\n");
#endif
    // The group may not read and write it: joining the group would not help.
    ASSERT_EQ(chmod(device.c_str(), 0620), 0);
    // Under 0620 the group may write but not read, so the advice names the owner instead and
    // prints the mode in four octal digits.
    text = explanation(device.c_str(), EACCES);
    EXPECT_EQ(text, "Reason: permission denied.\nOnly its owner " + user + " may open " + device +
                        " (mode 0620); run as that user, or give the device a group that may read and "
                        "write it.\n");
}

}  // namespace
