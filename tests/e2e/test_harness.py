"""The harness's own rule for Wine runs that never reached the tool: which
runs count as a failed start of Wine, and that only those are run again."""

import contextlib
import io
import os
import shutil
import tempfile
import unittest
from unittest import mock

import harness
from harness import Sim, ToolResult, failed_start

BANNER = "Orvelan utilities, rel 1.9.1 - x\nCommunicate with an Orvelan device to perform common tasks\n\n"


class FailedStartRule(unittest.TestCase):
    def test_cases(self):
        quick = harness.WINE_START_WINDOW / 10
        cases = [
            # (what, returncode, stdout, stderr, elapsed, adapter reached, failed start)
            ("status 1, silent, at once", 1, b"", b"", quick, False, True),
            ("any failing status", 5, b"", b"", 0.0, False, True),
            ("the banner came", 1, BANNER.encode(), b"", quick, False, False),
            ("a word on stderr", 1, b"", b"wine: could not load\n", quick, False, False),
            ("success", 0, b"", b"", quick, False, False),
            ("ran for a while", 1, b"", b"", harness.WINE_START_WINDOW, False, False),
            ("the adapter got a command", 1, b"", b"", quick, True, False),
        ]
        for what, code, out, err, elapsed, reached, expected in cases:
            with self.subTest(what):
                result = ToolResult(["-i", "COM5"], code, out, err, elapsed)
                self.assertEqual(failed_start(result, reached), expected)


class WineRetry(unittest.TestCase):
    """run_tool and start_tool against a stand-in for Wine that fails the
    first `fails` starts silently, then prints the banner and exits 1."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvelan-harness-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.count = os.path.join(self.dir, "starts")
        self.touch_log = os.path.join(self.dir, "none")

    def fake_wine(self, fails):
        script = os.path.join(self.dir, "wine.sh")
        with open(script, "w") as f:
            f.write('echo x >> "%s"\n' % self.count)
            f.write('if [ "$(wc -l < "%s")" -le %d ]; then\n' % (self.count, fails))
            f.write('  echo "di 0x8" >> "%s"\n  exit 1\nfi\n' % self.touch_log)
            f.write("printf '%s'\nexit 1\n" % BANNER.replace("\n", "\\n"))
        return lambda args, tool=None: ["sh", script] + list(args)

    def starts(self):
        with open(self.count) as f:
            return len(f.readlines())

    @contextlib.contextmanager
    def wine(self, fails, target="wine"):
        # A generous window: the stand-in's starts must count as at once
        # even on a loaded machine.
        with mock.patch.object(harness, "TARGET", target), \
             mock.patch.object(harness, "WINE_START_WINDOW", 10.0), \
             mock.patch.object(harness, "tool_command", self.fake_wine(fails)), \
             contextlib.redirect_stderr(io.StringIO()) as log:
            yield log

    def test_failed_starts_are_run_again_and_logged(self):
        with self.wine(fails=2) as log:
            result = harness.run_tool(["-i"], "COM5")
        self.assertEqual((result.returncode, result.stdout, self.starts()), (1, BANNER, 3), repr(result))
        self.assertEqual(log.getvalue().count("starting it again"), 2, log.getvalue())

    def test_at_most_two_retries_then_the_failure_stands(self):
        with self.wine(fails=5) as log:
            result = harness.run_tool(["-i"], "COM5")
        self.assertEqual((result.returncode, result.stdout, self.starts()), (1, "", 3), repr(result))
        self.assertEqual(log.getvalue().count("starting it again"), 2, log.getvalue())

    def test_start_tool_retries_before_handing_the_run_over(self):
        with self.wine(fails=1) as log:
            result = harness.finish_tool(harness.start_tool(["-i"], "COM5"))
        self.assertEqual((result.returncode, result.stdout, self.starts()), (1, BANNER, 2), repr(result))
        self.assertIn("starting it again", log.getvalue())

    def test_native_runs_are_never_run_again(self):
        with self.wine(fails=1, target="native") as log:
            result = harness.run_tool(["-i"], "COM5")
        self.assertEqual((result.returncode, result.stdout, self.starts()), (1, "", 1), repr(result))
        self.assertEqual(log.getvalue(), "")

    def test_a_run_that_reached_the_adapter_is_never_run_again(self):
        with Sim() as sim:
            self.touch_log = sim.log_path
            with mock.patch.dict(harness._wine_ports, {99: sim}), self.wine(fails=1) as log:
                result = harness.run_tool(["-i"], "COM99")
        self.assertEqual((result.returncode, result.stdout, self.starts()), (1, "", 1), repr(result))
        self.assertEqual(log.getvalue(), "")


if __name__ == "__main__":
    unittest.main()
