// The simulator's command line: one table gives each option's parser and its
// line in --help.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "options.h"

namespace {

using option_parser = bool (*)(const char* name, const char* value, sim_options* options);

// One row per option: parse_options matches the name, takes the next argument when value_name is
// set, and calls parse; a null parse marks --help. print_help prints the rows in the same order.
struct option_spec {
    const char* name;
    const char* value_name;  // null for a flag
    option_parser parse;
    const char* help;
};

// Returns false so that a parser can end with return fail(...); parse_options then returns
// PARSE_ERROR.
bool fail(const char* name, const char* what) {
    std::fprintf(stderr, "orvelan-sim: %s: %s (see --help)\n", name, what);
    return false;
}

// A whole decimal number in [low, high]; nothing else accepted.
bool read_number(const char* name, const char* text, long low, long high, long* out) {
    // strtol sets errno only on overflow, so it is cleared first. end == text rejects an empty or
    // digitless value, and *end != '\0' rejects trailing text, so "12ms" fails. strtol still
    // allows leading blanks and a sign: " +7" reads as 7.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) {
        return fail(name, "expects a whole number in range");
    }
    *out = value;
    return true;
}

// The narrowing cast comes after the range check, and every caller's bounds fit in an int, so the
// value survives it.
bool read_int(const char* name, const char* text, long low, long high, int* out) {
    long value = 0;
    if (!read_number(name, text, low, high, &value)) return false;
    *out = static_cast<int>(value);
    return true;
}

// Serves both --silent-at and --hangup-at with the fault kind passed in. The phase text must match
// a table name exactly.
bool read_fault(const char* name, const char* text, sim_fault fault, sim_options* options) {
    static const struct {
        const char* name;
        sim_phase phase;
    } PHASES[] = {
        {"start", PHASE_START}, {"echo", PHASE_ECHO}, {"reply", PHASE_REPLY}, {"payload", PHASE_PAYLOAD}};
    // Only one fault fits in the options, so a second --silent-at or --hangup-at is refused even
    // when it names the same phase. For example, "--silent-at echo --hangup-at reply" fails on the
    // second option.
    if (options->fault != FAULT_NONE) return fail(name, "only one of --silent-at and --hangup-at");
    for (const auto& entry : PHASES) {
        if (std::strcmp(text, entry.name) == 0) {
            options->fault = fault;
            options->fault_phase = entry.phase;
            return true;
        }
    }
    return fail(name, "expects start, echo, reply or payload");
}

bool parse_reply(const char* name, const char* text, sim_options* options) {
    // Any two characters pass, not only letters; NP and OK are examples, not a list.
    if (std::strlen(text) != 2) return fail(name, "expects a two-letter code such as NP");
    // Copies three bytes so the terminator lands in reply[3] as well.
    std::memcpy(options->reply, text, 3);
    return true;
}

bool parse_seed(const char* name, const char* text, sim_options* options) {
    long value = 0;
    // The lower bound is 1 because a seed of 0 in sim_options means one is picked from the clock
    // at start.
    if (!read_number(name, text, 1, UINT32_MAX, &value)) return false;
    options->seed = static_cast<std::uint32_t>(value);
    return true;
}

bool parse_chunk(const char* name, const char* text, sim_options* options) {
    if (std::strcmp(text, "random") == 0) {
        options->chunk_random = true;
        return true;
    }
    // The flag is cleared before the number is read, so of "--chunk random --chunk 100" the later
    // one wins. A failed read ends parsing anyway.
    options->chunk_random = false;
    return read_int(name, text, 1, 65535, &options->chunk);
}

// Only the two exact words are accepted; a repeated --dir-fault replaces the earlier choice.
bool parse_dir_fault(const char* name, const char* text, sim_options* options) {
    if (std::strcmp(text, "overflow") == 0) {
        options->dir_fault = DIR_FAULT_OVERFLOW;
    } else if (std::strcmp(text, "zero-length") == 0) {
        options->dir_fault = DIR_FAULT_ZERO_LENGTH;
    } else {
        return fail(name, "expects overflow or zero-length");
    }
    return true;
}

