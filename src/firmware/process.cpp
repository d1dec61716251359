#include "firmware/process.h"

#include <cstring>

namespace {

// Appends `count` copies of `c` at `*length`; false when `out` would overflow
// (one byte stays free for the NUL).
bool append_repeated(char* out, std::uint32_t capacity, std::uint32_t* length, char c,
                     std::uint32_t count) {
    if (capacity - 1 - *length < count) return false;
    for (std::uint32_t i = 0; i < count; ++i) out[(*length)++] = c;
    return true;
}

bool needs_quotes(const char* argument) {
    return argument[0] == '\0' || std::strpbrk(argument, " \t\n\v\"") != nullptr;
}

// One argument in the runtime's quoting rules: backslashes are literal except
// in a run that ends at a quote, where each must be doubled and the quote
// escaped; the closing quote likewise needs the run before it doubled.
bool append_argument(const char* argument, char* out, std::uint32_t capacity,
                     std::uint32_t* length) {
    if (!needs_quotes(argument)) {
        const std::size_t n = std::strlen(argument);
        if (n > capacity - 1 - *length) return false;
        std::memcpy(out + *length, argument, n);
        *length += static_cast<std::uint32_t>(n);
        return true;
    }
    if (!append_repeated(out, capacity, length, '"', 1)) return false;
    for (const char* p = argument;; ++p) {
        std::uint32_t backslashes = 0;
        while (*p == '\\') {
            ++backslashes;
            ++p;
        }
        if (*p == '\0')
            return append_repeated(out, capacity, length, '\\', backslashes * 2) &&
                   append_repeated(out, capacity, length, '"', 1);
        if (*p == '"') {
            if (!append_repeated(out, capacity, length, '\\', backslashes * 2 + 1)) return false;
        } else if (!append_repeated(out, capacity, length, '\\', backslashes)) {
            return false;
        }
        if (!append_repeated(out, capacity, length, *p, 1)) return false;
    }
}

}  // namespace

bool compose_command_line(const char* const* argv, char* out, std::uint32_t capacity) {
    if (capacity == 0) return false;
    std::uint32_t length = 0;
    for (int i = 0; argv[i] != nullptr; ++i) {
        if ((i > 0 && !append_repeated(out, capacity, &length, ' ', 1)) ||
            !append_argument(argv[i], out, capacity, &length)) {
            out[0] = '\0';
            return false;
        }
    }
    out[length] = '\0';
    return true;
}
