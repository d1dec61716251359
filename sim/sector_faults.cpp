/*
 * Holds the sector faults of the "ws" stream. parse_spoil and parse_weak fill a sector_faults from
 * the command line. For each pass, plan_pass gives every sector a fate: a draw for each weak
 * sector, then the fixed spoils on top. report_pass prints the weak fates to stderr, and
 * apply_fate turns one fate into the spoil fields of a packet form. Every draw is a hash of seed,
 * pass, sector and purpose, so the same seed and pass number always give the same plan.
 */
#include "sector_faults.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Indexed by sector_kind value, both by parse_spoil and by report_pass. Its order must follow that
// enum, as must SPOILS in apply_fate.
const char* const KIND_NAMES[] = {"sound", "lost", "checksum", "wrong-sum", "data-code", "sum-code"};
constexpr int KIND_COUNT = sizeof KIND_NAMES / sizeof KIND_NAMES[0];

// Where a fixed --spoil strikes: data byte 128, its high nybble's code, and
// the checksum's low-nybble code, the one that runs into the packet's marks byte.
constexpr int SPOILED_BYTE = 128;
// Code 2b is byte b's high nybble, so 256 is byte 128's high-nybble code.
constexpr int SPOILED_DATA_CODE = 2 * SPOILED_BYTE;
constexpr int SPOILED_SUM_CODE = 1;
constexpr unsigned SPOILED_CHANGE = 0xFF;
constexpr unsigned SPOILED_CODE = 0x00;  // no flux change at all: what a worn spot reads

// The 16 five-bit codes that are no nybble's.
constexpr std::uint8_t INVALID_CODES[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                            0x08, 0x0C, 0x10, 0x11, 0x14, 0x18, 0x1C, 0x1F};

// Scrambles all 32 bits so that nearby inputs give unrelated outputs. An input of 0 maps to 0.
std::uint32_t mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// A number drawn for (pass, sector, purpose) alone, so that one sector's fate
// on a pass does not depend on which other sectors are weak. Pass 0 draws the
// --weak-random sectors.
std::uint32_t roll(std::uint32_t seed, int pass, int index, unsigned purpose) {
    // Each input is folded in with its own multiplier and then mixed again. Purpose 0 picks the
    // --weak-random sectors, 1 decides whether the sector goes wrong, 2 decides lost or spoiled,
    // and 3 gives the kind and place.
    std::uint32_t x = mix(seed ^ 0x9E3779B9u);
    x = mix(x ^ static_cast<std::uint32_t>(pass) * 0x85EBCA6Bu);
    x = mix(x ^ static_cast<std::uint32_t>(index) * 0xC2B2AE35u);
    return mix(x ^ purpose);
}

bool refuse(const char* option, const char* what) {
    std::fprintf(stderr, "orvelan-sim: %s: expects %s (see --help)\n", option, what);
    return false;
}

// "T:S" at the start of `text`: a sector of a disk of up to 40 tracks; `rest`
// points after it.
bool read_place(const char* text, int* index, const char** rest) {
    // Sectors are checked against the track's own count, not the loaded disk. Text after the
    // sector is left to the caller through rest, so "18:3:lost" gives a rest of ":lost".
    char* end = nullptr;
    const long track = std::strtol(text, &end, 10);
    if (end == text || *end != ':' || track < 1 || track > SIM_MAX_TRACKS) return false;
    const char* at = end + 1;
    const long sector = std::strtol(at, &end, 10);
    if (end == at || sector < 0 || sector >= sim_sectors_in(static_cast<int>(track))) return false;
    *index = sim_sector_index(static_cast<int>(track), static_cast<int>(sector));
    *rest = end;
    return true;
}

// Walks the tracks from 1, subtracting each track's sector count until the index falls inside one
// track.
void place_of(int index, int* track, int* sector) {
    int t = 1;
    while (index >= sim_sectors_in(t)) index -= sim_sectors_in(t++);
    *track = t;
    *sector = index;
}

bool is_weak(const int* weak, int count, int index) {
    for (int i = 0; i < count; ++i)
        if (weak[i] == index) return true;
    return false;
}

