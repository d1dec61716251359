#include "cli/options.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/protocol.h"
#include "system/terminal.h"
#include "tasks/disk_file_name.h"

void swap_case(char* text, std::size_t length) {
    for (std::size_t i = 0; i < length && text[i] != '\0'; ++i) {
        const char c = text[i];
        if (c >= 'A' && c <= 'Z')
            text[i] = static_cast<char>(c - 'A' + 'a');
        else if (c >= 'a' && c <= 'z')
            text[i] = static_cast<char>(c - 'a' + 'A');
    }
}

bool read_decimal(const char* text, long* value) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (*text < '0' || *text > '9') return false;
    long magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const int digit = *text - '0';
        magnitude = magnitude > (LONG_MAX - digit) / 10 ? LONG_MAX : magnitude * 10 + digit;
    }
    *value = negative ? -magnitude : magnitude;
    return true;
}

namespace {

bool takes_argument(char letter) {
    switch (letter) {
    case 'c':
    case 'd':
    case 't':
    case 'g':
    case 'm':
    case 'n':
    case 'o':
    case 'u':
    case 'w': return true;
    default: return false;
    }
}

// -d and -t read their number as "%d" does; without one, the value stays.
bool apply_drive(const char* argument, settings* s) {
    long number = 0;
    if (read_decimal(argument, &number))
        s->drive = number < DRIVE_MIN || number > DRIVE_MAX ? -1 : static_cast<int>(number);
    if (s->drive >= DRIVE_MIN && s->drive <= DRIVE_MAX) return true;
    std::fputs("Valid drive numbers: 8-11.\n", error_stream());
    return false;
}

bool apply_timeout(const char* argument, settings* s) {
    long number = 0;
    if (read_decimal(argument, &number)) {
        if (number > TIMEOUT_MAX_SECONDS) {
            // The idle budget counts milliseconds in a signed 32-bit integer.
            std::fprintf(error_stream(), "Valid timeout values are positive integers up to %d.\n",
                         TIMEOUT_MAX_SECONDS);
            return false;
        }
        s->timeout = number < 0 ? 0 : static_cast<int>(number);
    }
    if (s->timeout > 0) return true;
    std::fputs("Valid timeout values are positive integers.\n", error_stream());
    return false;
}

// -n takes a whole number and nothing after it: a disk has 35 tracks or 40.
bool apply_tracks(const char* argument, settings* s) {
    char* end = nullptr;
    const long number = std::strtol(argument, &end, 10);
    if (end != argument && *end == '\0' && (number == D64_TRACKS || number == D64_MAX_TRACKS)) {
        s->tracks = static_cast<int>(number);
        return true;
    }
    std::fprintf(error_stream(), "Valid track counts: %d or %d.\n", D64_TRACKS, D64_MAX_TRACKS);
    return false;
}

// An option with an argument; false when its value is refused (message written).
bool apply_valued_option(char letter, char* argument, settings* s) {
    switch (letter) {
    case 'c':
        s->command_text = argument;
        swap_case(argument, std::strlen(argument));
        s->task = TASK_EXECUTE;
        return true;
    case 'd': return apply_drive(argument, s);
    case 't': return apply_timeout(argument, s);
    case 'n': return apply_tracks(argument, s);
    case 'u':
        s->boot_port = argument;
        s->task = TASK_UPDATE;
        return true;
    case 'w':
        s->output_file = argument;
        s->task = TASK_COPY;
        return true;
    case 'm':
        s->mend_file = argument;
        s->task = TASK_MEND;
        return true;
    case 'g':
        s->disk_file_typed = argument;
        s->task = TASK_GET;
        return true;
    case 'o': s->host_file = argument; return true;
    default: return true;
    }
}

void apply_flag_option(char letter, settings* s) {
    switch (letter) {
    case 'e': s->escape = true; break;
    case 'f': s->task = TASK_FORMAT; break;
    case 'i': s->task = TASK_INITIALIZE; break;
    case 'l': s->task = TASK_LIST; break;
    case 'r': s->task = TASK_RESET; break;
    case 's': s->task = TASK_STATUS; break;
    case 'v': s->task = TASK_VALIDATE; break;
    default: break;  // unknown letters are skipped without a word
    }
}

// The disk file's name as typed: refused here what the adapter's command line
// cannot carry, and a pattern with no host name to save it under. Then its
// case is swapped, as a -c text's is.
bool accept_disk_file(settings* s) {
    // The Windows runtime keeps the double quotes around a pattern that it
    // did not expand for them; a quote cannot be sent in a name anyway. The
    // name is copied without them: the command line itself stays as given.
    const char* typed = s->disk_file_typed;
    std::size_t length = std::strlen(typed);
    if (length >= 2 && typed[0] == '"' && typed[length - 1] == '"') {
        ++typed;
        length -= 2;
    }
    disk_name_check status = DISK_NAME_TOO_LONG;
    if (length <= DISK_NAME_MAX) {
        std::memcpy(s->disk_file, typed, length);
        s->disk_file[length] = '\0';
        status = check_disk_name(s->disk_file);
    }
    switch (status) {
    case DISK_NAME_OK: break;
    case DISK_NAME_EMPTY: std::fputs("File name must not be empty.\n", error_stream()); return false;
    case DISK_NAME_TOO_LONG:
        std::fprintf(error_stream(), "File name too long: at most %zu characters.\n", DISK_NAME_MAX);
        return false;
    case DISK_NAME_UNSENDABLE:
        // A quote would end the name early, a CR the command line.
        std::fputs("File name must not contain quotes or line breaks.\n", error_stream());
        return false;
    }
    if (s->host_file == nullptr && disk_name_is_pattern(s->disk_file)) {
        std::fprintf(error_stream(),
                     "File name \"%s\" is a pattern, so the file's own name is not known: name the file "
                     "to write with -o \"<filename>\".\n",
                     s->disk_file);
        return false;
    }
    swap_case(s->disk_file, std::strlen(s->disk_file));
    return true;
}

}  // namespace

