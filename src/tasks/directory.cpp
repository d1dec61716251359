#include "tasks/directory.h"

#include <cstdio>

#include "link/frame.h"
#include "link/protocol.h"
#include "link/transfer.h"
#include "listing/render.h"
#include "system/terminal.h"
#include "system/tick.h"
#include "tasks/chunks.h"

int fetch_directory(serial_port* port, int drive, int escape, int timeout_seconds) {
    std::int32_t budget = idle_budget(timeout_seconds);
    char line[COMMAND_LINE_SIZE];
    std::snprintf(line, sizeof line, FORMAT_DIRECTORY_COMMAND, static_cast<unsigned>(drive), LINE_TERMINATOR);
    std::uint32_t start = 0;
    if (!start_conversation(port, reply_buffer, REPLY_BUFFER_SIZE, "Fetching directory listing", line,
                            &budget, &start))
        return 0;
    // From the reply on, the adapter has the listing to send: a task cut short
    // lets it finish (end_payload_early).
    const io_result reply = await_reply_ok(port, &budget);
    if (reply != IO_OK) {
        if (reply == IO_INTERRUPTED) end_payload_early(port, reply_buffer, REPLY_BUFFER_SIZE, reply, &budget, timeout_seconds);
        return 0;
    }
    std::uint8_t image[LISTING_BUFFER_SIZE];
    std::uint32_t received = 0;
    const io_result result = receive_chunks(port, image, LISTING_BUFFER_SIZE, &received, &budget);
    if (result != IO_OK) {
        report_transfer_failure(result);
        end_payload_early(port, reply_buffer, REPLY_BUFFER_SIZE, result, &budget, timeout_seconds);
        return 0;
    }
    // The clock stops before rendering: the time is the adapter's and the link's.
    report_success(start);
    std::putchar('\n');

    relink_listing(image, received);
    if (print_listing(image, received, escape != 0 ? 1 : 0) == 1) return 1;
    // The success line is out already; without this the run would end in
    // failure with no word of why.
    std::fputs("The directory ended before its end marker: it is damaged, or the drive sent only part of it.\n",
               error_stream());
    return 0;
}
