#pragma once
#include <cstdio>

// Replacing a file so that nothing is lost whatever happens: the new content
// is written to a file of its own beside the old one, brought to the disk,
// then moved over the old one in one step. An interruption, a full disk or a
// failed write leaves either the old file or the new one, never a mix of the
// two and never neither. (Implemented per platform in replace_posix.cpp and
// replace_win32.cpp.)

// Makes sure what was written to `file` is on the disk, not only in the
// system's cache; stdio's buffer must have been flushed already.
bool sync_file(std::FILE* file);

// Puts the file `from` in the place of `to` in one step, with the access
// rights `to` had. False, with both files as they were, when the system
// refuses.
bool replace_file(const char* from, const char* to);
