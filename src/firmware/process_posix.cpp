#include "firmware/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

extern char** environ;

// The USB library is found by the system's loader.
const char* const UPDATE_COMPONENTS[] = {"avrdude", "avrdude.conf", nullptr};
const char PROGRAMMER_PATH[] = "./avrdude";

bool file_exists(const char* name) { return access(name, F_OK) == 0; }

bool delete_file(const char* name) { return unlink(name) == 0; }

void sleep_seconds(unsigned seconds) {
    timespec left{static_cast<time_t>(seconds), 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int run_program(const char* program, const char* const* argv) {
    pid_t child = 0;
    // The tool ignores SIGPIPE (ignore_broken_pipe), which a child would
    // inherit: the programmer gets the default back.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return -1;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // posix_spawn takes the list as char* const[]; it does not change it.
    const int failed =
        posix_spawn(&child, program, nullptr, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
