#pragma once
#include <cstdint>
#include <cstdio>

#include "d64/mend.h"
#include "system/file_output.h"

// The image file a mend works on: loaded whole, checked before anything is
// sent to the adapter, and replaced in one step once the pass is merged (see
// system/file_output.h), so that a failure at any point leaves the old
// image.

enum image_file_status {
    IMAGE_FILE_OK,
    IMAGE_FILE_MISSING,          // no such file
    IMAGE_FILE_UNREADABLE,       // it cannot be opened or read
    IMAGE_FILE_READ_ONLY,        // it cannot be opened for writing
    IMAGE_FILE_WRONG_SIZE,       // neither a D64 image nor one with its error table
    IMAGE_FILE_FOLDER_READ_ONLY, // no new file can be made beside it
    IMAGE_FILE_WRITE_FAILED,     // writing or replacing failed (the old file stands)
};

struct image_file {
    const char* path;
    long size;             // as found: the image of a 35- or 40-track disk, with or without its table
    file_output output;   // the new file beside it, and the reason of a failure
};

// Checks the file at `path` as a mend needs it (it exists, can be read and
// has one of the sizes of a 35- or 40-track image, with or without its
// table) and loads it into `image`, whose `tracks` its size gives. An image without a
// table gets an all-sound one.
image_file_status load_image_file(const char* path, image_file* file, table_image* image);

// Checks that the loaded file may be replaced (it can be written, and a new
// file can be made beside it) and makes that new file, which then stays
// until replace_image_file or discard_file_output.
image_file_status open_replacement(image_file* file);

// Writes `image` (with its table when `with_table`) to the new file and
// moves it over the old one. On failure the new file is removed and the old
// one stands as it was.
image_file_status replace_image_file(image_file* file, const table_image* image, bool with_table);

// The message for a status other than IMAGE_FILE_OK, on standard error,
// followed by the system's reason where it has one.
void report_image_file_status(image_file_status status, const image_file* file);
