// Where a file the tool makes goes: the new file beside the target, the
// replacement of a file, a link or a device, and what a run that did not
// finish leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "system/file_output.h"

namespace {

namespace fs = std::filesystem;

// Fixture that gives each test its own new directory under /tmp and one file_output record, `out`,
// which the test opens, writes, and then commits, keeps or sets aside.
class FileOutput : public ::testing::Test {
protected:
    fs::path dir;
    file_output out;

    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the array must be writable, and
        // afterwards it holds the name of the directory it made.
        char pattern[] = "/tmp/orvelan-output-XXXXXX";
        // An ASSERT in SetUp stops the test before its body runs when no directory could be made.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // Runs before the directory is removed, on whatever state the test left in `out`,
        // including the state of a test that failed midway.
        discard_file_output(&out);
        fs::remove_all(dir);
    }

    std::string at(const char* name) const { return (dir / name).string(); }

    void put(const char* name, const std::string& bytes) const {
        // The stream is a temporary, so it is closed and the bytes are on disk before the next
        // statement looks at the file.
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }

    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file as raw bytes; a file that cannot be opened yields an empty string,
        // not an error.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path().filename().string());
        // Sorted so expected lists can be written in name order whatever order the directory
        // yields; a name starting with '.' sorts before any letter.
        std::sort(found.begin(), found.end());
        return found;
    }

    // Opens `path`, writes `bytes` as a copy would, and either commits or
    // keeps what was written as a copy that did not finish; returns stderr.
    std::string run(const std::string& path, const std::string& bytes, bool finished) {
        const std::string name = path;
        // EXPECT rather than ASSERT, because this helper returns a string; the null check below
        // ends the helper when the open failed, so fwrite never gets a null stream.
        EXPECT_EQ(open_file_output(name.c_str(), &out), OUTPUT_READY);
        if (out.file == nullptr) return "";
        // The bytes go straight into the FILE that the open handed back, as a copy in progress
        // would write them.
        std::fwrite(bytes.data(), 1, bytes.size(), out.file);
        ::testing::internal::CaptureStderr();
        // Capture starts only after the write, so the returned text is just what commit or keep
        // printed.
        if (finished) {
            EXPECT_TRUE(commit_file_output(&out));
        } else {
            keep_partial_output(&out);
        }
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(FileOutput, NewFileIsTheToolsOwnUntilCommitted) {
    put("disk.d64", "old image");
    ASSERT_EQ(open_file_output(at("disk.d64").c_str(), &out), OUTPUT_READY);
    // Set because a file was already at the target name.
    EXPECT_TRUE(out.existed);
    // Beside the target, under a name of its own that no user file has.
    EXPECT_EQ(fs::path(out.fresh).parent_path(), dir);
    // rfind from position 0 is a prefix test: it returns 0 only when the name starts with
    // ".orvelan-".
    EXPECT_EQ(fs::path(out.fresh).filename().string().rfind(".orvelan-", 0), 0u) << out.fresh;
    EXPECT_EQ(contents(at("disk.d64")), "old image") << "the old file is untouched while the copy runs";
    std::fputs("new image", out.file);
    ASSERT_TRUE(commit_file_output(&out));
    EXPECT_EQ(contents(at("disk.d64")), "new image");
    // After the commit the fresh file no longer exists under its own name, and only the target is
    // left.
    EXPECT_EQ(names(), std::vector<std::string>{"disk.d64"});
}

TEST_F(FileOutput, RightsOfTheOldFileStay) {
    put("disk.d64", "old");
    ASSERT_EQ(chmod(at("disk.d64").c_str(), 0640), 0);
    run(at("disk.d64"), "new", true);
    struct stat info {};
    ASSERT_EQ(stat(at("disk.d64").c_str(), &info), 0);
    // Masking with 07777 keeps the permission, set-id and sticky bits and drops the file-type
    // bits, so the value compares exactly with 0640.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(FileOutput, UnfinishedCopyLeavesTheOldFileAndAPartBesideIt) {
    put("disk.d64", "old image");
    const std::string said = run(at("disk.d64"), "part", false);
    // With an existing target, an unfinished run says on stderr that the target is unchanged and
    // where the bytes went, here the target name plus ".part".
    EXPECT_EQ(said, at("disk.d64") + " is left as it was; what this run read is in " + at("disk.d64") + ".part.\n");
    EXPECT_EQ(contents(at("disk.d64")), "old image");
    EXPECT_EQ(contents(at("disk.d64.part")), "part");
    EXPECT_EQ(names(), (std::vector<std::string>{"disk.d64", "disk.d64.part"}));
}

TEST_F(FileOutput, UnfinishedCopyToANewNameLeavesTheShortImageThere) {
    // With no file at the name before the run, nothing is printed and the short image stays under
    // the target name itself.
    const std::string said = run(at("new.d64"), "part", false);
    EXPECT_EQ(said, "");
    EXPECT_EQ(contents(at("new.d64")), "part");
    EXPECT_EQ(names(), std::vector<std::string>{"new.d64"});
}

TEST_F(FileOutput, PartNameTakenKeepsBothUserFiles) {
    // A user file already has the .part name: it is not replaced, and the
    // partial copy stays under the new file's own name, which the line gives.
    put("disk.d64", "old image");
    put("disk.d64.part", "user data");
    const std::string said = run(at("disk.d64"), "part", false);
    EXPECT_EQ(contents(at("disk.d64")), "old image");
    EXPECT_EQ(contents(at("disk.d64.part")), "user data");
    const std::vector<std::string> left = names();
    ASSERT_EQ(left.size(), 3u);
    // The three entries are disk.d64, disk.d64.part and the fresh file; '.' sorts before 'd', so
    // the fresh file comes first.
    const std::string kept = (dir / left[0]).string();  // ".orvelan-..." sorts first
    EXPECT_EQ(contents(kept), "part");
    // The message gives the full path of the fresh file instead of the .part name.
    EXPECT_EQ(said, at("disk.d64") + " is left as it was; what this run read is in " + kept + ".\n");
}

TEST_F(FileOutput, PartialBesideAlwaysNeverLeavesAShortFileAtTheName) {
    // A run whose partial must never pass for the whole file: what it wrote
    // goes beside the target whether or not there was one, and a .part of
    // the user's is never replaced.
    const struct {
        bool had_target;
        bool part_taken;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "target " << c.had_target << ", .part taken " << c.part_taken);
        // The directory is emptied and made again, so each case starts with only the files it puts
        // there.
        fs::remove_all(dir);
        fs::create_directory(dir);
        if (c.had_target) put("demo.prg", "old file");
        if (c.part_taken) put("demo.prg.part", "user data");
        // Set before the open, which must leave it as it is.
        out.partial_beside_always = true;
        ASSERT_EQ(open_file_output(at("demo.prg").c_str(), &out), OUTPUT_READY);
        EXPECT_TRUE(out.partial_beside_always) << "opening keeps the option";
        std::fputs("part", out.file);
        // set_aside_partial_output writes into this buffer the path it kept the bytes under.
        char kept[FILE_PATH_MAX];
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(set_aside_partial_output(&out, kept), PARTIAL_BESIDE);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the caller says where it is";
        EXPECT_EQ(contents(kept), "part");
        if (c.part_taken) {
            EXPECT_EQ(fs::path(kept).filename().string().rfind(".orvelan-", 0), 0u) << kept;
            EXPECT_EQ(contents(at("demo.prg.part")), "user data");
        } else {
            EXPECT_EQ(std::string(kept), at("demo.prg.part"));
        }
        EXPECT_EQ(fs::exists(dir / "demo.prg"), c.had_target);
        if (c.had_target) {
            EXPECT_EQ(contents(at("demo.prg")), "old file");
        }
        // One kept file, plus the target and the user's .part when each existed; a bool adds as 0
        // or 1, so {true, true} gives 3.
        EXPECT_EQ(names().size(), 1u + c.had_target + c.part_taken);
    }
}