// The --weak sectors on the disk and the --weak-random ones (a partial
// shuffle of its sectors from the seed), each once.
int weak_sectors(const sector_faults* faults, std::uint32_t seed, int disk_sectors, int* weak) {
    // --weak entries beyond this disk are dropped, and so are repeats.
    int count = 0;
    for (int i = 0; i < faults->weak_count; ++i)
        if (faults->weak[i] < disk_sectors && !is_weak(weak, count, faults->weak[i])) weak[count++] = faults->weak[i];
    // Static, and refilled 0..n-1 on each call. Because the shuffle draws use pass 0, every pass
    // gets the same random set.
    static int order[SIM_MAX_DISK_SECTORS];
    for (int i = 0; i < disk_sectors; ++i) order[i] = i;
    // A partial shuffle: step i swaps a random later entry into place i, so the first i+1 entries
    // are distinct sectors. A pick that is already a --weak sector is not added twice, so the
    // count can be lower than the two options' sum.
    for (int i = 0; i < faults->weak_random && i < disk_sectors; ++i) {
        const int j = i + static_cast<int>(roll(seed, 0, i, 0) % static_cast<std::uint32_t>(disk_sectors - i));
        const int chosen = order[j];
        order[j] = order[i];
        order[i] = chosen;
        if (!is_weak(weak, count, chosen)) weak[count++] = chosen;
    }
    return count;
}

// A weak sector's fate on one pass.
sector_fate weak_fate(const sector_faults* faults, std::uint32_t seed, int pass, int index) {
    sector_fate fate;
    fate.weak = true;
    // A weak sector comes out sound unless its draw modulo 100 is below weak_chance. At 50, draws
    // 0-49 go wrong; 0 never goes wrong and 100 always does. A sound fate keeps weak set, so it is
    // still reported.
    if (roll(seed, pass, index, 1) % 100 >= static_cast<std::uint32_t>(faults->weak_chance)) return fate;
    if (roll(seed, pass, index, 2) % 100 < static_cast<std::uint32_t>(faults->weak_lose)) {
        fate.kind = KIND_LOST;
        return fate;
    }
    // The draw's low two bits pick one of the four spoil kinds, and the remaining 30 bits give the
    // place and value.
    const std::uint32_t r = roll(seed, pass, index, 3);
    fate.kind = static_cast<sector_kind>(KIND_CHECKSUM + r % 4);
    const std::uint32_t where = r >> 2;
    switch (fate.kind) {
    case KIND_CHECKSUM:
    case KIND_WRONG_SUM:
        fate.at = static_cast<int>(where % 256);
        // 1 to 255, never 0, so the XOR always changes the byte or the checksum.
        fate.value = 1 + (where >> 8) % 255;
        break;
    case KIND_DATA_CODE:
        fate.at = static_cast<int>(where % 512);
        fate.value = INVALID_CODES[(where >> 9) % 16];
        break;
    default:
        // The sum-code case: 0 or 1 picks the checksum's high or low nybble code.
        fate.at = static_cast<int>(where % 2);
        fate.value = INVALID_CODES[(where >> 1) % 16];
        break;
    }
    return fate;
}

// weak stays false, so report_pass never lists a fixed spoil. A lost sector needs no place or
// value.
sector_fate fixed_fate(const fixed_spoil* spoil) {
    sector_fate fate;
    fate.kind = spoil->kind;
    fate.reread = spoil->reread;
    switch (spoil->kind) {
    case KIND_CHECKSUM:
    case KIND_WRONG_SUM:
        fate.at = SPOILED_BYTE;
        fate.value = SPOILED_CHANGE;
        break;
    case KIND_DATA_CODE:
        fate.at = SPOILED_DATA_CODE;
        fate.value = SPOILED_CODE;
        break;
    case KIND_SUM_CODE:
        fate.at = SPOILED_SUM_CODE;
        fate.value = SPOILED_CODE;
        break;
    default: break;
    }
    return fate;
}

}  // namespace

