#include <cstdint>
#include <cstdio>

#include "cli/dispatch.h"
#include "cli/options.h"
#include "cli/screens.h"
#include "link/port.h"
#include "link/port_diagnosis.h"
#include "link/protocol.h"
#include "system/interrupt.h"
#include "system/terminal.h"

#ifdef __MINGW32__
// Let the C runtime expand wildcards in the argument list, as users of the
// Windows console expect from a command-line tool.
int _dowildcard = -1;
#endif

namespace {

int run(int argc, char** argv) {
    ignore_broken_pipe();
    print_banner();

    settings s;
    switch (scan_command_line(argc, argv, &s)) {
    case SCAN_HELP: print_help(s.program_name, s.drive); return 1;
    case SCAN_INVALID: return 1;
    case SCAN_RUN: break;
    }

    serial_port port;
    if (!open_port(s.port_name, &port)) {
        std::fprintf(error_stream(), "Unable to open port %s.\n", s.port_name);
        explain_port_failure(stderr, s.port_name, &port);
        return 1;
    }
    // From here on an interrupt ends the task through its own failure path,
    // so that close_port puts the line settings back.
    interrupt_watch();
    if (!configure_port(&port, CALL_TIMEOUT_MS)) {
        std::fprintf(error_stream(), "Unable to reconfigure port %s.\n", s.port_name);
        explain_port_failure(stderr, s.port_name, &port);
        close_port(&port);
        return 1;
    }
    int verdict = run_task(&port, s);
    // A failed call is the line going away; each task said only where it
    // stopped.
    if (port.call_failed)
        std::fprintf(error_stream(), "Port %s hung up: the adapter went away (unplugged, reset or closed).\n",
                     s.port_name);
    // A task that succeeded while its output was lost has not done its job.
    if (verdict == 1 && !flush_output()) verdict = 0;
    close_port(&port);
    return verdict == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Set before the banner and put back once the last line is out (standard
    // output flushed first, so it is read in the code page it was written
    // for). An interrupt ends the run through `run` too, so it gets here.
    const std::uint32_t console = set_console_output_code_page();
    const int status = run(argc, argv);
    std::fflush(stdout);
    restore_console_output_code_page(console);
    return status;
}
