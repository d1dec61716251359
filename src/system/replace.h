#pragma once
#include <cstdint>
#include <cstdio>

// Replacing a file so that nothing is lost whatever happens: the new content
// is written to a file of its own beside the old one, brought to the disk,
// then moved over the old one in one step. An interruption, a full disk or a
// failed write leaves either the old file or the new one, never a mix of the
// two and never neither. (Implemented per platform in replace_posix.cpp and
// replace_win32.cpp.)
//
// Every call that can fail leaves the reason in errno, as the C library
// does; on Windows the system's error is turned into the nearest errno value,
// so that one set of messages serves both.

// Room for a path and the name of a new file beside it.
inline constexpr std::uint32_t FILE_PATH_MAX = 4096;

enum path_kind {
    PATH_MISSING,  // nothing has that name
    PATH_REGULAR,  // a file
    PATH_FOLDER,
    PATH_DEVICE,   // anything else that takes data: a device, a FIFO, NUL
    PATH_UNKNOWN,  // the system cannot tell (errno says why)
};

// What `path` names, symbolic links followed.
path_kind path_kind_of(const char* path);

// Where a file named `path` really is, in `out` (`capacity` bytes): when
// the name is a symbolic link, the path of the file it leads to, so that the
// file is replaced and the link stays; else `path` as it is (a link to a
// folder on the way needs nothing, a rename goes through it). False when the
// result does not fit.
bool resolve_path(const char* path, char* out, std::uint32_t capacity);

// How many leading characters of `path` name its folder, the last separator
// included; 0 for a bare name in the current folder.
std::uint32_t folder_part_length(const char* path);

// Creates `path` for writing, failing with EEXIST rather than opening a file
// that is already there; nullptr on failure.
std::FILE* create_new_file(const char* path);

// A number that differs between processes running at once, for the names of
// their new files.
std::uint32_t process_number();

// Makes sure what was written to `file` is on the disk, not only in the
// system's cache; stdio's buffer must have been flushed already.
bool sync_file(std::FILE* file);

// Puts the file `from` in the place of `to` in one step, with the access
// rights `to` had. False, with both files as they were, when the system
// refuses.
bool replace_file(const char* from, const char* to);

// Gives the file `from` the name `to` only if nothing has that name yet
// (EEXIST otherwise); never replaces a file.
bool rename_if_free(const char* from, const char* to);

// Brings the entries of the folder `folder` to the disk, so that a rename in
// it survives a power cut. Where the system does that with the rename itself,
// nothing to do.
bool sync_folder(const char* folder);
