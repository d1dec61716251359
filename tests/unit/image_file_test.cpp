// The image file of a mend: what is refused before anything is sent, what is
// loaded, and the replacement that leaves the old image whole when writing
// fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "d64/image_file.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder, its own table_image and a zeroed image_file.
class ImageFile : public ::testing::Test {
protected:
    fs::path dir;
    std::unique_ptr<table_image> image = std::make_unique<table_image>();
    image_file file{};

    void SetUp() override {
        // mkdtemp replaces the X's in place and creates the folder, so the pattern must be a
        // writable array, not a string literal.
        char pattern[] = "/tmp/orvelan-image-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // Runs after every test, including those that never opened a replacement, so it must
        // accept the zeroed output too. It runs before the folder is removed.
        discard_file_output(&file.output);
        fs::remove_all(dir);
    }

    // The names in the folder: no file of the tool's own left behind.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path().filename().string());
        // Sorted so comparisons with expected name lists do not depend on directory iteration
        // order.
        std::sort(found.begin(), found.end());
        return found;
    }

    // Loads and makes the new file, as a mend does before its pass.
    void ready(const std::string& path) {
        // An ASSERT failure here returns only from this helper; the calling test goes on running
        // after it.
        ASSERT_EQ(load_image_file(path.c_str(), &file, image.get()), IMAGE_FILE_OK);
        ASSERT_EQ(open_replacement(&file), IMAGE_FILE_OK);
    }

    std::string put(const char* name, const std::vector<std::uint8_t>& bytes) {
        const fs::path path = dir / name;
        // The ofstream is a temporary, closed at the end of the statement, so the file is complete
        // before the path is returned.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    static std::vector<std::uint8_t> contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

std::vector<std::uint8_t> pattern_bytes(long size) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // Filler that does not simply repeat every 256 bytes. For example, byte 1 is 7, and byte 256
    // is (1792 + 1) mod 256 = 1 rather than 0 again.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return bytes;
}

// Each accepted size is tried one byte short and one byte long, along with a missing file and an
// empty one. Every case must be refused while the image is loaded.
TEST_F(ImageFile, RefusedBeforeAnythingIsSent) {
    const struct {
        const char* name;
        long size;  // -1: no file at all
        image_file_status want;
    } cases[] = {
        {"missing.d64", -1, IMAGE_FILE_MISSING}, {"empty.d64", 0, IMAGE_FILE_WRONG_SIZE},
        {"short.d64", D64_IMAGE_BYTES - 1, IMAGE_FILE_WRONG_SIZE},
        {"between.d64", D64_IMAGE_BYTES + 1, IMAGE_FILE_WRONG_SIZE},
        {"short-table.d64", D64_TABLE_IMAGE_BYTES - 1, IMAGE_FILE_WRONG_SIZE},
        {"long.d64", D64_TABLE_IMAGE_BYTES + 1, IMAGE_FILE_WRONG_SIZE},
        {"forty-short.d64", D64_MAX_IMAGE_BYTES - 1, IMAGE_FILE_WRONG_SIZE},
        {"forty-between.d64", D64_MAX_IMAGE_BYTES + 1, IMAGE_FILE_WRONG_SIZE},
        {"forty-long.d64", disk_table_image_bytes(D64_MAX_TRACKS) + 1, IMAGE_FILE_WRONG_SIZE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A negative size writes nothing, so the path names no file.
        const std::string path = c.size < 0 ? (dir / c.name).string() : put(c.name, pattern_bytes(c.size));
        EXPECT_EQ(load_image_file(path.c_str(), &file, image.get()), c.want);
        if (c.want == IMAGE_FILE_WRONG_SIZE) {
            // The measured size is kept in file.size even when the file is refused, for the
            // message.
            EXPECT_EQ(file.size, c.size);
        }
    }
    // Eight of the nine cases wrote a file. A ninth name would mean loading made a file of its
    // own.
    EXPECT_EQ(names().size(), 8u) << "nothing but the files put there";
    fs::create_directory(dir / "folder.d64");
    // A folder with an image name counts as unreadable, not as missing or of the wrong size.
    EXPECT_EQ(load_image_file((dir / "folder.d64").c_str(), &file, image.get()), IMAGE_FILE_UNREADABLE);
}

TEST_F(ImageFile, MessagesNameTheFileAndTheSizes) {
    const std::string path = put("odd.d64", pattern_bytes(1000));
    ASSERT_EQ(load_image_file(path.c_str(), &file, image.get()), IMAGE_FILE_WRONG_SIZE);
    ::testing::internal::CaptureStderr();
    report_image_file_status(IMAGE_FILE_WRONG_SIZE, &file);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Unable to mend file " + path +
                  ": it holds 1000 bytes, but a D64 image holds 174848, or 175531 with its error table.\n"
                  "A 40-track D64 image holds 196608 bytes, or 197376 with its error table.\n");
}

