#pragma once
#include <cstdint>

inline constexpr std::uint32_t COUNT_TEXT_SIZE = 16;

// `count` with a comma between each group of three digits ("168,656"), into
// `out` of COUNT_TEXT_SIZE bytes.
void format_count(std::uint32_t count, char* out);
