#include <windows.h>

#include <atomic>

#include "system/interrupt.h"

namespace {

// The program's one interrupt flag. The console handler runs on a thread of
// its own, which the atomic counter is made for.
std::atomic<int> interrupts{0};

BOOL WINAPI count_interrupt(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        interrupts.fetch_add(1);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process as soon as this handler returns (and
        // within seconds in any case): stop at once, and keep the process
        // alive here until the main thread has put the port back and exits.
        interrupts.fetch_add(2);
        Sleep(INFINITE);
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace

void interrupt_watch() {
    interrupts.store(0);
    SetConsoleCtrlHandler(count_interrupt, TRUE);
}

int interrupt_count() { return interrupts.load(); }
