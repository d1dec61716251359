"""How a run ends early: Ctrl-C (and SIGTERM, SIGHUP) during a copy or a
listing lets the adapter finish so that the next run works, a second one
stops at once; a run that finds the adapter still sending says so; the port's
line settings as the run found them, whatever the outcome; messages after the
banner in a combined stream."""

import os
import pty
import re
import signal
import subprocess
import tempfile
import termios
import time
import unittest

import harness
from harness import E2ETestCase, Sim, finish_tool, run_tool, start_tool, tool_command

SAMPLE = os.path.join(harness.SOURCE, "samples", "sample.d64")
# The sample disk's copy at this pace takes about 2.4 s, its listing at the
# slow one about 1.8 s; the interrupts come while they run.
COPY_PACE = ["--baud", "921600"]
SLOW_PACE = ["--baud", "2000"]
STUCK_PACE = ["--baud", "115200"]  # a copy of about 19 s

INTERRUPTED_COPY = "Dumping disk contents... interrupted.\n"
INTERRUPTED_LISTING = "Fetching directory listing... interrupted.\n"
LETTING_FINISH = "Interrupted: letting the adapter finish sending (Ctrl-C again to stop at once).\n"
READY = "The adapter has finished and is ready for the next run.\n"
STILL_SENDING_THIS = ("The adapter may still have the rest of this task to send. Give it time to finish "
                      "before the next run; if that run cannot synchronize, unplug the adapter and plug it "
                      "in again (README: Troubleshooting).\n")
STILL_SENDING_EARLIER = ("Data kept coming without a prompt: the adapter was most likely still sending the "
                         "rest of an earlier task. Wait until it has finished and run again; if it never "
                         "stops, unplug the adapter and plug it in again (README: Troubleshooting).\n")
STATUS_OK = r"Fetching drive status\.\.\. succeeded in \d+\.\d\d seconds\.\n\n00, OK,00,00\n"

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


@unittest.skipUnless(NATIVE, "Wine translates the DCB to the pty's settings and back only in part; "
                             "test_windows checks what it carries back")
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


def host_path(path):
    """An absolute file name as the tool under test takes it."""
    if harness.TARGET == "wine":
        return "Z:" + path.replace("/", "\\")
    return path


def interrupted_run(args, sim, signals):
    """Starts the tool; once the simulator has its command, sends each
    (delay in seconds, signal) in turn. Returns the tool's result and the
    time from the last signal to its end."""
    process = start_tool(args, sim.port)
    sim.wait_for_commands(1, timeout=harness.TOOL_TIMEOUT)
    for delay, number in signals:
        time.sleep(delay)
        process.send_signal(number)
    last = time.monotonic()
    result = finish_tool(process)
    return result, time.monotonic() - last


