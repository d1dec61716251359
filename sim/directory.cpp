// "dd \"$\" 0x%x": the file "$" of the --disk image, as a 1541-family drive
// produces it: a BASIC program loaded at 0x0801 with one line for the header,
// one per file and one for the free blocks, each at the drive's fixed length
// and with the drive's dummy link 0x0101. The adapter sends the load address,
// then length-prefixed chunks (--chunk N or random) and a zero length. Any
// other name is a file of the disk (file_read.cpp), sent the same way.
// --dir-fault overflow lengthens the image past what the host can hold;
// --dir-fault zero-length ends the stream right after the load address.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "disk_image.h"

namespace {

// The drive's DOS counts free blocks on tracks 1-35 alone, whatever else the
// disk was formatted with.
constexpr int DOS_TRACKS = SIM_TRACKS;
constexpr int SECTOR_SIZE = SIM_BLOCK_SIZE;
constexpr int SECTORS_MAX = SIM_MAX_DISK_SECTORS;
constexpr int DIRECTORY_TRACK = SIM_DIRECTORY_TRACK;
constexpr int FIRST_DIRECTORY_SECTOR = SIM_FIRST_DIRECTORY_SECTOR;
constexpr int BAM_FIRST_ENTRY = SIM_BAM_FIRST_ENTRY;
constexpr int BAM_DISK_NAME = SIM_BAM_DISK_NAME;
constexpr int BAM_ID_AND_TYPE = SIM_BAM_ID_AND_TYPE;
constexpr int ENTRIES_PER_SECTOR = SIM_ENTRIES_PER_SECTOR;
constexpr int ENTRY_SIZE = SIM_ENTRY_SIZE;
constexpr int ENTRY_TYPE = SIM_ENTRY_TYPE;
constexpr int ENTRY_NAME = SIM_ENTRY_NAME;
constexpr int ENTRY_BLOCKS = SIM_ENTRY_BLOCKS;
constexpr int NAME_SIZE = SIM_NAME_SIZE;

constexpr unsigned char SHIFTED_SPACE = SIM_SHIFTED_SPACE;
constexpr unsigned char REVERSE_ON = 0x12;
constexpr unsigned char TYPE_CLOSED = SIM_TYPE_CLOSED;
constexpr unsigned char TYPE_LOCKED = SIM_TYPE_LOCKED;

// ---- The listing as the drive sends it.
constexpr std::size_t LOAD_ADDRESS = 0x0801;
constexpr std::size_t DUMMY_LINK = 0x0101;
constexpr std::size_t HEADER_TEXT = 25;  // line of 30 with link, number, terminator
constexpr std::size_t FILE_TEXT = 27;    // line of 32
constexpr std::size_t FREE_TEXT = 25;    // line of 30
// Beyond the host's 8192-byte listing buffer, with room for the filler lines.
constexpr std::size_t IMAGE_MAX = 8192 + 64;
constexpr std::size_t HOST_LISTING_MAX = 8192;
constexpr std::size_t DEFAULT_CHUNK = 254;  // one disk block's data
constexpr std::uint32_t RANDOM_CHUNK_MAX = 64;  // small, so boundaries fall inside lines and fields

struct listing {
    unsigned char bytes[IMAGE_MAX];
    std::size_t length = 0;
};

void put(listing* out, const void* bytes, std::size_t count) {
    std::memcpy(out->bytes + out->length, bytes, count);
    out->length += count;
}

void put_word(listing* out, std::size_t value) {
    const unsigned char word[2] = {static_cast<unsigned char>(value & 0xFF),
                                   static_cast<unsigned char>((value >> 8) & 0xFF)};
    put(out, word, 2);
}

void put_line(listing* out, std::size_t number, const unsigned char* text, std::size_t length) {
    put_word(out, DUMMY_LINK);
    put_word(out, number);
    put(out, text, length);
    const unsigned char terminator = 0;
    put(out, &terminator, 1);
}

// Reverse on, the quoted disk name with its shifted-space padding, the id and
// the DOS type.
void put_header(listing* out, const unsigned char* bam) {
    unsigned char text[HEADER_TEXT];
    std::size_t at = 0;
    text[at++] = REVERSE_ON;
    text[at++] = '"';
    std::memcpy(text + at, bam + BAM_DISK_NAME, NAME_SIZE);
    at += NAME_SIZE;
    text[at++] = '"';
    text[at++] = ' ';
    for (int i = 0; i < 5; ++i) {
        const unsigned char c = bam[BAM_ID_AND_TYPE + i];
        text[at++] = c == SHIFTED_SPACE ? ' ' : c;
    }
    put_line(out, 0, text, at);
}

// The block count right-aligned under the line numbers, the name in quotes
// (closed at its first shifted space), "*" before the type of an unclosed
// file and "<" after that of a locked one, padded to the fixed length.
void put_file(listing* out, const unsigned char* entry) {
    static const char TYPES[8][4] = {"DEL", "SEQ", "PRG", "USR", "REL", "???", "???", "???"};
    const std::size_t blocks = entry[ENTRY_BLOCKS] | (entry[ENTRY_BLOCKS + 1] << 8);
    const unsigned char type = entry[ENTRY_TYPE];
    unsigned char text[FILE_TEXT];
    std::memset(text, ' ', sizeof text);
    std::size_t at = blocks < 10 ? 3 : blocks < 100 ? 2 : blocks < 1000 ? 1 : 0;
    text[at++] = '"';
    bool closed = false;
    for (int i = 0; i < NAME_SIZE; ++i) {
        const unsigned char c = entry[ENTRY_NAME + i];
        if (c == SHIFTED_SPACE && !closed) {
            text[at++] = '"';
            closed = true;
        } else {
            // Past the closing quote the padding shows as spaces.
            text[at++] = c == SHIFTED_SPACE ? ' ' : c;
        }
    }
    text[at++] = closed ? ' ' : '"';
    text[at++] = (type & TYPE_CLOSED) ? ' ' : '*';
    std::memcpy(text + at, TYPES[type & 0x07], 3);
    at += 3;
    text[at++] = (type & TYPE_LOCKED) ? '<' : ' ';
    put_line(out, blocks, text, sizeof text);
}

void put_blocks_free(listing* out, const unsigned char* bam) {
    std::size_t free = 0;
    for (int track = 1; track <= DOS_TRACKS; ++track) {
        if (track != DIRECTORY_TRACK) free += bam[BAM_FIRST_ENTRY + (track - 1) * 4];
    }
    unsigned char text[FREE_TEXT];
    std::memset(text, ' ', sizeof text);
    std::memcpy(text, "BLOCKS FREE.", 12);
    put_line(out, free, text, sizeof text);
}

// Room for one more file line, the blocks-free line and the end marker.
bool room_for_file(const listing* out) { return out->length + 32 + 30 + 2 <= IMAGE_MAX; }

// Walks the directory chain from 18/1; each sector is visited at most once,
// so a chain that loops or leaves the disk ends the walk.
void put_files(listing* out, const disk_image* disk) {
    bool visited[SECTORS_MAX] = {};
    int track = DIRECTORY_TRACK;
    int sector = FIRST_DIRECTORY_SECTOR;
    while (track != 0) {
        const long offset = sector_offset(disk, track, sector);
        if (offset < 0 || visited[offset / SECTOR_SIZE]) return;
        visited[offset / SECTOR_SIZE] = true;
        const unsigned char* block = disk->bytes + offset;
        for (int i = 0; i < ENTRIES_PER_SECTOR; ++i) {
            const unsigned char* entry = block + i * ENTRY_SIZE;
            if (entry[ENTRY_TYPE] == 0) continue;
            // A crafted chain can hold thousands of entries; past the host's
            // limit more of them change nothing.
            if (!room_for_file(out)) return;
            put_file(out, entry);
        }
        track = block[0];
        sector = block[1];
    }
}

// Filler file lines until the image no longer fits the host's buffer.
void put_overflow(listing* out) {
    unsigned char entry[ENTRY_SIZE] = {};
    entry[ENTRY_TYPE] = TYPE_CLOSED | 2;
    std::memset(entry + ENTRY_NAME, SHIFTED_SPACE, NAME_SIZE);
    std::memcpy(entry + ENTRY_NAME, "OVERFLOW", 8);
    while (out->length + 30 + 2 <= HOST_LISTING_MAX) put_file(out, entry);
}

void build_listing(const disk_image* disk, const sim_options* options, listing* out) {
    const unsigned char* bam = disk->bytes + sector_offset(disk, DIRECTORY_TRACK, 0);
    put_word(out, LOAD_ADDRESS);
    put_header(out, bam);
    put_files(out, disk);
    if (options->dir_fault == DIR_FAULT_OVERFLOW) put_overflow(out);
    put_blocks_free(out, bam);
    put_word(out, 0);  // end of the program
}

std::size_t next_chunk(sim_context* ctx, std::size_t left) {
    std::size_t size = DEFAULT_CHUNK;
    if (ctx->options->chunk_random) {
        size = 1 + sim_random(ctx) % RANDOM_CHUNK_MAX;
    } else if (ctx->options->chunk > 0) {
        size = static_cast<std::size_t>(ctx->options->chunk);
    }
    return size < left ? size : left;
}

bool send_length(sim_context* ctx, std::size_t length) {
    const unsigned char word[2] = {static_cast<unsigned char>(length & 0xFF),
                                   static_cast<unsigned char>((length >> 8) & 0xFF)};
    return sim_send_payload(ctx, word, 2);
}

}  // namespace

