"""Mending an image (-m) against the stand-in adapter serving the sample
disk: each rule of the merge as the file shows it afterwards, another disk
refused, a pass that stops part-way, files refused before anything is sent,
a write that fails with the old image left whole, and a rescue in several
passes over weak sectors."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import E2ETestCase, Sim, run_tool, start_tool, finish_tool
from test_copy import IMAGE_SIZE, SAMPLE, sector_places
from test_copy_spoiled import offset_of, pass_fates, spoiled_sector

TABLE_SIZE = 683
TABLE_IMAGE_SIZE = IMAGE_SIZE + TABLE_SIZE
GOOD, NOT_FOUND, DATA_CHECKSUM = 0x01, 0x02, 0x05
PASS_OK = r"Dumping disk contents\.\.\. succeeded in \d+\.\d\d seconds\.\n\n"
DROPPED = "No bad sector remains: the error table was dropped, and disk.d64 is now a plain 174848-byte D64 image.\n"
NOTHING_TO_MEND = "disk.d64 has no error table, so no sector of it is known to be bad: nothing to mend.\n"
# What a bad sector holds in an image before the mend: zeros where the copy
# lost it, a changed byte where the disk spoiled it.
STALE = {NOT_FOUND: lambda sound: bytes(256),
         DATA_CHECKSUM: lambda sound: spoiled_sector("checksum", sound)}


def spoiled_warning(track, sector, what="checksum mismatch"):
    """What the stream says of a spoiled read, in a mend as in a copy."""
    return "WARNING: spoiled sector on track %d, sector %d: %s\n" % (track, sector, what)


def index_of(track, sector):
    return offset_of(track, sector) // 256


class MendCase(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        with open(SAMPLE, "rb") as f:
            cls.source = f.read()

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="orvelan-mend-")
        self.addCleanup(shutil.rmtree, self.workdir, True)
        self.path = os.path.join(self.workdir, "disk.d64")

    def sound(self, track, sector):
        offset = offset_of(track, sector)
        return self.source[offset:offset + 256]

    def write_image(self, bad, base=None):
        """The sample disk (or `base`) with an error table marking `bad`,
        {(track, sector): code}; each bad sector holds what its code leaves."""
        data = bytearray(base or self.source)
        table = bytearray([GOOD] * TABLE_SIZE)
        for (track, sector), code in bad.items():
            offset = offset_of(track, sector)
            data[offset:offset + 256] = STALE[code](self.sound(track, sector))
            table[index_of(track, sector)] = code
        image = bytes(data + table)
        with open(self.path, "wb") as f:
            f.write(image)
        return image

    def read_image(self):
        with open(self.path, "rb") as f:
            return f.read()

    def mend(self, sim_args=(), tool_args=(), disk=SAMPLE):
        with Sim("--disk", disk, *sim_args) as sim:
            result = run_tool(list(tool_args) + ["-m", "disk.d64"], sim.port, cwd=self.workdir)
        return result, sim

    def assertMended(self, image, sectors=None, table=None):
        """`image` is the sample disk except for `sectors`, {(track, sector):
        bytes}; with `table`, {(track, sector): code}, it carries an error
        table marking exactly those, else none."""
        sectors = sectors or {}
        self.assertEqual(len(image), TABLE_IMAGE_SIZE if table is not None else IMAGE_SIZE)
        for track, sector, offset in sector_places():
            expected = sectors.get((track, sector), self.source[offset:offset + 256])
            self.assertBytesEqual(expected, image[offset:offset + 256], "track %d sector %d" % (track, sector))
        if table is not None:
            expected = bytearray([GOOD] * TABLE_SIZE)
            for place, code in table.items():
                expected[index_of(*place)] = code
            self.assertBytesEqual(bytes(expected), image[IMAGE_SIZE:], "error table")

    def assertNoLeftovers(self):
        self.assertEqual(sorted(os.listdir(self.workdir)), ["disk.d64"])


class MergeRules(MendCase):
    def test_bad_sectors_mended_by_a_sound_pass(self):
        # A sector the copy lost and one the disk spoiled, both read soundly
        # now: the image becomes the plain disk, as a clean copy makes it.
        self.write_image({(19, 10): NOT_FOUND, (1, 0): DATA_CHECKSUM})
        result, sim = self.mend(tool_args=["-d", "9"])
        self.assertRun(result, 0, stdout_pattern=PASS_OK + re.escape(
            "Mended in this pass (2 sectors): 1/0 19/10\n" + DROPPED), stderr="")
        self.assertEqual(sim.commands, ["ws 35 0x9"])
        self.assertBytesEqual(self.source, self.read_image(), "mended image")
        self.assertNoLeftovers()

    def test_sound_sector_kept_when_this_pass_spoils_it(self):
        # 19:10 is sound in the image and arrives spoiled now; 1:0 is mended.
        self.write_image({(1, 0): NOT_FOUND})
        result, _ = self.mend(sim_args=["--spoil", "19:10:checksum"])
        self.assertRun(result, 0, stdout_pattern=PASS_OK + re.escape(
            "Mended in this pass (1 sector): 1/0\n" + DROPPED), stderr=spoiled_warning(19, 10))
        self.assertBytesEqual(self.source, self.read_image(), "mended image")

    def test_missing_sector_that_arrives_spoiled(self):
        self.write_image({(19, 10): NOT_FOUND})
        result, _ = self.mend(sim_args=["--spoil", "19:10:checksum"])
        rest = self.assertRun(result, 0, stdout_pattern=PASS_OK + r"Filled with a spoiled read [\s\S]*",
                              stderr=spoiled_warning(19, 10))
        report = re.sub(r"\A" + PASS_OK, "", rest)
        self.assertTrue(report.startswith("Filled with a spoiled read (1 sector): 19/10\nStill bad: 1 sector.\n"),
                        report)
        self.assertIn("track 19  ##########?########\n", report)
        self.assertRegex(report, r'\n  "readme" +seq +\d+ blocks?, .*1 spoiled')
        self.assertTrue(report.endswith("The error table stays in disk.d64 and marks the 1 bad sector; "
                                        "another pass may mend it.\n"), report)
        spoiled = spoiled_sector("checksum", self.sound(19, 10))
        self.assertMended(self.read_image(), {(19, 10): spoiled}, {(19, 10): DATA_CHECKSUM})

    def test_spoiled_sector_kept_when_spoiled_again(self):
        # The image's spoiled data stand against another spoiled read, and
        # with nothing gained the file is not rewritten at all.
        before = self.write_image({(19, 10): DATA_CHECKSUM, (1, 0): NOT_FOUND})
        os.utime(self.path, (1000000000, 1000000000))
        result, _ = self.mend(sim_args=["--spoil", "19:10:data-code", "--spoil", "1:0:lost"])
        rest = self.assertRun(result, 0, stderr=spoiled_warning(19, 10, "invalid GCR code, checksum mismatch"))
        self.assertIn("Nothing mended in this pass.\nStill bad: 2 sectors.\n", rest)
        self.assertBytesEqual(before, self.read_image(), "image")
        self.assertEqual(os.stat(self.path).st_mtime, 1000000000)

    def test_sector_lost_again_stays_marked(self):
        before = self.write_image({(19, 10): NOT_FOUND, (1, 0): NOT_FOUND})
        result, _ = self.mend(sim_args=["--spoil", "19:10:lost"])
        rest = self.assertRun(result, 0, stdout_pattern=PASS_OK + r"Mended in this pass \(1 sector\): 1/0\n[\s\S]*",
                              stderr="")
        self.assertIn("Still bad: 1 sector.\n", rest)
        self.assertIn("track 19  ##########X########\n", rest)
        self.assertIn("(19/10 missing)", rest)
        self.assertMended(self.read_image(), {(19, 10): bytes(256)}, {(19, 10): NOT_FOUND})
        self.assertNotEqual(before, self.read_image())

    def test_another_disk_is_refused(self):
        # The disk in the drive differs in one sector the image holds as
        # sound (the directory's first block): nothing is merged, not even
        # the sector this pass could have mended.
        other = bytearray(self.source)
        other[offset_of(18, 1) + 5] ^= 0x20
        other_path = os.path.join(self.workdir, "other.d64")
        with open(other_path, "wb") as f:
            f.write(bytes(other))
        before = self.write_image({(1, 0): NOT_FOUND})
        result, _ = self.mend(disk=other_path)
        self.assertRun(result, 1, stdout_pattern=PASS_OK, stderr=(
            "ERROR: track 18 sector 1 was read soundly, but with other data than disk.d64 holds for it.\n"
            "The drive holds another disk, or the disk has changed since the copy: disk.d64 is left as it was.\n"))
        self.assertBytesEqual(before, self.read_image(), "image")
        os.unlink(other_path)
        self.assertNoLeftovers()


class PartialPass(MendCase):
    def test_time_out_after_the_bad_sector_arrived(self):
        # 100 packets reach track 5; 1:5 is mended, 30:3 never comes.
        self.write_image({(1, 5): NOT_FOUND, (30, 3): DATA_CHECKSUM})
        result, _ = self.mend(sim_args=["--ws-fault", "silent:100"], tool_args=["-t", "1"])
        # The pass reads the copy's stream: its time-out says the same as the copy's.
        rest = self.assertRun(result, 1, stderr=(
            "The idle budget (-t 1) ran out on track 5: the drive was silent for that long in all. A disk "
            "the drive has to retry a lot needs more, such as -t 300.\n"
            "Letting the adapter finish sending, within the same idle budget again (-t 1; Ctrl-C to stop at "
            "once).\n"
            "The adapter may still have the rest of this task to send. Give it time to finish before the next "
            "run; if that run cannot synchronize, unplug the adapter and plug it in again (README: "
            "Troubleshooting).\n"))
        self.assertTrue(rest.startswith("Dumping disk contents... timed out.\n"
                                        "Mended in this pass (1 sector): 1/5\nStill bad: 1 sector.\n"), rest)
        self.assertTrue(rest.endswith("marks the 1 bad sector; another pass may mend it.\n"), rest)
        self.assertMended(self.read_image(), {(30, 3): STALE[DATA_CHECKSUM](self.sound(30, 3))},
                          {(30, 3): DATA_CHECKSUM})
        self.assertNoLeftovers()

    def test_hang_up_with_every_bad_sector_mended(self):
        self.write_image({(2, 7): NOT_FOUND})
        result, sim = self.mend(sim_args=["--ws-fault", "hangup:60"])
        self.assertRun(result, 1, stdout=("Dumping disk contents... failed.\n"
                                          "Mended in this pass (1 sector): 2/7\n" + DROPPED),
                       stderr="Port %s hung up: the adapter went away (unplugged, reset or closed).\n" % sim.port)
        self.assertBytesEqual(self.source, self.read_image(), "mended image")


class FilesRefused(MendCase):
    def assertRefused(self, result, sim, stderr):
        self.assertRun(result, 1, stdout="", stderr=stderr)
        self.assertEqual(sim.commands, [])

    def test_image_without_a_table(self):
        with open(self.path, "wb") as f:
            f.write(self.source)
        result, sim = self.mend()
        self.assertRun(result, 0, stdout=NOTHING_TO_MEND, stderr="")
        self.assertEqual(sim.commands, [])
        self.assertBytesEqual(self.source, self.read_image())

    def test_table_without_bad_sectors(self):
        self.write_image({})
        result, sim = self.mend()
        self.assertRun(result, 0, stdout="The error table of disk.d64 marks no sector bad: nothing to mend.\n",
                       stderr="")
        self.assertEqual(sim.commands, [])

    def test_missing_file_and_wrong_sizes(self):
        forty = "A 40-track D64 image holds 196608 bytes, or 197376 with its error table.\n"
        cases = [
            (None, "Unable to mend file disk.d64: there is no such file.\n"),
            (b"", "Unable to mend file disk.d64: it holds 0 bytes, but a D64 image holds 174848, or 175531 "
                  "with its error table.\n" + forty),
            (b"\0" * (IMAGE_SIZE - 256), "Unable to mend file disk.d64: it holds 174592 bytes, but a D64 image "
                                         "holds 174848, or 175531 with its error table.\n" + forty),
            (b"\0" * (TABLE_IMAGE_SIZE + 1), "Unable to mend file disk.d64: it holds 175532 bytes, but a D64 "
                                             "image holds 174848, or 175531 with its error table.\n" + forty),
            (b"\0" * (196608 + 768 + 1), "Unable to mend file disk.d64: it holds 197377 bytes, but a D64 "
                                         "image holds 174848, or 175531 with its error table.\n" + forty),
        ]
        for contents, stderr in cases:
            with self.subTest(size=None if contents is None else len(contents)):
                if contents is not None:
                    with open(self.path, "wb") as f:
                        f.write(contents)
                result, sim = self.mend()
                self.assertRefused(result, sim, stderr)
                if contents is not None:
                    self.assertEqual(self.read_image(), contents)
                    os.unlink(self.path)
                self.assertEqual(os.listdir(self.workdir), [])

    def test_port_checked_before_the_file(self):
        result = run_tool(["-m", "disk.d64"], "/dev/orvelan-no-such-port" if harness.TARGET != "wine" else "COM99",
                          cwd=self.workdir)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith("Unable to open port "), repr(result))
        self.assertNotIn("disk.d64", result.stderr)


@unittest.skipIf(harness.TARGET == "wine", "Wine runs only as its prefix's owner, here root, who may write anywhere")
class ReadOnly(MendCase):
    """A file or folder the tool may not write. Root may write anywhere, so
    the tool runs as an unprivileged user, natively only: Wine runs as its
    prefix's owner (root here)."""

    def run_mend(self, sim, folder_mode=0o755):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the tool as another user")
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            self.skipTest("no setpriv to run the tool as an unprivileged user")
        nobody = 65534
        os.chmod(sim.path, 0o666)
        os.chmod(self.workdir, folder_mode)
        try:
            run = subprocess.run([setpriv, "--reuid=%d" % nobody, "--regid=%d" % nobody, "--clear-groups",
                                  harness.TOOL, "-m", "disk.d64", sim.path], cwd=self.workdir,
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=harness.TOOL_TIMEOUT)
        finally:
            os.chmod(self.workdir, 0o755)
        return harness.ToolResult([], run.returncode, run.stdout, run.stderr, 0)

    def test_read_only_file(self):
        before = self.write_image({(1, 0): NOT_FOUND})
        os.chmod(self.path, 0o444)
        with Sim("--disk", SAMPLE) as sim:
            result = self.run_mend(sim)
        self.assertRun(result, 1, stdout="", stderr=(
            "Unable to mend file disk.d64: it cannot be written.\n"
            "Permission denied. The file is read-only: make it writable, or name another file.\n"))
        self.assertEqual(sim.commands, [])
        self.assertBytesEqual(before, self.read_image())

    def test_read_only_folder(self):
        before = self.write_image({(1, 0): NOT_FOUND})
        os.chmod(self.path, 0o666)
        with Sim("--disk", SAMPLE) as sim:
            result = self.run_mend(sim, folder_mode=0o555)
        self.assertRun(result, 1, stdout="", stderr=(
            "Unable to mend file disk.d64: no new file can be made beside it.\n"
            "Permission denied. No new file can be made in its folder: make the folder writable, or name a file "
            "in another one.\n"))
        self.assertEqual(sim.commands, [])
        self.assertBytesEqual(before, self.read_image())


