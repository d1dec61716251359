#pragma once
#include <cstdint>
#include <cstdio>

#include "diskcopy/mend.h"

// The image file a mend works on: loaded whole, checked before anything is
// sent to the adapter, and replaced in one step once the pass is merged (see
// system/replace.h), so that a failure at any point leaves the old image.

enum image_file_status {
    IMAGE_FILE_OK,
    IMAGE_FILE_MISSING,          // no such file
    IMAGE_FILE_UNREADABLE,       // it cannot be opened or read
    IMAGE_FILE_READ_ONLY,        // it cannot be opened for writing
    IMAGE_FILE_WRONG_SIZE,       // neither a D64 image nor one with its error table
    IMAGE_FILE_NAME_TOO_LONG,    // no room for the name of the file beside it
    IMAGE_FILE_FOLDER_READ_ONLY, // no new file can be made beside it
    IMAGE_FILE_WRITE_FAILED,     // writing or replacing failed (the old file stands)
};

// Room for the image's name and the suffix of the new file beside it.
inline constexpr std::uint32_t IMAGE_PATH_MAX = 4096;
inline constexpr char REPLACEMENT_SUFFIX[] = ".mending";

struct image_file {
    const char* path;
    char replacement[IMAGE_PATH_MAX];  // path + REPLACEMENT_SUFFIX
    long size;                         // as found: D64_IMAGE_BYTES or D64_TABLE_IMAGE_BYTES
};

// Checks the file at `path` as a mend needs it (it exists, can be read and
// written, has one of the two sizes, and a new file can be made beside it)
// and loads it into `image`. An image without a table gets an all-sound one.
image_file_status load_image_file(const char* path, image_file* file, table_image* image);

// Writes `image` (with its table when `with_table`) to the file beside the
// old one and moves it over the old one. On failure the new file is removed
// and the old one stands as it was.
image_file_status replace_image_file(const image_file* file, const table_image* image, bool with_table);

// The message for a status other than IMAGE_FILE_OK, on standard error.
void report_image_file_status(image_file_status status, const image_file* file);
