#pragma once
#include <cstdint>

#include "link/port.h"

// Room for the largest file: no file is larger than the disk that holds it,
// 683 blocks of 256 bytes.
inline constexpr std::uint32_t FILE_BUFFER_SIZE = 683 * 256;

// The -g task: asks the adapter for the file `disk_name` of the drive (as
// sent, its case already swapped; patterns and a type pass unchanged),
// receives it in length-prefixed chunks as the directory task does, and
// saves it as `host_path` through system/file_output.h, replacing that file
// only once the whole file has arrived. A read that fails part-way keeps what
// arrived beside it as "<host_path>.part", or under the new file's own name
// when a file has that name; a refused file is followed by the drive's status
// line on standard error. `timeout_seconds` becomes the task's idle budget.
// Returns 1 when the file was received and saved, else 0.
int get_file(serial_port* port, int drive, const char* disk_name, const char* host_path, int timeout_seconds);

