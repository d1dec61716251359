#include "system/file_output.h"

#include <cerrno>
#include <cstring>

#include "system/terminal.h"

namespace {

// Tries of a new name when another run made the same one first.
constexpr int NEW_NAME_TRIES = 100;
constexpr char PART_SUFFIX[] = ".part";

output_status fail(file_output* out, output_status status, file_step step) {
    out->error = errno;
    out->step = step;
    return status;
}

// The new file's name: the target's folder, then a name of the tool's own
// that no user file is expected to have and that stays short whatever the
// target's name, so a target at the file system's limit still gets one.
bool compose_fresh_name(file_output* out, int attempt) {
    const std::uint32_t folder = folder_part_length(out->target);
    const int length = std::snprintf(out->fresh, sizeof out->fresh, "%.*s.orvelan-%x-%d.tmp", static_cast<int>(folder),
                                     out->target, static_cast<unsigned>(process_number()), attempt);
    if (length >= 0 && static_cast<std::uint32_t>(length) < sizeof out->fresh) return true;
    errno = ENAMETOOLONG;
    return false;
}

output_status make_fresh_file(file_output* out) {
    for (int attempt = 0; attempt < NEW_NAME_TRIES; ++attempt) {
        if (!compose_fresh_name(out, attempt)) break;
        out->file = create_new_file(out->fresh);
        if (out->file != nullptr) return OUTPUT_READY;
        if (errno != EEXIST) break;
    }
    out->fresh[0] = '\0';
    return fail(out, OUTPUT_NO_NEW_FILE, FILE_STEP_CREATE);
}

// The file itself must allow writing, or the user did not mean it to change;
// opened for that and closed unchanged.
bool may_write(const char* path) {
    std::FILE* probe = std::fopen(path, "r+b");
    if (probe == nullptr) return false;
    std::fclose(probe);
    return true;
}

// Flushes and closes the image file; false when data were refused.
bool close_output(file_output* out, bool sync) {
    bool ok = std::fflush(out->file) == 0 && !std::ferror(out->file) && (!sync || sync_file(out->file));
    if (!ok) out->error = errno;
    if (std::fclose(out->file) != 0 && ok) {
        out->error = errno;
        ok = false;
    }
    out->file = nullptr;
    out->step = FILE_STEP_WRITE;
    return ok;
}

void sync_target_folder(const file_output* out) {
    char folder[FILE_PATH_MAX];
    const std::uint32_t length = folder_part_length(out->target);
    std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(length), out->target);
    // The rename is done; a folder that cannot be synced only leaves it to
    // the system's own time, which is all a failure here could say.
    sync_folder(length == 0 ? "." : folder);
}

}  // namespace

output_status open_file_output(const char* name, file_output* out) {
    out->name = name;
    out->fresh[0] = '\0';
    out->file = nullptr;
    out->existed = false;
    if (!resolve_path(name, out->target, sizeof out->target)) return fail(out, OUTPUT_UNKNOWN, FILE_STEP_OPEN);
    switch (path_kind_of(out->target)) {
    case PATH_FOLDER: errno = EISDIR; return fail(out, OUTPUT_FOLDER, FILE_STEP_OPEN);
    case PATH_UNKNOWN: return fail(out, OUTPUT_UNKNOWN, FILE_STEP_OPEN);
    case PATH_DEVICE:
        // Nothing to replace: the data go straight to it, as to any stream.
        out->file = std::fopen(out->target, "wb+");
        return out->file != nullptr ? OUTPUT_READY : fail(out, OUTPUT_READ_ONLY, FILE_STEP_OPEN);
    case PATH_REGULAR:
        if (!may_write(out->target)) return fail(out, OUTPUT_READ_ONLY, FILE_STEP_OPEN);
        out->existed = true;
        break;
    case PATH_MISSING: break;
    }
    return make_fresh_file(out);
}

void report_output_reason(const file_output* out) { print_file_reason(stderr, out->error, out->step); }

bool commit_file_output(file_output* out) {
    const bool in_place = out->fresh[0] == '\0';
    if (!close_output(out, !in_place)) return false;
    if (in_place) return true;
    if (!replace_file(out->fresh, out->target)) {
        out->error = errno;
        return false;
    }
    out->fresh[0] = '\0';
    sync_target_folder(out);
    return true;
}

partial_place set_aside_partial_output(file_output* out, char* kept) {
    kept[0] = '\0';
    if (out->file != nullptr) close_output(out, false);
    if (out->fresh[0] == '\0') return PARTIAL_IN_PLACE;
    if (!out->existed && !out->partial_beside_always && rename_if_free(out->fresh, out->target)) {
        out->fresh[0] = '\0';
        return PARTIAL_AT_TARGET;
    }
    // A .part file of the user's is never replaced: the new file then keeps
    // its own name, which no user file has.
    const int length = std::snprintf(kept, FILE_PATH_MAX, "%s%s", out->target, PART_SUFFIX);
    const bool named = (out->existed || out->partial_beside_always) && length >= 0 &&
                       static_cast<std::uint32_t>(length) < FILE_PATH_MAX && rename_if_free(out->fresh, kept);
    if (!named) std::snprintf(kept, FILE_PATH_MAX, "%s", out->fresh);
    out->fresh[0] = '\0';
    return PARTIAL_BESIDE;
}

void keep_partial_output(file_output* out) {
    char kept[FILE_PATH_MAX];
    if (set_aside_partial_output(out, kept) != PARTIAL_BESIDE) return;
    std::fprintf(stderr, "%s %s; what this run read is in %s.\n", out->name,
                 out->existed ? "is left as it was" : "was not made", kept);
}

void report_output_refused(const file_output* out) {
    std::fprintf(error_stream(), "Unable to create or overwrite file %s.\n", out->name);
    report_output_reason(out);
}

void discard_file_output(file_output* out) {
    if (out->file != nullptr) {
        std::fclose(out->file);
        out->file = nullptr;
    }
    if (out->fresh[0] != '\0') std::remove(out->fresh);
    out->fresh[0] = '\0';
}
