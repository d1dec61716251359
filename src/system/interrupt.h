#pragma once

// Ctrl-C and its kin: SIGINT, SIGTERM and SIGHUP on POSIX systems; Ctrl-C,
// Ctrl-Break and the closing of the console window on Windows. The handler
// only counts; the waiting loops of the serial link ask the count and end
// their task cleanly, so that the port's settings are put back and the
// adapter can be let finish. Implemented once per platform
// (interrupt_posix.cpp, interrupt_win32.cpp).

// Installs the handlers and sets the count to 0.
void interrupt_watch();

// Interrupts received since interrupt_watch. The first ends the task; a
// second ends at once what the first left running (letting the adapter
// finish). The Windows console closing counts as two: the system ends the
// process within seconds, so there is no time to let the adapter finish.
int interrupt_count();
