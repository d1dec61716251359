#include <csignal>

#include <atomic>

#include "system/interrupt.h"

namespace {

// The program's one signal flag. Lock-free, so the handler may touch it.
std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

extern "C" void count_interrupt(int) { interrupts.fetch_add(1); }

}  // namespace

void interrupt_watch() {
    interrupts.store(0);
    struct sigaction action = {};
    action.sa_handler = count_interrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in progress returns early and the loop sees the
    // count within one call time-out.
    action.sa_flags = 0;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

int interrupt_count() { return interrupts.load(); }
