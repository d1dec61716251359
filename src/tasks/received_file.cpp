/*
 * Writes a received file so that its target changes only after the whole file is on the disk.
 * open_received_file checks that an existing target can be written and creates "<path>.part". Then
 * one of three calls ends the use: save_received_file writes, flushes, syncs and closes the .part
 * file and moves it over the target; keep_part_file writes it and leaves it; drop_part_file closes
 * and removes it. The stream is open from a successful open until one of these runs.
 */
#include "tasks/received_file.h"

#include <cerrno>

#include "system/replace.h"
#include "system/terminal.h"

namespace {

// Writes, flushes and brings to the disk; closes in every case.
bool write_and_close(received_file* file, const std::uint8_t* bytes, std::uint32_t count) {
    // Each step short-circuits on an earlier failure, so nothing is synced after a short write.
    bool ok = std::fwrite(bytes, 1, count, file->stream) == count;
    ok = ok && std::fflush(file->stream) == 0 && sync_file(file->stream);
    // fclose is called first, so the stream is closed even when writing failed, and a failed close
    // fails the whole write.
    ok = std::fclose(file->stream) == 0 && ok;
    // Cleared so that a later drop_part_file does not close the stream a second time.
    file->stream = nullptr;
    return ok;
}

}  // namespace

received_file_status open_received_file(const char* path, received_file* file) {
    // Only the pointer is kept: the caller's string must outlive the received_file.
    file->path = path;
    file->stream = nullptr;
    const int length = std::snprintf(file->part, sizeof file->part, "%s%s", path, PART_SUFFIX);
    // A 4091-character path plus ".part" gives 4096, which leaves no room for the NUL, so it is
    // refused; 4090 characters still fit.
    if (length < 0 || static_cast<std::uint32_t>(length) >= sizeof file->part) return RECEIVED_FILE_NAME_TOO_LONG;
    // An existing target must allow writing: the user did not mean it to
    // change otherwise. It is opened only, never written.
    std::FILE* existing = std::fopen(path, "rb");
    // Windows will not open a folder at all; Linux opens it for reading only.
    if (existing == nullptr && errno != ENOENT) return RECEIVED_FILE_NOT_WRITABLE;
    if (existing != nullptr) {
        std::fclose(existing);
        // Opening with "r+b" tests write permission without truncating the target or changing its
        // bytes.
        std::FILE* writable = std::fopen(path, "r+b");
        if (writable == nullptr) return RECEIVED_FILE_NOT_WRITABLE;
        std::fclose(writable);
    }
    // "wb" truncates any .part file left from an earlier run.
    file->stream = std::fopen(file->part, "wb");
    return file->stream != nullptr ? RECEIVED_FILE_OK : RECEIVED_FILE_NO_PART;
}

received_file_status save_received_file(received_file* file, const std::uint8_t* bytes, std::uint32_t count) {
    if (!write_and_close(file, bytes, count)) return RECEIVED_FILE_WRITE_FAILED;
    // A failed replace leaves the target as it was and the .part file closed with the whole file.
    return replace_file(file->part, file->path) ? RECEIVED_FILE_OK : RECEIVED_FILE_WRITE_FAILED;
}

received_file_status keep_part_file(received_file* file, const std::uint8_t* bytes, std::uint32_t count) {
    return write_and_close(file, bytes, count) ? RECEIVED_FILE_OK : RECEIVED_FILE_WRITE_FAILED;
}

void drop_part_file(received_file* file) {
    if (file->stream != nullptr) std::fclose(file->stream);
    file->stream = nullptr;
    // The file is removed even when the stream was already closed.
    std::remove(file->part);
}

void report_received_file_status(received_file_status status, const received_file* file) {
    switch (status) {
    case RECEIVED_FILE_OK: break;
    case RECEIVED_FILE_NAME_TOO_LONG:
        std::fprintf(error_stream(), "Unable to create file %s: its name is too long.\n", file->path);
        break;
    case RECEIVED_FILE_NOT_WRITABLE:
        std::fprintf(error_stream(), "Unable to overwrite file %s: it cannot be written.\n", file->path);
        break;
    case RECEIVED_FILE_NO_PART:
        std::fprintf(error_stream(), "Unable to create file %s beside %s.\n", file->part, file->path);
        break;
    case RECEIVED_FILE_WRITE_FAILED:
        std::fprintf(error_stream(), "Unable to write file %s.\n", file->part);
        break;
    }
}
