#pragma once
#include <cstddef>

#include "link/frame.h"
#include "link/protocol.h"

// The name of a file on the disk as -g takes it: the name as the listing
// shows it, optionally the drive's pattern characters ("*" ends the pattern,
// "?" stands for one character) and a type after a comma (",s", ",u", ",p").

// The longest name whose command line, FORMAT_FILE_COMMAND around it with the
// drive's one hex digit and the terminator, still fits the reply buffer for
// its echo check.
inline constexpr std::size_t DISK_NAME_MAX =
    REPLY_BUFFER_SIZE - ((sizeof FORMAT_FILE_COMMAND - 1) - 2 - 2 - 2 + 1 + (sizeof LINE_TERMINATOR - 1));
static_assert(DRIVE_MAX <= 0xF, "the line holds the drive as one hex digit");
static_assert(DISK_NAME_MAX == 245, "the README names this limit");

enum disk_name_check {
    DISK_NAME_OK,
    DISK_NAME_EMPTY,
    DISK_NAME_TOO_LONG,   // over DISK_NAME_MAX
    DISK_NAME_UNSENDABLE, // a quote would end it early, a CR or LF the line
};

disk_name_check check_disk_name(const char* name);

// True when the part before the type holds "*" or "?": the file's own name
// is not known before the drive has found it.
bool disk_name_is_pattern(const char* name);

enum disk_file_type { DISK_FILE_PRG, DISK_FILE_SEQ, DISK_FILE_USR };

// The type the name asks for; PRG without a type or with another letter.
// `name` is as sent to the drive (case-swapped); either case is taken.
disk_file_type disk_name_type(const char* name);

// Room for a host name made from a name of DISK_NAME_MAX characters.
inline constexpr std::size_t HOST_NAME_SIZE = DISK_NAME_MAX + sizeof ".prg";

// The host file name for the disk file `name`, as sent to the drive (its case
// swapped): the part before the type converted as the listing shows it, each
// character no Windows or POSIX file name may hold ("/\:*?\"<>|" and control
// codes) replaced by "_", then ".prg", ".seq" or ".usr". `out` holds
// HOST_NAME_SIZE bytes.
void default_host_name(const char* name, char* out);