bool sim_send_chunked(sim_context* ctx, const unsigned char* bytes, std::size_t length, bool only_first_two) {
    if (!sim_send_payload(ctx, bytes, 2)) return false;
    std::size_t at = only_first_two ? length : 2;
    while (at < length) {
        const std::size_t size = next_chunk(ctx, length - at);
        if (!send_length(ctx, size)) return false;
        if (!sim_send_payload(ctx, bytes + at, size)) return false;
        at += size;
    }
    return send_length(ctx, 0);
}

bool handle_directory(sim_context* ctx, const sim_request* request) {
    static disk_image disk;
    static listing image;
    if (!sim_sleep_ms(ctx, ctx->options->delay_ms)) return false;
    const char* code = sim_drive_reply(request);
    // Any other name is a file of the disk.
    if (std::strcmp(code, "OK") == 0 && std::strcmp(request->args, "\"$\"") != 0)
        return serve_file(ctx, request->args);
    if (std::strcmp(code, "OK") == 0 && !load_disk(ctx->options->disk_path, &disk)) code = "KO";
    if (!sim_reply(ctx, code)) return sim_live(ctx);
    image.length = 0;
    build_listing(&disk, ctx->options, &image);
    return sim_send_chunked(ctx, image.bytes, image.length, ctx->options->dir_fault == DIR_FAULT_ZERO_LENGTH);
}