TEST_F(ImageFile, UserFilesOfLikelyNamesAreNeverTouched) {
    // Files and a link with the names a new file or a partial copy could
    // have had: each stays as it was, through the checks and the replacement.
    const std::string path = put("disk.d64", pattern_bytes(D64_TABLE_IMAGE_BYTES));
    const std::vector<std::uint8_t> precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's', '\n'};
    put("disk.d64.mending", precious);
    put("disk.d64.part", precious);
    put("kept.txt", precious);
    // A link named like a new file, pointing at kept.txt. Writing through it would change
    // kept.txt, so both its contents and that it is still a link are checked.
    fs::create_symlink(dir / "kept.txt", dir / "disk.d64.new");
    ready(path);
    ASSERT_EQ(replace_image_file(&file, image.get(), true), IMAGE_FILE_OK);
    for (const char* name : {"disk.d64.mending", "disk.d64.part", "kept.txt", "disk.d64.new"})
        EXPECT_EQ(contents((dir / name).string()), precious) << name;
    EXPECT_TRUE(fs::is_symlink(dir / "disk.d64.new"));
    // After the replacement only the user's files and the image remain.
    EXPECT_EQ(names(), (std::vector<std::string>{"disk.d64", "disk.d64.mending", "disk.d64.new", "disk.d64.part",
                                                 "kept.txt"}));
}

TEST_F(ImageFile, ReasonFollowsTheMessage) {
    // A folder in place of the image: it cannot be read, and the system says why.
    fs::create_directory(dir / "folder.d64");
    const std::string path = (dir / "folder.d64").string();
    const image_file_status status = load_image_file(path.c_str(), &file, image.get());
    ASSERT_EQ(status, IMAGE_FILE_UNREADABLE);
    ::testing::internal::CaptureStderr();
    report_image_file_status(status, &file);
    // The reason text comes from strerror(EISDIR), so it is built the same way rather than written
    // out.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unable to mend file " + path +
                                                            ": it cannot be read.\n" + std::strerror(EISDIR) +
                                                            ". Name a file, not a folder.\n");
}

TEST_F(ImageFile, LoadedWithAndWithoutTable) {
    // The size says the disk's track count: a 40-track image after a
    // 35-track one must not keep the shape of the first.
    for (int tracks : {D64_TRACKS, D64_MAX_TRACKS, D64_TRACKS}) {
        SCOPED_TRACE(tracks);
        // The error table follows the data directly, one byte per sector, as the memcmp lengths
        // below show.
        const long data = disk_image_bytes(tracks);
        const std::vector<std::uint8_t> bytes = pattern_bytes(disk_table_image_bytes(tracks));
        std::string path = put("table.d64", bytes);
        ASSERT_EQ(load_image_file(path.c_str(), &file, image.get()), IMAGE_FILE_OK);
        EXPECT_EQ(file.size, disk_table_image_bytes(tracks));
        EXPECT_EQ(image->tracks, tracks);
        EXPECT_EQ(std::memcmp(image->data, bytes.data(), static_cast<std::size_t>(data)), 0);
        EXPECT_EQ(std::memcmp(image->table, bytes.data() + data, static_cast<std::size_t>(disk_sectors(tracks))), 0);
        EXPECT_EQ(names(), std::vector<std::string>{"table.d64"}) << "loading makes no file";

        // The same bytes cut at the data length make a plain image. Its table must have no bad
        // entry, so nothing is left over from the table loaded just before.
        path = put("plain.d64", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + data));
        ASSERT_EQ(load_image_file(path.c_str(), &file, image.get()), IMAGE_FILE_OK);
        EXPECT_EQ(file.size, data);
        EXPECT_EQ(image->tracks, tracks);
        EXPECT_FALSE(table_has_bad(image.get()));
        // Removed so that the names check on the next pass sees only table.d64.
        fs::remove(path);
    }
}

