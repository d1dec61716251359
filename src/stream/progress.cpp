/*
 * Draws a one-line progress text, "track N/T [map] P%", over whatever it drew last, through
 * draw_live_text and the count of characters on screen; erasing draws empty text. The percentage
 * is integer division: 341 of 683 sectors stored gives 34100/683, which is 49.
 */
#include "stream/progress.h"

#include "d64/d64.h"
#include "system/terminal.h"

// Guards that the composed text never exceeds what draw_live_text accepts.
static_assert(PROGRESS_MAX_CHARS <= LIVE_TEXT_MAX_CHARS, "the display fits the live text");

namespace {

void put_over(progress_display* display, const char* text, int length) {
    draw_live_text(display->out, &display->shown, text, length);
}

// Composes the display text into `text` (room for PROGRESS_MAX_CHARS + 1) and
// returns its length.
int progress_compose(char* text, int tracks, int track, std::uint32_t seen, int stored) {
    const int count = sectors_on_track(track);
    int n = std::snprintf(text, PROGRESS_MAX_CHARS + 1, "track %2d/%d [", track, tracks);
    // One character per sector of the track, from bit s of `seen`.
    for (int s = 0; s < count; ++s) text[n++] = (seen >> s) & 1u ? '#' : '.';
    n += std::snprintf(text + n, static_cast<std::size_t>(PROGRESS_MAX_CHARS + 1 - n), "] %3d%%",
                       stored * 100 / (tracks >= 1 ? disk_sectors(tracks) : 1));
    return n;
}

}  // namespace

void progress_draw(progress_display* display, int tracks, int track, std::uint32_t seen, int stored) {
    // A track past `tracks` means the copy is complete, so nothing is drawn.
    if (display->out == nullptr || track > tracks) return;
    char text[PROGRESS_MAX_CHARS + 1];
    const int length = progress_compose(text, tracks, track, seen, stored);
    put_over(display, text, length);
}

void progress_erase(progress_display* display) {
    // Nothing is on screen, so there is nothing to blank.
    if (display->out == nullptr || display->shown == 0) return;
    put_over(display, "", 0);
}
