#include "tasks/mend_task.h"

#include <cstdio>
#include <cstdlib>

#include "d64/image_file.h"
#include "d64/mend.h"
#include "report/mend_report.h"
#include "stream/stream.h"
#include "system/terminal.h"
#include "system/tick.h"

namespace {

// The image, the pass and what the merge did: too large for the stack of
// every platform, so taken from the heap once per run.
struct mend_work {
    table_image image;
    disk_pass pass;
    mend_merge merge;
    image_file file;
};

bool nothing_to_mend(const mend_work* work) {
    if (work->file.size == disk_image_bytes(work->image.tracks)) {
        std::printf("%s has no error table, so no sector of it is known to be bad: nothing to mend.\n",
                    work->file.path);
        return true;
    }
    if (!table_has_bad(&work->image)) {
        std::printf("The error table of %s marks no sector bad: nothing to mend.\n", work->file.path);
        return true;
    }
    return false;
}

// Reads the disk into the pass; false when the stream never started.
// The pass asks for as many tracks as the image has.
bool read_pass(serial_port* port, int drive, int timeout_seconds, int tracks, disk_pass* pass,
               stream_result* result) {
    progress_display display;
    if (stream_is_terminal(stderr)) display.out = stderr;
    stream_target target;
    target.image = pass->data;
    target.merge_after_interrupt = true;
    target.damage = &pass->damage;
    target.tracks = tracks;
    stream_outcome outcome;
    read_stream_into_image(port, drive, timeout_seconds, &display, &target, &outcome);
    *result = outcome.result;
    if (*result == STREAM_COMPLETE)
        std::printf("succeeded in %.2f seconds.\n\n", tick_seconds(outcome.start_tick, outcome.end_tick));
    std::fflush(stdout);
    return *result != STREAM_NOT_STARTED;
}

void report_other_disk(const mend_work* work) {
    const int index = work->merge.other_disk;
    std::fprintf(error_stream(), "ERROR: track %d sector %d was read soundly, but with other data than %s holds for it.\n",
                 track_of_index(index), sector_of_index(index), work->file.path);
    std::fprintf(error_stream(),
                 "The drive holds another disk, or the disk has changed since the copy: %s is left as it was.\n",
                 work->file.path);
}

// Merges the pass and writes the result; false when the pass was refused or
// the file could not be written (the old image stands either way).
bool merge_and_write(mend_work* work) {
    merge_pass(&work->image, &work->pass, &work->merge);
    if (work->merge.other_disk >= 0) {
        report_other_disk(work);
        return false;
    }
    const bool changed = work->merge.mended > 0 || work->merge.filled > 0;
    if (changed) {
        const image_file_status status = replace_image_file(&work->file, &work->image, work->merge.still_bad > 0);
        if (status != IMAGE_FILE_OK) {
            report_image_file_status(status, &work->file);
            return false;
        }
    }
    print_mend_report(stdout, work->file.path, &work->image, &work->merge);
    std::fflush(stdout);
    return true;
}

}  // namespace

int mend_disk_image(serial_port* port, int drive, const char* path, int timeout_seconds) {
    mend_work* work = static_cast<mend_work*>(std::malloc(sizeof(mend_work)));
    if (work == nullptr) {
        std::fputs("Not enough memory to mend an image.\n", error_stream());
        return 0;
    }
    int verdict = 0;
    image_file_status status = load_image_file(path, &work->file, &work->image);
    stream_result result = STREAM_NOT_STARTED;
    if (status == IMAGE_FILE_OK && nothing_to_mend(work)) {
        verdict = 1;
    } else {
        // The new file is made before anything is sent, so that a folder
        // that refuses it does not cost the pass.
        if (status == IMAGE_FILE_OK) status = open_replacement(&work->file);
        if (status != IMAGE_FILE_OK)
            report_image_file_status(status, &work->file);
        else if (read_pass(port, drive, timeout_seconds, work->image.tracks, &work->pass, &result) && merge_and_write(work))
            verdict = result == STREAM_COMPLETE ? 1 : 0;
        discard_file_output(&work->file.output);
    }
    std::free(work);
    return verdict;
}
