/*
 * Uses GetTickCount's millisecond count, which wraps at 2^32 as tick_elapsed expects.
 */
#include "system/tick.h"

#include <windows.h>

std::uint32_t tick_ms() { return static_cast<std::uint32_t>(GetTickCount()); }
