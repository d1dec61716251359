#include "d64/image_file.h"

#include <cerrno>
#include <cstring>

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

// The disk's track count for an image of `size` bytes, with or without its
// table; 0 for any other size. `with_table` says which.
int tracks_for_size(long size, bool* with_table) {
    for (int tracks : {D64_TRACKS, D64_MAX_TRACKS}) {
        *with_table = size == disk_table_image_bytes(tracks);
        if (size == disk_image_bytes(tracks) || *with_table) return tracks;
    }
    return 0;
}

// Reads before it weighs the size, so that a folder or a device that cannot
// be read is called that, not a file of some odd size.
image_file_status read_image(std::FILE* stream, image_file* file, table_image* image) {
    std::uint8_t beyond = 0;
    // Read as the largest shape; the size then tells which shape it is.
    std::size_t got = read_some(stream, image->data, D64_MAX_IMAGE_BYTES);
    if (got == static_cast<std::size_t>(D64_MAX_IMAGE_BYTES)) got += read_some(stream, image->table, D64_MAX_SECTORS);
    const bool more = std::fread(&beyond, 1, 1, stream) == 1;
    if (std::ferror(stream)) return IMAGE_FILE_UNREADABLE;
    const long size = file_size(stream);
    file->size = size >= 0 ? size : static_cast<long>(got) + (more ? 1 : 0);
    bool with_table = false;
    const int tracks = more ? 0 : tracks_for_size(static_cast<long>(got), &with_table);
    if (tracks == 0) return IMAGE_FILE_WRONG_SIZE;
    image->tracks = tracks;
    // A 35-track image's table was read into the place of tracks 36-40.
    if (with_table && tracks == D64_TRACKS)
        std::memcpy(image->table, image->data + D64_IMAGE_BYTES, static_cast<std::size_t>(D64_SECTORS));
    if (tracks == D64_TRACKS)
        std::memset(image->data + D64_IMAGE_BYTES, 0, static_cast<std::size_t>(D64_MAX_IMAGE_BYTES - D64_IMAGE_BYTES));
    if (!with_table) std::memset(image->table, ERROR_CODE_GOOD, static_cast<std::size_t>(disk_sectors(tracks)));
    return IMAGE_FILE_OK;
}

// Writes the image, and with `with_table` its table, to the new file.
bool write_image(std::FILE* out, const table_image* image, bool with_table) {
    const std::size_t data = static_cast<std::size_t>(disk_image_bytes(image->tracks));
    const std::size_t table = static_cast<std::size_t>(disk_sectors(image->tracks));
    const bool ok = std::fwrite(image->data, 1, data, out) == data;
    return ok && (!with_table || std::fwrite(image->table, 1, table, out) == table);
}

}  // namespace

image_file_status load_image_file(const char* path, image_file* file, table_image* image) {
    file->path = path;
    file->size = -1;
    file->output.name = path;
    file->output.fresh[0] = '\0';
    file->output.file = nullptr;
    file->output.error = 0;
    file->output.step = FILE_STEP_READ;
    std::FILE* stream = std::fopen(path, "rb");
    if (stream == nullptr) {
        file->output.error = errno;
        return errno == ENOENT ? IMAGE_FILE_MISSING : IMAGE_FILE_UNREADABLE;
    }
    const image_file_status status = read_image(stream, file, image);
    if (status == IMAGE_FILE_UNREADABLE) file->output.error = errno;
    std::fclose(stream);
    return status;
}

image_file_status open_replacement(image_file* file) {
    switch (open_file_output(file->path, &file->output)) {
    case OUTPUT_READY: return IMAGE_FILE_OK;
    case OUTPUT_READ_ONLY: return IMAGE_FILE_READ_ONLY;
    case OUTPUT_NO_NEW_FILE: return IMAGE_FILE_FOLDER_READ_ONLY;
    case OUTPUT_FOLDER:
    case OUTPUT_UNKNOWN: break;
    }
    return IMAGE_FILE_UNREADABLE;
}

image_file_status replace_image_file(image_file* file, const table_image* image, bool with_table) {
    file_output* output = &file->output;
    if (!write_image(output->file, image, with_table)) {
        output->error = errno;
        output->step = FILE_STEP_WRITE;
    } else if (commit_file_output(output)) {
        return IMAGE_FILE_OK;
    }
    discard_file_output(output);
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
        std::fprintf(err, "A 40-track D64 image holds %ld bytes, or %ld with its error table.\n",
                     D64_MAX_IMAGE_BYTES, disk_table_image_bytes(D64_MAX_TRACKS));
        break;
    case IMAGE_FILE_FOLDER_READ_ONLY:
        std::fprintf(err, "Unable to mend file %s: no new file can be made beside it.\n", path);
        break;
    case IMAGE_FILE_WRITE_FAILED:
        std::fprintf(err, "ERROR: could not save the mended image; %s is left as it was.\n", path);
        break;
    }
    // The file's size was the reason; a missing file needs no other.
    if (status != IMAGE_FILE_OK && status != IMAGE_FILE_WRONG_SIZE && status != IMAGE_FILE_MISSING)
        report_output_reason(&file->output);
}