TEST_F(ImageFile, ReplacedWithOrWithoutTable) {
    for (int tracks : {D64_TRACKS, D64_MAX_TRACKS}) {
        SCOPED_TRACE(tracks);
        const long data = disk_image_bytes(tracks);
        const std::size_t sectors = static_cast<std::size_t>(disk_sectors(tracks));
        const std::string path = put("disk.d64", pattern_bytes(disk_table_image_bytes(tracks)));
        ready(path);
        // One data byte and the last table entry are changed, so the rewritten file differs from
        // the pattern it replaced.
        image->data[1000] ^= 0xFF;
        image->table[sectors - 1] = ERROR_CODE_DATA_CHECKSUM;
        ASSERT_EQ(replace_image_file(&file, image.get(), true), IMAGE_FILE_OK);
        std::vector<std::uint8_t> now = contents(path);
        ASSERT_EQ(now.size(), static_cast<std::size_t>(disk_table_image_bytes(tracks)));
        EXPECT_EQ(std::memcmp(now.data(), image->data, static_cast<std::size_t>(data)), 0);
        EXPECT_EQ(std::memcmp(now.data() + data, image->table, sectors), 0);

        // Each replace_image_file call needs its own open_replacement first.
        ASSERT_EQ(open_replacement(&file), IMAGE_FILE_OK);
        ASSERT_EQ(replace_image_file(&file, image.get(), false), IMAGE_FILE_OK);
        now = contents(path);
        // Without the table the file shrinks to the data length alone.
        ASSERT_EQ(now.size(), static_cast<std::size_t>(data));
        EXPECT_EQ(std::memcmp(now.data(), image->data, static_cast<std::size_t>(data)), 0);
        EXPECT_EQ(names(), std::vector<std::string>{"disk.d64"});
    }
}

TEST_F(ImageFile, FailedWriteLeavesTheOldImageWhole) {
    // A file size limit stands in for a disk that fills up while the new
    // image is written.
    const std::vector<std::uint8_t> old = pattern_bytes(D64_TABLE_IMAGE_BYTES);
    const std::string path = put("disk.d64", old);
    ASSERT_EQ(load_image_file(path.c_str(), &file, image.get()), IMAGE_FILE_OK);
    // New contents that differ from the old, so a partial write would show in the image file.
    std::memset(image->data, 0x5A, D64_IMAGE_BYTES);
    // A limit of 0 fails at once and 4096 fails inside the data. D64_IMAGE_BYTES + 100 lets the
    // data fit and fails in the table.
    for (const rlim_t limit : {rlim_t{0}, rlim_t{4096}, rlim_t{D64_IMAGE_BYTES + 100}}) {
        SCOPED_TRACE(limit);
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        ASSERT_EQ(open_replacement(&file), IMAGE_FILE_OK);
        // Ignoring SIGXFSZ keeps the process alive past the limit, so the write fails with EFBIG
        // instead.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tight = saved;
        tight.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
        const image_file_status status = replace_image_file(&file, image.get(), true);
        // Restored right away, so the checks and later tests can write freely.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(status, IMAGE_FILE_WRITE_FAILED);
        EXPECT_EQ(contents(path), old);
        EXPECT_EQ(names(), std::vector<std::string>{"disk.d64"});
        // The errno of the failed write is kept in file.output.error.
        EXPECT_EQ(file.output.error, EFBIG);
    }
}

}  // namespace
