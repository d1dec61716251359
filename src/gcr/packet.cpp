#include "gcr/packet.h"

// A packet arrives every 3.5 ms at the link's 921600 baud; plain byte loops
// take well under a microsecond of that (see the packet benchmark).

namespace {

inline constexpr std::uint32_t STREAM_BYTES = 320;  // bytes 0-319: the sector's GCR groups

}  // namespace

int packet_checksum_ok(const std::uint8_t* raw) {
    std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < PACKET_CHECK; ++i) sum = static_cast<std::uint8_t>(sum ^ raw[i]);
    if (sum == raw[PACKET_CHECK]) return 1;
    if (!packet_last_mark(raw)) return 0;
    return static_cast<std::uint8_t>(sum ^ 0x08u) == raw[PACKET_CHECK] ? 1 : 0;
}

void unscramble_packet(std::uint8_t* packet) {
    for (std::uint32_t i = 0; i < PACKET_SIZE; ++i) packet[i] = transfer_byte(packet[i]);

    // Drop the stream's first two bits. Each byte takes its top two bits from
    // the byte after it before that one is shifted, so walk upwards.
    const std::uint8_t marks = packet[PACKET_MARKS];
    for (std::uint32_t i = 0; i <= STREAM_BYTES; ++i)
        packet[i] = static_cast<std::uint8_t>((packet[i] << 2) | (packet[i + 1] >> 6));
    // Keep the checksum code's last two bits (bits 5-4, now 7-6) and the
    // last-sector mark (bit 0).
    packet[PACKET_MARKS] = static_cast<std::uint8_t>(((marks << 2) & 0xC0u) | (marks & 0x01u));
}
