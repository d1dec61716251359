#pragma once
#include <cstdint>

// Room for the current directory's path in the update's messages.
inline constexpr std::uint32_t WORKDIR_MAX = 1024;

// The current directory as the system spells it (implemented per platform in
// workdir_posix.cpp and workdir_win32.cpp). False, with `out` emptied, when
// the system cannot tell it or it does not fit `capacity` bytes with its NUL.
bool current_directory(char* out, std::uint32_t capacity);
