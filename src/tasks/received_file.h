#pragma once
#include <cstdint>
#include <cstdio>

// The host file -g writes, so that nothing is lost: the bytes go to
// "<path>.part" beside the target and replace the target only once the whole
// file has arrived (see system/replace.h); a read that fails part-way leaves
// the target as it was and keeps what arrived in the .part file.

inline constexpr std::uint32_t RECEIVED_PATH_MAX = 4096;
inline constexpr char PART_SUFFIX[] = ".part";

struct received_file {
    const char* path = nullptr;
    char part[RECEIVED_PATH_MAX] = {};  // path + PART_SUFFIX
    std::FILE* stream = nullptr;        // the open .part file
};

enum received_file_status {
    RECEIVED_FILE_OK,
    RECEIVED_FILE_NAME_TOO_LONG,  // no room for the .part name
    RECEIVED_FILE_NOT_WRITABLE,   // the target exists but cannot be written
    RECEIVED_FILE_NO_PART,        // the .part file cannot be made
    RECEIVED_FILE_WRITE_FAILED,   // writing or replacing failed
};

// Checks the target and creates the .part file, before anything is asked of
// the drive.
received_file_status open_received_file(const char* path, received_file* file);

// Writes the whole file to the .part file, brings it to the disk and moves it
// over the target. On failure the .part file is kept with what it holds.
received_file_status save_received_file(received_file* file, const std::uint8_t* bytes, std::uint32_t count);

// Writes what arrived to the .part file and leaves it there.
received_file_status keep_part_file(received_file* file, const std::uint8_t* bytes, std::uint32_t count);

// Closes and removes the .part file: nothing arrived worth keeping.
void drop_part_file(received_file* file);

// The message for a failed open, on standard error.
void report_received_file_status(received_file_status status, const received_file* file);
