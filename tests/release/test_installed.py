"""The programs as a package installs them, run against each other: the help
screen, a status query and a whole-disk copy compared with the source image.
ORVELAN_BIN and ORVELAN_SIM name the unpacked programs; ORVELAN_TARGET=wine
runs a Windows orvelan.exe under Wine (see tests/e2e/harness.py)."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import harness  # noqa: E402
from harness import E2ETestCase, Sim, run_tool  # noqa: E402

SAMPLE = os.path.join(harness.SOURCE, "samples", "sample.d64")
SUCCESS = r"succeeded in \d+\.\d\d seconds\.\n\n"


class InstalledPrograms(E2ETestCase):
    def test_help_screen(self):
        result = run_tool([])
        self.assertEqual(result.returncode, 1, result)
        problem, rest = harness.split_banner(result.stdout)
        self.assertIsNone(problem, result)
        self.assertEqual(rest, "")
        self.assertIn("\nUsage:\n", result.stderr)
        self.assertIn('   -w: "<filename>": Warpcopy DOS disk contents to a 35-track D64 file\n',
                      result.stderr)

    def test_status(self):
        with Sim("--status", "73,CBM DOS V2.6 1541,00,00") as sim:
            result = run_tool(["-d", "9", "-s"], sim.port)
        self.assertRun(result, 0, stdout_pattern=r"Fetching drive status\.\.\. " + SUCCESS
                       + r"73,CBM DOS V2\.6 1541,00,00\n", stderr="")
        self.assertEqual(sim.commands, ["de 0x9"])

    def test_disk_copy(self):
        # A plain name, and one in two scripts in a folder named in three
        # (the Windows program's manifest makes that work).
        for prefix, name in [("orvelan-installed-", "copy.d64"),
                             ("orvelan-installed-папка-φάκελος-文件夹-", "дискета ü.d64")]:
            with self.subTest(name=name):
                workdir = tempfile.mkdtemp(prefix=prefix)
                self.addCleanup(shutil.rmtree, workdir, True)
                with Sim("--disk", SAMPLE) as sim:
                    result = run_tool(["-w", name], sim.port, cwd=workdir)
                self.assertRun(result, 0, stdout_pattern=r"Dumping disk contents\.\.\. " + SUCCESS, stderr="")
                self.assertEqual(os.listdir(os.fsencode(workdir)), [name.encode("utf-8")])
                with open(SAMPLE, "rb") as f:
                    expected = f.read()
                with open(os.path.join(workdir, name), "rb") as f:
                    self.assertBytesEqual(expected, f.read(), "%s and samples/sample.d64" % name)


if __name__ == "__main__":
    unittest.main()
