/*
 * Prints the count's decimal digits, then copies them with a comma before each digit that begins a
 * group of three counted from the right.
 */
#include "tasks/byte_count.h"

#include <cstdio>

void format_count(std::uint32_t count, char* out) {
    char digits[COUNT_TEXT_SIZE];
    const int length = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(count));
    int at = 0;
    for (int i = 0; i < length; ++i) {
        // For 168656, length 6: only i=3 gives (6-3)%3==0, so the result is 168,656.
        if (i > 0 && (length - i) % 3 == 0) out[at++] = ',';
        out[at++] = digits[i];
    }
    out[at] = '\0';
}
