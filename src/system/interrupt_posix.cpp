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
    // The link's waits last one call time-out and look at the count after
    // each, so nothing needs cutting short; SA_RESTART keeps a write of the
    // messages to a full pipe from failing with EINTR and losing them.
    action.sa_flags = SA_RESTART;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

int interrupt_count() { return interrupts.load(); }