// Row order is the --help order. The lambdas capture nothing, so they convert to option_parser. A
// flag's lambda returns the value of its assignment, which is always true. Texts such as --link
// and --log keep pointers into argv, not copies.
const option_spec OPTIONS[] = {
    {"--help", nullptr, nullptr, "show this list and exit"},
    {"--link", "PATH", [](const char*, const char* v, sim_options* o) { o->link_path = v; return true; },
     "also make PATH a symlink to the pty (removed at exit)"},
    {"--log", "FILE", [](const char*, const char* v, sim_options* o) { o->log_path = v; return true; },
     "append each received command line to FILE"},
    {"--delay", "MS", [](const char* n, const char* v, sim_options* o) { return read_int(n, v, 0, 3600000, &o->delay_ms); },
     "time before a simple command's reply (default 5)"},
    {"--once", nullptr, [](const char*, const char*, sim_options* o) { return o->once = true; },
     "exit after one command is answered"},
    {"--baud", "N", [](const char* n, const char* v, sim_options* o) { return read_number(n, v, 10, 100000000, &o->baud); },
     "pace payload bytes at N/10 bytes per second"},
    // Faults.
    {"--no-prompt", nullptr, [](const char*, const char*, sim_options* o) { return o->no_prompt = true; },
     "greeting without the prompt, then silence"},
    {"--stale", "N", [](const char* n, const char* v, sim_options* o) { return read_number(n, v, 0, 100000000, &o->stale); },
     "start in the middle of an earlier task: N bytes of its stream\n"
     "(paced by --baud, never a prompt) before the greeting"},
    {"--garbage", "N", [](const char* n, const char* v, sim_options* o) { return read_int(n, v, 0, SIM_GARBAGE_MAX, &o->garbage); },
     "N random bytes (never a prompt) before the first prompt;\n"
     "the host's sync buffer holds 256 bytes, greeting and prompt included"},
    {"--seed", "N", parse_seed,
     "seed for the random bytes and sizes and the weak sectors\n"
     "(default: from the clock; the simulator names it on stderr)"},
    {"--split-prompt", nullptr, [](const char*, const char*, sim_options* o) { return o->split_prompt = true; },
     "write each prompt byte by byte with pauses; the first prompt\n"
     "waits until the host has opened the port"},
    {"--wrong-echo", nullptr, [](const char*, const char*, sim_options* o) { return o->wrong_echo = true; },
     "change one byte of each echo"},
    {"--short-echo", nullptr, [](const char*, const char*, sim_options* o) { return o->short_echo = true; },
     "stop the echo before its CR LF, then silence"},
    {"--reply", "CODE", parse_reply, "answer CODE (NP, NF, FM, ID, KO, ...) where OK belongs"},
    {"--silent-at", "PHASE", [](const char* n, const char* v, sim_options* o) { return read_fault(n, v, FAULT_SILENT, o); },
     "fall silent at PHASE: start (after the first prompt), echo (no\n"
     "echo), reply (echo, no reply), payload (after --after N bytes)"},
    {"--hangup-at", "PHASE", [](const char* n, const char* v, sim_options* o) { return read_fault(n, v, FAULT_HANGUP, o); },
     "close the pty and exit at PHASE (as --silent-at); start waits\n"
     "for the host to open the port and sends no prompt"},
    {"--after", "N", [](const char* n, const char* v, sim_options* o) { return read_number(n, v, 0, LONG_MAX, &o->after); },
     "payload bytes sent before a payload fault strikes (default 0)"},
    // ---- Options of the payload commands; their handlers read them.
    {"--status", "TEXT", [](const char*, const char* v, sim_options* o) { o->status_text = v; return true; },
     "drive status text for \"de\" (default \"00, OK,00,00\")"},
    {"--disk", "FILE", [](const char*, const char* v, sim_options* o) { o->disk_path = v; return true; },
     "D64 image behind \"dd\" and \"ws\": 35 tracks (174848 bytes,\n"
     "175531 with error bytes) or 40 (196608, 197376). \"ws\" takes\n"
     "up to 40 tracks; on those past the disk's own the drive gives\n"
     "up at once (the retries-exhausted packet alone)"},
    {"--ws-fault", "KIND:N[,N..]", [](const char* n, const char* v, sim_options* o) { return parse_stream_fault(n, v, &o->ws_faults); },
     "a fault of the \"ws\" stream (repeatable): bad-check, bad-code,\n"
     "out-of-range (sector 31), duplicate (sent twice, the first copy\n"
     "unmarked), silent or hangup (after it) at packet N; retries\n"
     "(half the sectors, then the retries-exhausted packet) or\n"
     "retries-garbled (the same, that packet with a bit of its marks\n"
     "flipped on the way) on track N"},
    {"--spoil", "T:S:KIND[:reread]", [](const char* n, const char* v, sim_options* o) { return parse_spoil(n, v, &o->disk_faults); },
     "the disk spoils track T sector S on every \"ws\" (repeatable);\n"
     "the packet's check byte stays right. KIND: checksum (data byte\n"
     "128 XOR 0xFF, old checksum kept), wrong-sum (sound data, the\n"
     "checksum XOR 0xFF), data-code (byte 128's high nybble code\n"
     "0x00), sum-code (the checksum's low nybble code 0x00), lost (no\n"
     "packet; the track's mark goes on its last packet sent). With\n"
     ":reread a sound packet follows the spoiled one"},
    {"--weak", "T:S", [](const char* n, const char* v, sim_options* o) { return parse_weak(n, v, &o->disk_faults); },
     "a weak sector (repeatable): on each \"ws\" pass it goes wrong\n"
     "with --weak-chance, then is lost with --weak-lose, else spoiled\n"
     "as a random KIND at a random place; stderr names each pass's fates"},
    {"--weak-random", "N", [](const char* n, const char* v, sim_options* o) { return read_int(n, v, 0, SIM_DISK_SECTORS, &o->disk_faults.weak_random); },
     "N more weak sectors, picked from the seed"},
    {"--weak-chance", "P", [](const char* n, const char* v, sim_options* o) { return read_int(n, v, 0, 100, &o->disk_faults.weak_chance); },
     "percent of passes on which a weak sector goes wrong (default 50)"},
    {"--weak-lose", "P", [](const char* n, const char* v, sim_options* o) { return read_int(n, v, 0, 100, &o->disk_faults.weak_lose); },
     "percent of those on which it is lost, not spoiled (default 50)"},
    {"--pass", "N", [](const char* n, const char* v, sim_options* o) { return read_int(n, v, 1, 1000000, &o->disk_faults.first_pass); },
     "number of the first \"ws\" pass (default 1); each \"ws\" raises it.\n"
     "The same seed and pass number give the same fates"},
    {"--chunk", "N|random", parse_chunk, "chunk size of the \"dd\" payload (directory and files; default 254)"},
    {"--dir-fault", "overflow|zero-length", parse_dir_fault,
     "\"dd\" sends an image past the host's 8192 bytes, or a zero\n"
     "length right after the load address"},
    {"--boot-link", "PATH", [](const char*, const char* v, sim_options* o) { o->boot_link = v; return true; },
     "symlink to the bootloader's pty after \"j\""},
    {"--flash-out", "FILE", [](const char*, const char* v, sim_options* o) { o->flash_out = v; return true; },
     "where the bootloader stores the flashed image"},
};

