"""After a run that ended in the middle of the adapter's stream, the adapter
comes back by itself: a copy cut short by its idle budget lets the adapter
finish within the same budget again, and the next run's sync drains whatever
is left, however long, up to the prompt. Every failure says why on standard
error: a hang-up names the port for every task, and a standard output closed
by its reader fails the task cleanly instead of ending it by a signal. A mend
interrupted once keeps merging the sectors that still arrive."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import termios
import time
import unittest

import harness
from harness import E2ETestCase, Sim, finish_tool, run_tool, start_tool, tool_command
from test_copy import IMAGE_SIZE, SAMPLE
from test_copy_spoiled import offset_of
from test_early_end import READY, STATUS_OK, STILL_SENDING_EARLIER, STILL_SENDING_THIS, distinctive_settings

NATIVE = harness.TARGET == "native"

DRAINING = r"The adapter is still sending the rest of an earlier task: discarding it up to its prompt\.\.\. "


def letting_finish(seconds):
    return ("Letting the adapter finish sending, within the same idle budget again (-t %d; Ctrl-C to stop "
            "at once).\n" % seconds)


def hung_up(sim):
    return "Port %s hung up: the adapter went away (unplugged, reset or closed).\n" % sim.port


def discarded(stderr):
    """The byte count of the one drain line of `stderr`."""
    counts = re.findall(DRAINING + r"(\d+) bytes discarded\.\n", stderr)
    return int(counts[0]) if len(counts) == 1 else None


class Drain(E2ETestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvelan-recovery-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_timed_out_copy_then_the_next_run_finds_the_prompt(self):
        # At this pace the stream leaves most 1 ms polls empty: -t 1 runs out
        # within the first tracks, with most of the disk still to come.
        with Sim("--disk", SAMPLE, "--baud", "230400") as sim:
            copy = run_tool(["-t", "1", "-w", "to.d64"], sim.port, cwd=self.dir)
            self.assertRun(copy, 1, stdout="Dumping disk contents... timed out.\n")
            self.assertRegex(copy.stderr, r"\AThe idle budget \(-t 1\) ran out on track \d+: ", repr(copy))
            # The adapter is let finish within -t 1 again: too little for the
            # rest of this disk at this pace, and it says so.
            self.assertIn(letting_finish(1) + STILL_SENDING_THIS, copy.stderr, repr(copy))
            status = run_tool(["-t", "20", "-s"], sim.port)
            self.assertRun(status, 0, stdout_pattern=STATUS_OK)
            self.assertGreater(discarded(status.stderr) or 0, 10000, repr(status))
            self.assertEqual(sim.commands, ["ws 35 0x8", "de 0x8"])
            # Drained to its prompt: the run after it syncs at once.
            again = run_tool(["-s"], sim.port)
            self.assertRun(again, 0, stdout_pattern=STATUS_OK, stderr="")

    @unittest.skipUnless(NATIVE, "under Wine an empty poll lasts longer and varies: at 2000 baud -t 1 did not "
                                 "run out, at 1000 the budget again did not cover the rest")
    def test_timed_out_listing_lets_the_adapter_finish(self):
        # A pace at which -t 1 runs out in the middle of the listing and -t 1
        # again is enough for the rest.
        with Sim("--disk", SAMPLE, "--baud", "2000") as sim:
            listing = run_tool(["-t", "1", "-l"], sim.port)
            self.assertRun(listing, 1, stdout="Fetching directory listing... timed out.\n")
            self.assertEqual(listing.stderr, letting_finish(1) + READY, repr(listing))
            status = run_tool(["-s"], sim.port)
            self.assertRun(status, 0, stdout_pattern=STATUS_OK, stderr="")
            # The empty line asked the idle adapter for the prompt the next run syncs on.
            self.assertEqual(sim.commands, ['dd "$" 0x8', "", "de 0x8"])

    def test_stale_stream_drained_by_a_run_with_enough_budget(self):
        # 100 KB of an earlier task's stream at 23 KB/s: a budget of 1 s runs
        # out in the middle of it, and says so; the next run with a budget to
        # match drains the rest and goes on to its command.
        with Sim("--stale", "100000", "--baud", "230400") as sim:
            short = run_tool(["-t", "1", "-s"], sim.port)
            self.assertRun(short, 1, stdout="")
            first = discarded(short.stderr)
            self.assertIsNotNone(first, repr(short))
            self.assertLess(first, 100000, repr(short))
            self.assertTrue(short.stderr.endswith(
                " bytes discarded.\nTimeout synchronizing with device.\n" + STILL_SENDING_EARLIER), repr(short))
            enough = run_tool(["-t", "20", "-s"], sim.port)
            self.assertRun(enough, 0, stdout_pattern=STATUS_OK)
            second = discarded(enough.stderr)
            self.assertIsNotNone(second, repr(enough))
            # Every byte of the stream was read by one run or the other (the
            # greeting and its prompt count too).
            self.assertGreaterEqual(first + second, 100000, repr(enough))
            self.assertEqual(sim.commands, ["de 0x8"])

    def test_noise_longer_than_the_sync_buffer_then_the_prompt(self):
        for garbage in ["300", "4096"]:
            with self.subTest(garbage=garbage), Sim("--garbage", garbage, "--seed", "5", "--delay", "0") as sim:
                result = run_tool(["-t", "1", "-i"], sim.port)
                self.assertRun(result, 0, stdout_pattern=r"Initializing\.\.\. succeeded in \d+\.\d\d seconds\.\n")
                self.assertGreater(discarded(result.stderr) or 0, int(garbage), repr(result))
                self.assertEqual(sim.commands, ["di 0x8"])


class HangUp(E2ETestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvelan-hangup-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def make_bad_image(self):
        with open(SAMPLE, "rb") as f:
            image = bytearray(f.read())
        table = bytearray([0x01] * 683)
        table[offset_of(30, 3) // 256] = 0x02
        with open(os.path.join(self.dir, "bad.d64"), "wb") as f:
            f.write(bytes(image + table))

    def test_every_task_names_the_port_that_hung_up(self):
        self.make_bad_image()
        cases = [
            # name, simulator options, tool options, stdout starts with
            ("copy", ["--ws-fault", "hangup:100"], ["-w", "to.d64"], "Dumping disk contents... failed.\n"),
            ("mend", ["--ws-fault", "hangup:100"], ["-m", "bad.d64"], "Dumping disk contents... failed.\n"),
            ("listing", ["--hangup-at", "payload", "--after", "40"], ["-l"],
             "Fetching directory listing... failed.\n"),
            ("status", ["--hangup-at", "payload", "--after", "1"], ["-s"], "Fetching drive status... failed.\n"),
            ("status_at_the_reply", ["--hangup-at", "reply"], ["-s"], "Fetching drive status... failed.\n"),
            ("initialize_at_the_echo", ["--hangup-at", "echo"], ["-i"], "Initializing... failed.\n"),
            ("sync", ["--hangup-at", "start"], ["-v"], ""),
        ]
        for name, sim_args, args, stdout in cases:
            with self.subTest(task=name), Sim("--disk", SAMPLE, *sim_args) as sim:
                result = run_tool(["-t", "20"] + args, sim.port, cwd=self.dir)
                rest = self.assertRun(result, 1)
                self.assertTrue(rest.startswith(stdout), repr(result))
                # The reason comes last, after whatever report the task gives.
                self.assertTrue(result.stderr.endswith(hung_up(sim)), repr(result))
                self.assertLess(result.elapsed, 10.0, repr(result))


class ClosedOutput(E2ETestCase):
    def test_copy_into_a_pipe_closed_after_one_line(self):
        # `orvelan -w p.d64 PORT | head -1`: the reader has gone long before
        # the copy says it succeeded.
        workdir = tempfile.mkdtemp(prefix="orvelan-pipe-")
        self.addCleanup(shutil.rmtree, workdir, True)
        with Sim("--disk", SAMPLE, "--baud", "921600") as sim:
            # Natively the line settings the run found must be back after it.
            line = os.open(sim.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK) if NATIVE else None
            if line is not None:
                self.addCleanup(os.close, line)
                before = distinctive_settings(line)
            command = tool_command(["-w", "p.d64", sim.port])
            tool = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, cwd=workdir)
            first = tool.stdout.readline()
            tool.stdout.close()
            try:
                err = tool.communicate(timeout=harness.TOOL_TIMEOUT)[1]
            except subprocess.TimeoutExpired:
                tool.kill()
                raise
            err = harness.normalise_output(err).decode("utf-8", "replace")
            self.assertTrue(first.startswith(harness.BANNER_FIRST_PREFIX.encode()), first)
            # Not ended by SIGPIPE (-13 here, 141 in a shell): status 1 and why.
            self.assertEqual(tool.returncode, 1, err)
            self.assertRegex(err, r"Unable to write to standard output( \(.+\))?: the task ends as failed\.\n\Z")
            if line is not None:
                self.assertEqual(termios.tcgetattr(line), before)
            # The copy itself went to its end, and the adapter is ready.
            with open(os.path.join(workdir, "p.d64"), "rb") as f:
                self.assertEqual(len(f.read()), IMAGE_SIZE)
            status = run_tool(["-s"], sim.port)
            self.assertRun(status, 0, stdout_pattern=STATUS_OK, stderr="")


class InterruptedMend(E2ETestCase):
    def test_sectors_arriving_after_a_first_ctrl_c_are_merged(self):
        # Track 30 comes about 2 s into the stream at this pace; the Ctrl-C
        # falls within the first tracks. The adapter is let finish, and the
        # sound read of 30/3 that arrives meanwhile mends the image.
        workdir = tempfile.mkdtemp(prefix="orvelan-mend-interrupt-")
        self.addCleanup(shutil.rmtree, workdir, True)
        with open(SAMPLE, "rb") as f:
            source = f.read()
        offset = offset_of(30, 3)
        image = bytearray(source)
        image[offset:offset + 256] = bytes(256)
        table = bytearray([0x01] * 683)
        table[offset // 256] = 0x02
        with open(os.path.join(workdir, "disk.d64"), "wb") as f:
            f.write(bytes(image + table))
        with Sim("--disk", SAMPLE, "--baud", "921600") as sim:
            tool = start_tool(["-m", "disk.d64"], sim.port, cwd=workdir)
            sim.wait_for_commands(1, timeout=harness.TOOL_TIMEOUT)
            time.sleep(0.5)
            tool.send_signal(signal.SIGINT)
            result = finish_tool(tool)
            self.assertRun(result, 1, stdout=(
                "Dumping disk contents... interrupted.\nMended in this pass (1 sector): 30/3\n"
                "No bad sector remains: the error table was dropped, and disk.d64 is now a plain 174848-byte "
                "D64 image.\n"))
            self.assertEqual(result.stderr, (
                "Interrupted: letting the adapter finish sending; the sectors it still sends are merged "
                "(Ctrl-C again to stop at once).\n" + READY), repr(result))
            with open(os.path.join(workdir, "disk.d64"), "rb") as f:
                self.assertBytesEqual(source, f.read(), "mended image")
            status = run_tool(["-s"], sim.port)
            self.assertRun(status, 0, stdout_pattern=STATUS_OK, stderr="")
            self.assertEqual(sim.commands, ["ws 35 0x8", "", "de 0x8"])


if __name__ == "__main__":
    unittest.main()