TEST_F(FileOutput, LinkStaysALinkAndItsFileIsReplaced) {
    fs::create_directory(dir / "real");
    put("real/disk.d64", "old image");
    // The link text is relative, so it resolves from the link's own directory to
    // dir/real/disk.d64.
    fs::create_symlink("real/disk.d64", dir / "link.d64");
    run(at("link.d64"), "new image", true);
    EXPECT_TRUE(fs::is_symlink(dir / "link.d64"));
    EXPECT_EQ(fs::read_symlink(dir / "link.d64"), "real/disk.d64");
    EXPECT_EQ(contents(at("real/disk.d64")), "new image");
    // The link's directory shows no leftover and the link text is unchanged, so the replacement
    // happened at the file the link points to.
    EXPECT_EQ(names(), (std::vector<std::string>{"link.d64", "real"}));

    // Unfinished: the part goes beside the real file, the link untouched.
    const std::string said = run(at("link.d64"), "part", false);
    EXPECT_EQ(contents(at("real/disk.d64")), "new image");
    EXPECT_EQ(contents(at("real/disk.d64.part")), "part");
    EXPECT_EQ(said, at("link.d64") + " is left as it was; what this run read is in " +
                        fs::canonical(dir / "real").string() + "/disk.d64.part.\n");
}

