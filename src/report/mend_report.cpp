/*
 * Reports one mend pass: the sectors this pass mended and those it filled with a spoiled read,
 * each listed by scanning the merge's per-index change, then what stays bad. With no bad sector
 * left it only says the table was dropped and gives the plain image size. Otherwise it rebuilds a
 * damage record from the table and hands it to the damage report, then says the table stays.
 */
#include "report/mend_report.h"

#include "report/damage_report.h"

namespace {

// The sector lists wrap to stay within an 80-column terminal.
constexpr int REPORT_COLUMNS = 78;

// Lists every image index whose change equals `kind`; `count` feeds only the heading and is not
// checked against the scan.
void print_sector_list(std::FILE* out, const char* heading, const mend_merge* merge, sector_change kind,
                       int count) {
    // The line starts at the heading's printed width, which fprintf returns.
    int column = std::fprintf(out, "%s (%d sector%s):", heading, count, count == 1 ? "" : "s");
    for (int index = 0; index < D64_MAX_SECTORS; ++index) {
        if (merge->change[index] != kind) continue;
        char place[8];
        const int width = std::snprintf(place, sizeof place, "%d/%d", track_of_index(index), sector_of_index(index));
        // Wraps before an entry would pass 78 columns: at column 75, " 12/3" needs 5 more, making
        // 80, so a new line indented by one space begins at column 1.
        if (column + 1 + width > REPORT_COLUMNS) {
            std::fputs("\n ", out);
            column = 1;
        }
        std::fprintf(out, " %s", place);
        column += 1 + width;
    }
    std::fputc('\n', out);
}

}  // namespace

void print_mend_report(std::FILE* out, const char* file_name, const table_image* image,
                       const mend_merge* merge) {
    if (merge->mended > 0) print_sector_list(out, "Mended in this pass", merge, CHANGE_MENDED, merge->mended);
    if (merge->filled > 0)
        print_sector_list(out, "Filled with a spoiled read", merge, CHANGE_FILLED, merge->filled);
    if (merge->mended == 0 && merge->filled == 0) std::fputs("Nothing mended in this pass.\n", out);
    // No bad sector remains, so no damage report is printed.
    if (merge->still_bad == 0) {
        std::fprintf(out, "No bad sector remains: the error table was dropped, and %s is now a plain "
                          "%ld-byte D64 image.\n",
                     file_name, disk_image_bytes(image->tracks));
        return;
    }
    std::fprintf(out, "Still bad: %d sector%s.\n", merge->still_bad, merge->still_bad == 1 ? "" : "s");
    // Zero-initialised, then filled from the table alone.
    copy_damage damage{};
    damage_from_table(image, &damage);
    print_damage_report(out, image->data, &damage);
    std::fprintf(out, "The error table stays in %s and marks the %d bad sector%s; another pass may mend %s.\n",
                 file_name, merge->still_bad, merge->still_bad == 1 ? "" : "s",
                 merge->still_bad == 1 ? "it" : "them");
}
