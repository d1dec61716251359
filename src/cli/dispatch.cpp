/*
 * Turns the scanned settings into one task run over an already configured serial port. run_task
 * picks the idle timeout, which is the -t value when positive and otherwise a per-task default,
 * then dispatches on the task kind. The four plain disk commands share run_simple_task with a
 * progress word and a fixed verb. Execute, copy and get first go through helpers that build the
 * command text, prepare the output file or choose a host file name. Every path returns its
 * verdict, where 1 is success and anything else failure, which main turns into the exit status.
 */
#include "cli/dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "d64/d64.h"
#include "firmware/update.h"
#include "link/protocol.h"
#include "link/transfer.h"
#include "system/file_output.h"
#include "system/terminal.h"
#include "tasks/copy.h"
#include "tasks/directory.h"
#include "tasks/disk_file_name.h"
#include "tasks/get_file.h"
#include "tasks/mend_task.h"
#include "tasks/simple_task.h"
#include "tasks/status.h"

namespace {

// Only consulted when -t gave no positive value.
int default_timeout(task_kind task) {
    switch (task) {
    case TASK_EXECUTE: return TIMEOUT_EXECUTE;
    case TASK_FORMAT: return TIMEOUT_FORMAT;
    case TASK_INITIALIZE: return TIMEOUT_INITIALIZE;
    case TASK_LIST: return TIMEOUT_LIST;
    case TASK_STATUS: return TIMEOUT_STATUS;
    case TASK_RESET: return TIMEOUT_RESET;
    case TASK_COPY: return TIMEOUT_COPY;
    case TASK_UPDATE: return TIMEOUT_UPDATE;
    case TASK_VALIDATE: return TIMEOUT_VALIDATE;
    case TASK_MEND: return TIMEOUT_MEND;
    case TASK_GET: return TIMEOUT_GET;
    case TASK_NONE: break;
    }
    // Reached for TASK_NONE, which has no default and so yields 0 seconds.
    return 0;
}

int run_execute(serial_port* port, const settings& s, int timeout) {
    // "dc \"...\"": the text, five added characters and the terminator.
    const std::size_t size = std::strlen(s.command_text) + 6;
    char* verb = static_cast<char*>(std::malloc(size));
    if (verb == nullptr) {
        std::fputs("Not enough memory for the disk command.\n", error_stream());
        // Returns the failure verdict without sending anything over the port.
        return 0;
    }
    std::snprintf(verb, size, FORMAT_EXECUTE_VERB, s.command_text);
    const int result = run_simple_task(port, s.drive, "Executing", verb, idle_budget(timeout));
    // Freed only after the task returns, because run_simple_task uses the verb for the whole
    // exchange.
    std::free(verb);
    return result;
}

// The image's file is made ready only now that the port works, before
// anything is sent. The image is written beside the file the user had and
// takes its place only once it is whole; a copy that did not finish leaves
// that file as it was (see system/file_output.h).
int run_copy(serial_port* port, const settings& s, int timeout) {
    file_output output;
    if (open_file_output(s.output_file, &output) != OUTPUT_READY) {
        report_output_refused(&output);
        return 0;
    }
    // A result of 1 is the copy's success; only then is the output committed.
    int result = warp_copy_disk(port, s.drive, output.file, timeout, s.tracks);
    // A commit that fails turns a finished copy into a failure, reported as a write failure
    // followed by the output's own reason.
    if (result == 1 && !commit_file_output(&output)) {
        report_store_status(STORE_WRITE_FAILED);
        report_output_reason(&output);
        result = 0;
    }
    // Any result other than 1, including a commit that failed, goes here instead of being
    // committed.
    if (result != 1) keep_partial_output(&output);
    return result;
}

// Without -o the file is named after the disk file.
int run_get(serial_port* port, const settings& s, int timeout) {
    // The buffer lives in this frame, so path stays valid for the whole get_file call.
    char host_name[HOST_NAME_SIZE];
    const char* path = s.host_file;
    if (path == nullptr) {
        default_host_name(s.disk_file, host_name);
        path = host_name;
    }
    return get_file(port, s.drive, s.disk_file, path, timeout);
}

}  // namespace

int run_task(serial_port* port, const settings& s) {
    // For example, -s with no -t runs with TIMEOUT_STATUS, while -s -t 30 runs with 30 seconds.
    const int timeout = s.timeout > 0 ? s.timeout : default_timeout(s.task);
    switch (s.task) {
    case TASK_EXECUTE: return run_execute(port, s, timeout);
    case TASK_FORMAT:
        return run_simple_task(port, s.drive, "Formatting", VERB_FORMAT, idle_budget(timeout));
    case TASK_INITIALIZE:
        return run_simple_task(port, s.drive, "Initializing", VERB_INITIALIZE, idle_budget(timeout));
    case TASK_RESET:
        return run_simple_task(port, s.drive, "Resetting", VERB_RESET, idle_budget(timeout));
    case TASK_VALIDATE:
        return run_simple_task(port, s.drive, "Validating", VERB_VALIDATE, idle_budget(timeout));
    // The escape flag reaches the listing as 0 or 1.
    case TASK_LIST: return fetch_directory(port, s.drive, s.escape ? 1 : 0, timeout);
    case TASK_STATUS: return query_status(port, s.drive, timeout);
    case TASK_COPY: return run_copy(port, s, timeout);
    // The firmware update talks to the boot port as well and takes no drive number.
    case TASK_UPDATE: return update_firmware(port, s.boot_port, timeout);
    case TASK_MEND: return mend_disk_image(port, s.drive, s.mend_file, timeout);
    case TASK_GET: return run_get(port, s, timeout);
    // The scan only returns SCAN_RUN once a task letter was seen, so this fallback gives the
    // failure verdict.
    default: break;
    }
    return 0;
}
