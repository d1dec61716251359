#include "diskcopy/image_file.h"

#include <cerrno>
#include <cstring>

#include "system/replace.h"
#include "system/terminal.h"

namespace {

// The size of an open file; -1 when it cannot be told.
long file_size(std::FILE* stream) {
    if (std::fseek(stream, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(stream);
    if (std::fseek(stream, 0, SEEK_SET) != 0) return -1;
    return size;
}

std::size_t read_some(std::FILE* stream, std::uint8_t* into, long count) {
    return std::fread(into, 1, static_cast<std::size_t>(count), stream);
}

// Reads before it weighs the size, so that a folder or a device that cannot
// be read is called that, not a file of some odd size.
image_file_status read_image(std::FILE* stream, image_file* file, table_image* image) {
    std::uint8_t beyond = 0;
    std::size_t got = read_some(stream, image->data, D64_IMAGE_BYTES);
    if (got == static_cast<std::size_t>(D64_IMAGE_BYTES)) got += read_some(stream, image->table, D64_SECTORS);
    const bool more = std::fread(&beyond, 1, 1, stream) == 1;
    if (std::ferror(stream)) return IMAGE_FILE_UNREADABLE;
    const long size = file_size(stream);
    file->size = size >= 0 ? size : static_cast<long>(got) + (more ? 1 : 0);
    if (more || (got != static_cast<std::size_t>(D64_IMAGE_BYTES) && got != static_cast<std::size_t>(D64_TABLE_IMAGE_BYTES)))
        return IMAGE_FILE_WRONG_SIZE;
    if (got == static_cast<std::size_t>(D64_IMAGE_BYTES)) std::memset(image->table, ERROR_CODE_GOOD, D64_SECTORS);
    return IMAGE_FILE_OK;
}

// Whether a new file can be made beside the image: tried once before the
// pass, so that a folder that refuses it does not cost the pass.
bool can_make_replacement(const image_file* file) {
    std::FILE* probe = std::fopen(file->replacement, "wb");
    if (probe == nullptr) return false;
    std::fclose(probe);
    std::remove(file->replacement);
    return true;
}

// Writes the new file beside the old one; on failure removes what it made
// (and only that: a name it could not open is not its to remove).
bool write_replacement(const image_file* file, const table_image* image, bool with_table) {
    std::FILE* out = std::fopen(file->replacement, "wb");
    if (out == nullptr) return false;
    bool ok = std::fwrite(image->data, 1, D64_IMAGE_BYTES, out) == static_cast<std::size_t>(D64_IMAGE_BYTES);
    if (ok && with_table) ok = std::fwrite(image->table, 1, D64_SECTORS, out) == static_cast<std::size_t>(D64_SECTORS);
    ok = ok && std::fflush(out) == 0 && sync_file(out);
    ok = std::fclose(out) == 0 && ok;
    if (!ok) std::remove(file->replacement);
    return ok;
}

}  // namespace

image_file_status load_image_file(const char* path, image_file* file, table_image* image) {
    file->path = path;
    file->size = -1;
    file->replacement[0] = '\0';
    const int length = std::snprintf(file->replacement, sizeof file->replacement, "%s%s", path, REPLACEMENT_SUFFIX);
    if (length < 0 || static_cast<std::uint32_t>(length) >= sizeof file->replacement) return IMAGE_FILE_NAME_TOO_LONG;

    std::FILE* stream = std::fopen(path, "rb");
    if (stream == nullptr) return errno == ENOENT ? IMAGE_FILE_MISSING : IMAGE_FILE_UNREADABLE;
    const image_file_status status = read_image(stream, file, image);
    std::fclose(stream);
    if (status != IMAGE_FILE_OK) return status;

    // Opened for writing, never written: the file itself must allow it, or
    // the user did not mean it to change.
    std::FILE* writable = std::fopen(path, "r+b");
    if (writable == nullptr) return IMAGE_FILE_READ_ONLY;
    std::fclose(writable);
    return can_make_replacement(file) ? IMAGE_FILE_OK : IMAGE_FILE_FOLDER_READ_ONLY;
}

image_file_status replace_image_file(const image_file* file, const table_image* image, bool with_table) {
    if (!write_replacement(file, image, with_table)) return IMAGE_FILE_WRITE_FAILED;
    if (replace_file(file->replacement, file->path)) return IMAGE_FILE_OK;
    std::remove(file->replacement);
    return IMAGE_FILE_WRITE_FAILED;
}

void report_image_file_status(image_file_status status, const image_file* file) {
    const char* path = file->path;
    std::FILE* const err = error_stream();
    switch (status) {
    case IMAGE_FILE_OK: break;
    case IMAGE_FILE_MISSING: std::fprintf(err, "Unable to mend file %s: there is no such file.\n", path); break;
    case IMAGE_FILE_UNREADABLE: std::fprintf(err, "Unable to mend file %s: it cannot be read.\n", path); break;
    case IMAGE_FILE_READ_ONLY:
        std::fprintf(err, "Unable to mend file %s: it cannot be written.\n", path);
        break;
    case IMAGE_FILE_WRONG_SIZE:
        std::fprintf(err,
                     "Unable to mend file %s: it holds %ld bytes, but a D64 image holds %ld, or %ld with its "
                     "error table.\n",
                     path, file->size, D64_IMAGE_BYTES, D64_TABLE_IMAGE_BYTES);
        break;
    case IMAGE_FILE_NAME_TOO_LONG: std::fprintf(err, "Unable to mend file %s: its name is too long.\n", path); break;
    case IMAGE_FILE_FOLDER_READ_ONLY:
        std::fprintf(err, "Unable to mend file %s: no new file %s can be made beside it.\n", path,
                     file->replacement);
        break;
    case IMAGE_FILE_WRITE_FAILED:
        std::fprintf(err, "ERROR: could not save the mended image; %s is left as it was.\n", path);
        break;
    }
}
