#pragma once
// Sectors that the disk itself spoils or loses in the "ws" stream, as a dying
// disk does: fixed ones (--spoil T:S:KIND[:reread]) that go wrong on every
// pass, and weak ones (--weak T:S, --weak-random N) whose fate is drawn again
// on each pass. The transfer stays clean: every packet that goes out carries a
// correct check byte.
#include <cstdint>

#include "disk_layout.h"
#include "gcr_encode.h"

inline constexpr int SECTOR_FAULT_SLOTS = 32;

enum sector_kind {
    KIND_SOUND,
    KIND_LOST,       // no packet goes out: the drive never found the sector
    KIND_CHECKSUM,   // a data byte changed, the old checksum kept
    KIND_WRONG_SUM,  // sound data, the checksum of a wrong value
    KIND_DATA_CODE,  // an invalid GCR code among the data
    KIND_SUM_CODE,   // an invalid GCR code in the checksum
};

struct fixed_spoil {
    int index = 0;  // image order, 0-767
    sector_kind kind = KIND_SOUND;
    bool reread = false;  // the spoiled read, then at once a sound one
};

struct sector_faults {
    fixed_spoil spoils[SECTOR_FAULT_SLOTS];
    int spoil_count = 0;
    int weak[SECTOR_FAULT_SLOTS] = {};  // image order
    int weak_count = 0;
    int weak_random = 0;   // --weak-random N: N more, drawn once from the seed
    int weak_chance = 50;  // --weak-chance P: percent of passes a weak sector goes wrong
    int weak_lose = 50;    // --weak-lose P: percent of those in which it is lost, not spoiled
    int first_pass = 1;    // --pass N: number of the simulator's first "ws"
};

// What one pass does to a sector.
struct sector_fate {
    sector_kind kind = KIND_SOUND;
    bool reread = false;
    bool weak = false;
    int at = 0;               // see sim_packet_form::spoil_at
    unsigned value = 0;       // see sim_packet_form::spoil_value
};

struct pass_plan {
    int pass = 1;
    sector_fate fate[SIM_MAX_DISK_SECTORS];  // image order
};

// Option parsers: false after a message naming `option` on standard error.
bool parse_spoil(const char* option, const char* text, sector_faults* faults);
bool parse_weak(const char* option, const char* text, sector_faults* faults);

// The fate of every sector on pass `pass` (1 for the first) of a disk of
// `disk_sectors` sectors; sectors named past them are left sound, as a
// track that is not there. The same seed, pass and disk give the same plan.
void plan_pass(const sector_faults* faults, std::uint32_t seed, int pass, int disk_sectors, pass_plan* plan);

// One line on standard error with the fate of every weak sector this pass.
void report_pass(const pass_plan* plan);

// A spoiled fate's changes to the packet form; nothing for sound or lost.
void apply_fate(const sector_fate* fate, sim_packet_form* form);