scan_result scan_command_line(int argc, char** argv, settings* out) {
    if (argc > 0 && argv[0] != nullptr) out->program_name = argv[0];
    for (int i = 1; i < argc; ++i) {
        char* element = argv[i];
        if (element[0] != '-') {
            // The first non-option ends the scan; it must be the last element.
            if (i != argc - 1 || out->task == TASK_NONE) return SCAN_HELP;
            out->port_name = element;
            break;
        }
        const char letter = element[1];
        if (!takes_argument(letter)) {
            apply_flag_option(letter, out);
            continue;
        }
        if (i + 1 >= argc) return SCAN_HELP;  // nothing left to take
        if (!apply_valued_option(letter, argv[++i], out)) return SCAN_INVALID;
    }
    if (out->port_name == nullptr) return SCAN_HELP;
    if (out->task == TASK_EXECUTE && std::strlen(out->command_text) > COMMAND_TEXT_MAX) {
        // Its command line would be sent and then fail the echo check, leaving
        // the drive with a command the tool calls failed.
        std::fprintf(error_stream(), "Disk command too long: at most %zu characters.\n", COMMAND_TEXT_MAX);
        return SCAN_INVALID;
    }
    if (out->task == TASK_EXECUTE && std::strpbrk(out->command_text, "\r\n") != nullptr) {
        // The adapter ends a command line at its CR: the rest of the text
        // would reach the drive as a command of its own (say "ff", a format)
        // before the echo check could object.
        std::fputs("Disk command must not contain line breaks.\n", error_stream());
        return SCAN_INVALID;
    }
    if (out->task == TASK_GET && !accept_disk_file(out)) return SCAN_INVALID;
    return SCAN_RUN;
}
