#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "d64/d64.h"

// Reads the image from the start of `file` into `image` (`bytes` bytes, a
// 35-track image unless told); bytes past the end of a short file read as
// zero, as a sector never written does. False when the file cannot be read.
inline bool read_image_back(std::FILE* file, std::uint8_t* image, long bytes = D64_IMAGE_BYTES) {
    // After a failed write what reached the file is still worth reading.
    std::fflush(file);
    std::clearerr(file);
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;
    const std::size_t got = std::fread(image, 1, static_cast<std::size_t>(bytes), file);
    if (std::ferror(file)) return false;
    std::memset(image + got, 0, static_cast<std::size_t>(bytes) - got);
    return true;
}
