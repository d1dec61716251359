#pragma once
#include <cstdint>

#include "link/port.h"

// One command that answers with a reply code only (-c, -f, -i, -r, -v):
// "<verb> 0x<drive>" in the shared task frame. `budget` is the idle budget
// (see idle_budget). Returns 1 on success, else 0.
int run_simple_task(serial_port* port, int drive, const char* label, const char* verb,
                    std::int32_t budget);