bool parse_spoil(const char* option, const char* text, sector_faults* faults) {
    const char* expected = "T:S:KIND[:reread], a sector of the disk and checksum, wrong-sum, data-code, "
                           "sum-code or lost";
    int index = 0;
    const char* rest = nullptr;
    if (!read_place(text, &index, &rest) || *rest != ':') return refuse(option, expected);
    const char* kind_text = rest + 1;
    const char* colon = std::strchr(kind_text, ':');
    const std::size_t length = colon != nullptr ? static_cast<std::size_t>(colon - kind_text) : std::strlen(kind_text);
    fixed_spoil spoil;
    spoil.index = index;
    // The loop starts at KIND_LOST, so "sound" is refused. Lengths must match, so "check" is no
    // prefix match for checksum.
    for (int k = KIND_LOST; k < KIND_COUNT; ++k)
        if (std::strlen(KIND_NAMES[k]) == length && std::strncmp(kind_text, KIND_NAMES[k], length) == 0)
            spoil.kind = static_cast<sector_kind>(k);
    if (spoil.kind == KIND_SOUND) return refuse(option, expected);
    if (colon != nullptr) {
        // A lost sector has no read to follow with a sound one.
        if (std::strcmp(colon + 1, "reread") != 0 || spoil.kind == KIND_LOST) return refuse(option, expected);
        spoil.reread = true;
    }
    if (faults->spoil_count == SECTOR_FAULT_SLOTS) return refuse(option, "at most 32 spoiled sectors");
    faults->spoils[faults->spoil_count++] = spoil;
    return true;
}

// Repeats are accepted here; weak_sectors drops them when a pass is planned.
bool parse_weak(const char* option, const char* text, sector_faults* faults) {
    int index = 0;
    const char* rest = nullptr;
    if (!read_place(text, &index, &rest) || *rest != '\0') return refuse(option, "T:S, a sector of the disk");
    if (faults->weak_count == SECTOR_FAULT_SLOTS) return refuse(option, "at most 32 weak sectors");
    faults->weak[faults->weak_count++] = index;
    return true;
}

// Every fate is reset first, so nothing carries over from an earlier pass.
void plan_pass(const sector_faults* faults, std::uint32_t seed, int pass, int disk_sectors, pass_plan* plan) {
    plan->pass = pass;
    for (sector_fate& fate : plan->fate) fate = sector_fate{};
    static int weak[SECTOR_FAULT_SLOTS + SIM_MAX_DISK_SECTORS];
    const int count = weak_sectors(faults, seed, disk_sectors, weak);
    for (int i = 0; i < count; ++i) plan->fate[weak[i]] = weak_fate(faults, seed, pass, weak[i]);
    // A fixed spoil is the disk's lasting damage: it wins over a weak draw.
    for (int i = 0; i < faults->spoil_count; ++i) {
        const fixed_spoil* spoil = &faults->spoils[i];
        if (spoil->index < disk_sectors) plan->fate[spoil->index] = fixed_fate(spoil);
    }
}

// The line is printed only when some sector is weak. It lists sound fates too, for example "ws
// pass 3: weak sectors 18:1 sound, 20:4 lost".
void report_pass(const pass_plan* plan) {
    const char* separator = ": weak sectors ";
    bool any = false;
    for (int index = 0; index < SIM_MAX_DISK_SECTORS; ++index) {
        const sector_fate& fate = plan->fate[index];
        if (!fate.weak) continue;
        if (!any) std::fprintf(stderr, "orvelan-sim: ws pass %d", plan->pass);
        any = true;
        int track = 0;
        int sector = 0;
        place_of(index, &track, &sector);
        std::fprintf(stderr, "%s%d:%d %s", separator, track, sector, KIND_NAMES[fate.kind]);
        separator = ", ";
    }
    if (any) std::fputc('\n', stderr);
}

// Sound and lost both map to SPOIL_NONE. The fixed data-code fate becomes SPOIL_DATA_CODE at 256
// with code 0x00, which block_codes writes into byte 128's high-nybble code.
void apply_fate(const sector_fate* fate, sim_packet_form* form) {
    static const sim_spoil SPOILS[] = {SPOIL_NONE,     SPOIL_NONE,      SPOIL_CHECKSUM,
                                       SPOIL_WRONG_SUM, SPOIL_DATA_CODE, SPOIL_SUM_CODE};
    form->spoil = SPOILS[fate->kind];
    form->spoil_at = fate->at;
    form->spoil_value = fate->value;
}