// Exact, case-sensitive match with a linear scan. There are no abbreviations and no "--name=value"
// form, so "--delay=5" is an unknown option.
const option_spec* find_option(const char* name) {
    for (const option_spec& spec : OPTIONS) {
        if (std::strcmp(spec.name, name) == 0) return &spec;
    }
    return nullptr;
}

}  // namespace

// Arguments are handled left to right and parsing stops at the first error. Options set before
// that point stay in *options.
sim_parse_result parse_options(int argc, char** argv, sim_options* options) {
    for (int i = 1; i < argc; ++i) {
        const option_spec* spec = find_option(argv[i]);
        if (spec == nullptr) {
            fail(argv[i], "unknown option");
            return PARSE_ERROR;
        }
        // --help prints and returns at once, so arguments after it are never checked, even bad
        // ones.
        if (spec->parse == nullptr) {
            print_help(argv[0]);
            return PARSE_HELP;
        }
        const char* value = nullptr;
        if (spec->value_name != nullptr) {
            // A value option as the last argument has nothing to take.
            if (i + 1 >= argc) {
                fail(argv[i], "needs a value");
                return PARSE_ERROR;
            }
            // The next argument is taken as the value even if it looks like an option: "--link
            // --once" sets the link path to "--once".
            value = argv[++i];
        }
        // The parser gets the table's name, not argv text, so its messages name the option as
        // spelled in the table.
        if (!spec->parse(spec->name, value, options)) return PARSE_ERROR;
    }
    return PARSE_RUN;
}

void print_help(const char* program) {
    std::printf("Usage: %s [options]\n"
                "A stand-in Orvelan adapter on a pseudo-terminal. Prints the pty's path\n"
                "on the first line, then answers the host's command lines on it.\n\nOptions:\n",
                program);
    for (const option_spec& spec : OPTIONS) {
        // The left column is option name, a space and value name. snprintf truncates anything past
        // 39 characters instead of overrunning.
        char left[40];
        std::snprintf(left, sizeof left, "%s%s%s", spec.name, spec.value_name ? " " : "",
                      spec.value_name ? spec.value_name : "");
        // The column is padded to 22 characters. Longer entries such as "--spoil
        // T:S:KIND[:reread]" (25 characters) are printed whole and push their help text further
        // right.
        std::printf("  %-22s ", left);
        for (const char* c = spec.help; *c != '\0'; ++c) {
            std::putchar(*c);
            // After each newline in a help text, the 25-column indent is printed again, so
            // continuation lines sit under the first line's text.
            if (*c == '\n') std::printf("  %-22s ", "");
        }
        std::putchar('\n');
    }
}
