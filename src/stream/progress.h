#pragma once
#include <cstdint>
#include <cstdio>

// A one-line live display for a person watching the copy: the track being
// read, a map of its sectors received so far ('#') and still to come ('.'),
// and the share of the disk's sectors stored (683 of a 35-track disk, 768
// of a 40-track one). It is drawn where the
// cursor stands (after "Dumping disk contents... ") and the cursor is moved
// back to its start with backspaces, so erasing it leaves the screen exactly
// as it was and the next message completes the progress line as usual.
struct progress_display {
    std::FILE* out = nullptr;  // nullptr: no display (standard error is no terminal)
    int shown = 0;             // characters of the display on screen now
};

inline constexpr int PROGRESS_MAX_CHARS = 48;

// Draws (or redraws) the display of a disk of `tracks` tracks; nothing when
// `display->out` is null.
void progress_draw(progress_display* display, int tracks, int track, std::uint32_t seen, int stored);

// Blanks the display and leaves the cursor where the display began.
void progress_erase(progress_display* display);
