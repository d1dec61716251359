"""How a run ends early: the port's line settings as the run found them,
whatever the outcome; messages after the banner in a combined stream."""

import os
import pty
import subprocess
import termios
import unittest

import harness
from harness import E2ETestCase, Sim, run_tool, tool_command

NATIVE = harness.TARGET == "native"


def distinctive_settings(fd):
    """Line settings no run of the tool would leave behind: 9600 baud, odd
    parity, XON/XOFF, one-byte reads with a time-out."""
    attrs = termios.tcgetattr(fd)
    attrs[0] |= termios.IXON | termios.IXOFF
    attrs[2] = (attrs[2] & ~termios.CSIZE) | termios.CS7 | termios.PARENB | termios.PARODD
    attrs[4] = attrs[5] = termios.B9600
    attrs[6][termios.VMIN] = 1
    attrs[6][termios.VTIME] = 7
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    return termios.tcgetattr(fd)


@unittest.skipUnless(NATIVE, "Wine's serial layer translates the settings both ways; "
                             "the terminal's own are checked natively")
class LineSettings(E2ETestCase):
    def check_kept(self, path, args, returncode, stderr_start):
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            before = distinctive_settings(fd)
            result = run_tool(args, path)
            self.assertEqual(result.returncode, returncode, repr(result))
            self.assertTrue(result.stderr.startswith(stderr_start), repr(result))
            self.assertEqual(termios.tcgetattr(fd), before, repr(result))
        finally:
            os.close(fd)

    def test_restored_after_success_and_failure(self):
        cases = [
            # name, simulator options, tool options, exit status, stderr starts with
            ("status", [], ["-s"], 0, ""),
            ("failed_sync", ["--no-prompt"], ["-t", "1", "-s"], 1, "Timeout synchronizing with device.\n"),
            ("no_reply", ["--silent-at", "reply"], ["-t", "1", "-i"], 1, ""),
        ]
        for name, sim_args, args, returncode, stderr_start in cases:
            with self.subTest(name=name), Sim(*sim_args) as sim:
                self.check_kept(sim.path, args, returncode, stderr_start)

    def test_restored_on_a_terminal_nobody_answers(self):
        # What `orvelan -s /dev/tty` does to a shell: a terminal, no adapter.
        master, slave = pty.openpty()
        try:
            self.check_kept(os.ttyname(slave), ["-t", "1", "-s"], 1, "Timeout synchronizing with device.\n")
        finally:
            os.close(slave)
            os.close(master)


def run_combined(args):
    """The tool with standard error joined to standard output in one pipe,
    as `2>&1 | cat` sees it."""
    run = subprocess.run(tool_command([str(a) for a in args]), stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         timeout=harness.TOOL_TIMEOUT)
    return harness.normalise_output(run.stdout).decode("utf-8", "replace")


class OutputOrder(E2ETestCase):
    def test_banner_comes_first_in_a_combined_stream(self):
        missing = "/nonexistent/orvelan-port" if NATIVE else "COM99"
        with Sim("--no-prompt") as sim:
            cases = [
                # name, arguments, the message that must follow the banner
                ("port_error", ["-s", missing], "Unable to open port %s.\n" % missing),
                ("option_error", ["-d", "12", "-s", missing], "Valid drive numbers: 8-11.\n"),
                ("help_screen", [], "Firmware version included: "),
                ("sync_time_out", ["-t", "1", "-s", sim.port], "Timeout synchronizing with device.\n"),
            ]
            for name, args, message in cases:
                with self.subTest(name=name):
                    combined = run_combined(args)
                    lines = combined.split("\n", 3)
                    self.assertTrue(lines[0].startswith(harness.BANNER_FIRST_PREFIX), combined)
                    self.assertEqual(lines[1:3], [harness.BANNER_SECOND, ""], combined)
                    self.assertTrue(lines[3].startswith(message), combined)


if __name__ == "__main__":
    unittest.main()