# Wine hands a SIGINT sent to the Windows program to its console handler as
# Ctrl-C, so these run under Wine as well. What Wine cannot show: Ctrl-Break
# and the closing of the console window need a console, and a program run by
# the tests has pipes instead; SIGTERM and SIGHUP are no console events, Wine
# ends the process on them.
class Interrupt(E2ETestCase):
    def assertEndingThenCopyReport(self, result, ending):
        """Standard error of a copy cut short: `ending` right after the
        progress line, then the report of what the image holds."""
        self.assertTrue(result.stderr.startswith(ending), repr(result))
        report = result.stderr[len(ending):]
        # The map has rows only for tracks the copy got part of; an interrupt
        # that falls between two tracks leaves just the line of tracks not
        # copied.
        self.assertRegex(report, r"^(Sector map of the tracks with losses|tracks? +\d+(-\d+)? +not copied\n)",
                         repr(result))
        self.assertIn("\nThe copy stopped on track ", report, repr(result))

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvelan-interrupt-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.dir]))

    def test_copy_interrupted_then_next_runs_succeed(self):
        with open(SAMPLE, "rb") as f:
            disk = f.read()
        signals = [("SIGINT", signal.SIGINT)]
        if NATIVE:
            signals += [("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP)]
        for name, number in signals:
            with self.subTest(signal=name), Sim("--disk", SAMPLE, *COPY_PACE) as sim:
                image = os.path.join(self.dir, name + ".d64")
                result, _ = interrupted_run(["-w", host_path(image)], sim, [(0.8, number)])
                self.assertRun(result, 1, stdout=INTERRUPTED_COPY)
                self.assertEndingThenCopyReport(result, LETTING_FINISH + READY)
                # What arrived before the interrupt is in the image, each sector
                # at its place; the sectors still to come read as zeros.
                with open(image, "rb") as f:
                    stored = f.read()
                arrived = 0
                for offset in range(0, len(stored), 256):
                    sector = stored[offset:offset + 256]
                    if sector != bytes(len(sector)):
                        self.assertBytesEqual(disk[offset:offset + len(sector)], sector,
                                              "sector at offset %d" % offset)
                        arrived += 1
                self.assertGreater(arrived, 50, repr(result))
                status = run_tool(["-s"], sim.port)
                self.assertRun(status, 0, stdout_pattern=STATUS_OK, stderr="")
                again = run_tool(["-w", host_path(image)], sim.port)
                self.assertEqual(again.returncode, 0, repr(again))
                with open(image, "rb") as f:
                    self.assertBytesEqual(disk, f.read(), "image of the next copy")
                # The empty line asked the idle adapter for the prompt the next run syncs on.
                self.assertEqual(sim.commands, ["ws 35 0x8", "", "de 0x8", "ws 35 0x8"])

    def test_listing_interrupted_then_status_succeeds(self):
        with Sim("--disk", SAMPLE, *SLOW_PACE) as sim:
            result, _ = interrupted_run(["-l"], sim, [(0.5, signal.SIGINT)])
            self.assertRun(result, 1, stdout=INTERRUPTED_LISTING, stderr=LETTING_FINISH + READY)
            status = run_tool(["-s"], sim.port)
            self.assertRun(status, 0, stdout_pattern=STATUS_OK, stderr="")
        self.assertEqual(sim.commands, ['dd "$" 0x8', "", "de 0x8"])

    def test_second_interrupt_stops_at_once_and_the_next_run_says_why_it_fails(self):
        with Sim("--disk", SAMPLE, *STUCK_PACE) as sim:
            image = os.path.join(self.dir, "stuck.d64")
            result, after_second = interrupted_run(["-w", host_path(image)], sim,
                                                   [(0.8, signal.SIGINT), (0.5, signal.SIGINT)])
            self.assertRun(result, 1, stdout=INTERRUPTED_COPY)
            self.assertEndingThenCopyReport(result, LETTING_FINISH + "Stopped at once.\n" + STILL_SENDING_THIS)
            self.assertLess(after_second, 1.0 if NATIVE else 3.0, repr(result))
            # The adapter is still in the middle of the disk, which at this
            # pace takes longer to drain than the budget allows.
            status = run_tool(["-t", "1", "-s"], sim.port)
            self.assertRun(status, 1, stdout="")
            self.assertRegex(status.stderr, r"\AThe adapter is still sending the rest of an earlier task: "
                             r"discarding it up to its prompt\.\.\. \d+ bytes discarded\.\n"
                             + re.escape("Timeout synchronizing with device.\n" + STILL_SENDING_EARLIER) + r"\Z",
                             repr(status))
        self.assertEqual(sim.commands, ["ws 35 0x8"])

    @unittest.skipUnless(NATIVE, "the terminal's own settings are checked natively (see LineSettings)")
    def test_line_settings_restored_after_an_interrupt(self):
        with Sim("--disk", SAMPLE, *COPY_PACE) as sim:
            fd = os.open(sim.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            try:
                before = distinctive_settings(fd)
                result, _ = interrupted_run(["-w", os.path.join(self.dir, "x.d64")], sim,
                                            [(0.8, signal.SIGINT)])
                self.assertEqual(result.returncode, 1, repr(result))
                self.assertEqual(termios.tcgetattr(fd), before, repr(result))
            finally:
                os.close(fd)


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
                # The image a mend would read is refused once the port is open.
                ("mend_file_refused", ["-t", "1", "-m", "no-such-image.d64", sim.port],
                 "Unable to mend file no-such-image.d64"),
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