TEST_F(FileOutput, NameAtTheFileSystemsLimit) {
    // The longest name the folder takes: the new file's own name is short,
    // so the image still gets there; the .part name does not fit, so a part
    // stays under the new file's name.
    const long longest = pathconf(dir.c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 10);
    // A name exactly `longest` characters long: for 255 that is 251 'n's plus ".d64", and adding
    // ".part" would make 260, past the limit.
    const std::string name = std::string(static_cast<std::size_t>(longest) - 4, 'n') + ".d64";
    run((dir / name).string(), "new image", true);
    EXPECT_EQ(contents((dir / name).string()), "new image");
    const std::string said = run((dir / name).string(), "part", false);
    EXPECT_EQ(contents((dir / name).string()), "new image");
    // The target, plus the fresh file that the part stayed under.
    EXPECT_EQ(names().size(), 2u);
    EXPECT_NE(said.find("what this run read is in " + dir.string() + "/.orvelan-"), std::string::npos) << said;
}

TEST_F(FileOutput, DeviceIsWrittenInPlace) {
    run("/dev/null", "image", true);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // An empty fresh name shows that no file was made beside the target: a device is opened and
    // written as it is.
    EXPECT_EQ(out.fresh[0], '\0');

    // The skip comes after the /dev/null checks, so those still count on systems without
    // /dev/full.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    ASSERT_EQ(open_file_output("/dev/full", &out), OUTPUT_READY);
    std::fputs("image", out.file);
    // Commit must report the failed write by returning false, with ENOSPC left in error.
    EXPECT_FALSE(commit_file_output(&out)) << "a write error is no success";
    EXPECT_EQ(out.error, ENOSPC);
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(FileOutput, FifoIsWrittenInPlace) {
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    ASSERT_EQ(open_file_output(at("pipe").c_str(), &out), OUTPUT_READY);
    EXPECT_EQ(out.fresh[0], '\0');
    ::testing::internal::CaptureStderr();
    // Keeping the partial output of a FIFO prints nothing and makes no .part beside it.
    keep_partial_output(&out);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
    EXPECT_EQ(names(), std::vector<std::string>{"pipe"});
}

TEST_F(FileOutput, RefusedWithTheSystemsReason) {
    fs::create_directory(dir / "folder.d64");
    put("file", "x");
    const struct {
        std::string path;
        output_status status;
        int error;
        const char* advice;
    } cases[] = {
        {at("folder.d64"), OUTPUT_FOLDER, EISDIR, "Name a file, not a folder."},
        {at("missing/disk.d64"), OUTPUT_NO_NEW_FILE, ENOENT,
         "The folder it would go in does not exist: make it first, or name another."},
        {at("file/disk.d64"), OUTPUT_UNKNOWN, ENOTDIR, "A part of the path is a file, not a folder."},
        {(dir / std::string(300, 'n')).string(), OUTPUT_UNKNOWN, ENAMETOOLONG, "Choose a shorter name."},
    };
    // The same `out` is reused for every case, so each open must set error and file afresh.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(open_file_output(c.path.c_str(), &out), c.status);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.file, nullptr);
        ::testing::internal::CaptureStderr();
        report_output_reason(&out);
        // The printed line is strerror of the errno, a full stop and a space, then the advice.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(std::strerror(c.error)) + ". " + c.advice + "\n");
    }
    // No refused open left a file behind.
    EXPECT_EQ(names(), (std::vector<std::string>{"file", "folder.d64"}));
}

}  // namespace