class FailedWrite(MendCase):
    """The new image cannot be written after the whole pass was read: the
    old image stands, byte for byte, and no new file is left beside it."""

    FAILED = ("ERROR: could not save the mended image; disk.d64 is left as it was.\n"
              "File too large. The disk is full: free some space on it, or name a file on another one.\n")

    @unittest.skipIf(harness.TARGET == "wine", "a file size limit would bind Wine itself")
    def test_file_system_full(self):
        for limit in (0, 4096, IMAGE_SIZE - 1):
            with self.subTest(limit=limit):
                before = self.write_image({(19, 10): NOT_FOUND, (30, 3): NOT_FOUND})

                with Sim("--disk", SAMPLE) as sim:
                    result = run_tool(["-m", "disk.d64"], sim.port, cwd=self.workdir, file_size_limit=limit)
                self.assertRun(result, 1, stdout_pattern=PASS_OK, stderr=self.FAILED)
                self.assertEqual(sim.commands, ["ws 35 0x8"])
                self.assertBytesEqual(before, self.read_image())
                self.assertNoLeftovers()

class Rescue(MendCase):
    def test_passes_over_weak_sectors_until_nothing_is_bad(self):
        # Ten weak sectors the first pass got wrong; each further pass (the
        # simulator draws their fates afresh) mends some, until none is left.
        weak = [(17, 11), (19, 10), (18, 1), (7, 13), (1, 0), (25, 4), (30, 3), (35, 16), (12, 12), (20, 5)]
        self.write_image({place: NOT_FOUND if i % 2 else DATA_CHECKSUM for i, place in enumerate(weak)})
        args = ["--seed", "11"]
        for place in weak:
            args += ["--weak", "%d:%d" % place]
        with Sim("--disk", SAMPLE, "--pass", "2", *args) as sim:
            for attempt in range(1, 9):
                result = run_tool(["-m", "disk.d64"], sim.port, cwd=self.workdir)
                self.assertEqual(result.returncode, 0, repr(result))
                image = self.read_image()
                if len(image) == IMAGE_SIZE:
                    break
                self.assertEqual(len(image), TABLE_IMAGE_SIZE)
        fates = pass_fates(sim)
        self.assertEqual(len(fates), attempt)
        self.assertGreater(attempt, 1, "the seed gives a rescue in more than one pass")
        self.assertTrue(result.stdout.endswith(DROPPED), repr(result))
        self.assertBytesEqual(self.source, image, "rescued image")
        self.assertNoLeftovers()

    def test_copy_then_passes_as_the_readme_shows(self):
        # The copy writes the error table; two passes mend the rest.
        args = ["--disk", SAMPLE, "--weak", "17:11", "--weak", "19:10", "--weak", "18:1",
                "--weak-random", "5", "--seed", "63"]
        with Sim(*args) as sim:
            copy = run_tool(["-w", "disk.d64"], sim.port, cwd=self.workdir)
            self.assertEqual(copy.returncode, 0, repr(copy))
            self.assertEqual(len(self.read_image()), TABLE_IMAGE_SIZE)
            first = run_tool(["-m", "disk.d64"], sim.port, cwd=self.workdir)
            second = run_tool(["-m", "disk.d64"], sim.port, cwd=self.workdir)
        self.assertRun(first, 0, stdout_pattern=PASS_OK + re.escape(
            "Mended in this pass (3 sectors): 4/12 17/11 24/16\n"
            "Filled with a spoiled read (2 sectors): 7/2 19/10\n"
            "Still bad: 2 sectors.\n"
            "Sector map of the tracks with losses (# stored, ? spoiled):\n"
            "          0         1         2\n"
            "          012345678901234567890\n"
            "track  7  ##?##################\n"
            "track 19  ##########?########\n"
            "Damaged files:\n"
            '  "readme"           seq     6 blocks, 1 spoiled\n'
            "1 bad sector is a free block.\n"
            "The error table stays in disk.d64 and marks the 2 bad sectors; another pass may mend them.\n"),
            stderr=spoiled_warning(7, 2, "invalid GCR code, checksum mismatch") + spoiled_warning(19, 10))
        self.assertRun(second, 0, stdout_pattern=PASS_OK + re.escape(
            "Mended in this pass (2 sectors): 7/2 19/10\n" + DROPPED), stderr=spoiled_warning(24, 16))
        self.assertBytesEqual(self.source, self.read_image(), "rescued image")
        self.assertNoLeftovers()


if __name__ == "__main__":
    unittest.main()
