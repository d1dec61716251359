// "dd \"NAME\" 0x%x": a file of the --disk image, found as a 1541-family
// drive finds it: "*" ends the pattern, "?" stands for any one character,
// a type after a comma (S, P, U) must match too; the first closed SEQ, PRG or
// USR file in directory order that matches is read along its sector chain.
// The adapter sends its first two bytes, then length-prefixed chunks as for
// the directory. No match: "NF", and the drive's status reads
// "62, FILE NOT FOUND,00,00" until a "de" has fetched it.
#include <cstring>

#include "commands.h"
#include "disk_image.h"

namespace {

constexpr char STATUS_FILE_NOT_FOUND[] = "62, FILE NOT FOUND,00,00";
constexpr std::size_t PATTERN_MAX = SIM_LINE_MAX;

struct file_request {
    char pattern[PATTERN_MAX + 1] = {};
    std::size_t length = 0;
    int type = 0;  // 1 SEQ, 2 PRG, 3 USR; 0 any
};

// The quotes stripped, the pattern up to the first comma, the type letter
// after it (a mode letter such as R asks for no type).
void parse_name(const char* quoted, file_request* out) {
    std::size_t length = std::strlen(quoted);
    if (length >= 2 && quoted[0] == '"' && quoted[length - 1] == '"') {
        ++quoted;
        length -= 2;
    }
    const char* comma = static_cast<const char*>(std::memchr(quoted, ',', length));
    out->length = comma != nullptr ? static_cast<std::size_t>(comma - quoted) : length;
    std::memcpy(out->pattern, quoted, out->length);
    if (comma == nullptr) return;
    switch (comma[1]) {
    case 'S': out->type = 1; break;
    case 'P': out->type = 2; break;
    case 'U': out->type = 3; break;
    default: break;
    }
}

bool name_matches(const file_request* request, const unsigned char* name) {
    std::size_t name_length = 0;
    while (name_length < SIM_NAME_SIZE && name[name_length] != SIM_SHIFTED_SPACE) ++name_length;
    for (std::size_t i = 0; i < request->length; ++i) {
        const char c = request->pattern[i];
        if (c == '*') return true;
        if (i >= name_length) return false;
        if (c != '?' && static_cast<unsigned char>(c) != name[i]) return false;
    }
    return request->length == name_length;
}

bool entry_matches(const file_request* request, const unsigned char* entry) {
    const unsigned char type = entry[SIM_ENTRY_TYPE];
    const int kind = type & 0x07;
    if ((type & SIM_TYPE_CLOSED) == 0 || kind < 1 || kind > 3) return false;
    if (request->type != 0 && request->type != kind) return false;
    return name_matches(request, entry + SIM_ENTRY_NAME);
}

// The first matching entry along the directory chain, or null.
const unsigned char* find_entry(const disk_image* disk, const file_request* request) {
    bool visited[SIM_MAX_DISK_SECTORS] = {};
    int track = SIM_DIRECTORY_TRACK;
    int sector = SIM_FIRST_DIRECTORY_SECTOR;
    while (track != 0) {
        const long offset = sector_offset(disk, track, sector);
        if (offset < 0 || visited[offset / SIM_BLOCK_SIZE]) return nullptr;
        visited[offset / SIM_BLOCK_SIZE] = true;
        const unsigned char* block = disk->bytes + offset;
        for (int i = 0; i < SIM_ENTRIES_PER_SECTOR; ++i) {
            const unsigned char* entry = block + i * SIM_ENTRY_SIZE;
            if (entry_matches(request, entry)) return entry;
        }
        track = block[0];
        sector = block[1];
    }
    return nullptr;
}

struct file_bytes {
    unsigned char bytes[SIM_D64_40_SIZE];
    std::size_t length = 0;
};

// The data of each block along the chain: 254 bytes, the last block up to
// the index its second byte names. A chain that loops or leaves the disk ends
// where it does.
void read_chain(const disk_image* disk, const unsigned char* entry, file_bytes* out) {
    bool visited[SIM_MAX_DISK_SECTORS] = {};
    int track = entry[SIM_ENTRY_START];
    int sector = entry[SIM_ENTRY_START + 1];
    out->length = 0;
    while (track != 0) {
        const long offset = sector_offset(disk, track, sector);
        if (offset < 0 || visited[offset / SIM_BLOCK_SIZE]) return;
        visited[offset / SIM_BLOCK_SIZE] = true;
        const unsigned char* block = disk->bytes + offset;
        const std::size_t used = block[0] != 0 ? SIM_BLOCK_SIZE : block[1] + 1u;
        if (used > 2) {
            std::memcpy(out->bytes + out->length, block + 2, used - 2);
            out->length += used - 2;
        }
        track = block[0];
        sector = block[1];
    }
}

}  // namespace

bool serve_file(sim_context* ctx, const char* quoted_name) {
    static disk_image disk;
    static file_bytes file;
    static file_request request;
    request = file_request{};
    parse_name(quoted_name, &request);
    if (!load_disk(ctx->options->disk_path, &disk)) {
        sim_reply(ctx, "KO");
        return sim_live(ctx);
    }
    const unsigned char* entry = find_entry(&disk, &request);
    if (entry == nullptr) {
        ctx->drive_status = STATUS_FILE_NOT_FOUND;
        sim_reply(ctx, "NF");
        return sim_live(ctx);
    }
    ctx->drive_status = nullptr;
    if (!sim_reply(ctx, "OK")) return sim_live(ctx);
    read_chain(&disk, entry, &file);
    return sim_send_chunked(ctx, file.bytes, file.length, false);
}
