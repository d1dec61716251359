"""Disks of 40 tracks (-n 40) against the stand-in adapter, on disks written
by cc1541 with each of the two layouts of the BAM entries for tracks 36-40
(its -4 keeps them at offset 0xC0 of 18/0, its -5 at 0xAC): a clean copy is
cc1541's image byte for byte, a sector lost on track 38 is named with its
file, a disk of 35 tracks read as 40 keeps its 35-track image, a damaged
40-track image is mended with 40-track passes, and a track count the tool
does not know is refused before anything is sent."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import E2ETestCase, Sim, run_tool
from test_copy import SAMPLE, SUCCESS, missing_warning, sectors_on
from test_copy_damage import parse_allocation

FORTY_IMAGE_SIZE = 196608
FORTY_TABLE_IMAGE_SIZE = FORTY_IMAGE_SIZE + 768
LAYOUTS = (("-4", "0xC0"), ("-5", "0xAC"))
TABLE_NOTE_40 = ("An error table was added to the image (197376 bytes in all): one byte per sector, "
                 "0x01 sound, 0x02 missing, 0x05 spoiled.\n")
ONLY_35_TRACKS = ("Tracks 36-40 hold no sectors: the drive gave up on each of them at once. The disk has 35 "
                  "tracks, and the image holds those 35.\n")
PASS_OK = r"Dumping disk contents\.\.\. succeeded in \d+\.\d\d seconds\.\n\n"


def index_of(track, sector):
    return sum(sectors_on(t) for t in range(1, track)) + sector


def retries_warning(track):
    return "WARNING: Sector retries exhausted for track %d\n" % track


@unittest.skipUnless(shutil.which("cc1541") or os.environ.get("CI"), "cc1541 is not installed")
class FortyTracks(E2ETestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="orvelan-forty-")
        self.addCleanup(shutil.rmtree, self.workdir, True)

    def make_disk(self, layout):
        """A 40-track disk by cc1541 in the work folder, disk40.d64: a 20-block
        PRG low on the disk and a 12-block one that starts on track 38.
        Returns its bytes and cc1541's allocation of the second file."""
        with open(os.path.join(self.workdir, "low.bin"), "wb") as f:
            f.write(bytes((i * 5 + 1) & 0xFF for i in range(5000)))
        with open(os.path.join(self.workdir, "high.bin"), "wb") as f:
            f.write(bytes((i * 11 + 7) & 0xFF for i in range(3000)))
        made = subprocess.run(["cc1541", "-v", layout, "-n", "forty", "-f", "low", "-w", "low.bin",
                               "-r", "38", "-f", "on38", "-w", "high.bin", "disk40.d64"],
                              cwd=self.workdir, capture_output=True, text=True, timeout=30)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        files = dict((name, (blocks, sectors)) for name, blocks, sectors in parse_allocation(made.stdout))
        blocks, sectors = files["on38"]
        self.assertEqual((blocks, sectors[0][0]), (12, 38), made.stdout)
        with open(os.path.join(self.workdir, "disk40.d64"), "rb") as f:
            disk = f.read()
        self.assertEqual(len(disk), FORTY_IMAGE_SIZE)
        return disk, sectors

    def read(self, name):
        with open(os.path.join(self.workdir, name), "rb") as f:
            return f.read()

    def test_clean_copy_is_cc1541s_image(self):
        for layout, _ in LAYOUTS:
            with self.subTest(layout=layout):
                disk, _ = self.make_disk(layout)
                with Sim("--disk", os.path.join(self.workdir, "disk40.d64")) as sim:
                    result = run_tool(["-n", "40", "-w", "copy.d64"], sim.port, cwd=self.workdir)
                self.assertRun(result, 0, stdout_pattern=SUCCESS, stderr="")
                self.assertEqual(sim.commands, ["ws 40 0x8"])
                self.assertBytesEqual(disk, self.read("copy.d64"), "copy of the 40-track disk")

    def test_lost_sector_on_track_38_names_its_file(self):
        for layout, offset in LAYOUTS:
            with self.subTest(layout=layout, bam_at=offset):
                disk, sectors = self.make_disk(layout)
                track, sector = sectors[1]  # the file's second block, still on track 38
                self.assertEqual(track, 38)
                with Sim("--disk", os.path.join(self.workdir, "disk40.d64"),
                         "--spoil", "%d:%d:lost" % (track, sector)) as sim:
                    result = run_tool(["-n", "40", "-w", "copy.d64"], sim.port, cwd=self.workdir)
                self.assertEqual(result.returncode, 0, repr(result))
                self.assertTrue(result.stderr.startswith(missing_warning(1)), repr(result))
                report = result.stderr[len(missing_warning(1)):]
                marks = "".join("X" if s == sector else "#" for s in range(17))
                self.assertIn("track 38  %s\n" % marks, report)
                # The chain breaks at its second block: the other eleven are
                # out of reach.
                self.assertRegex(report, r'\nDamaged files:\n  "on38" +prg +12 blocks, 11 missing or unreachable '
                                         r'\(38/%d missing\)\n' % sector)
                self.assertNotIn("does not show where it keeps those tracks", report)
                self.assertTrue(report.endswith(TABLE_NOTE_40), report)
                image = self.read("copy.d64")
                self.assertEqual(len(image), FORTY_TABLE_IMAGE_SIZE)
                at = index_of(track, sector) * 256
                expected = disk[:at] + bytes(256) + disk[at + 256:]
                self.assertBytesEqual(expected, image[:FORTY_IMAGE_SIZE], "image")
                table = bytearray([0x01] * 768)
                table[index_of(track, sector)] = 0x02
                self.assertBytesEqual(bytes(table), image[FORTY_IMAGE_SIZE:], "error table")

    def test_disk_of_35_tracks_read_as_40(self):
        with open(SAMPLE, "rb") as f:
            sample = f.read()
        with Sim("--disk", SAMPLE) as sim:
            result = run_tool(["-n", "40", "-w", "copy.d64"], sim.port, cwd=self.workdir)
        self.assertRun(result, 0, stdout_pattern=SUCCESS,
                       stderr="".join(retries_warning(t) for t in range(36, 41)) + ONLY_35_TRACKS)
        self.assertEqual(sim.commands, ["ws 40 0x8"])
        self.assertBytesEqual(sample, self.read("copy.d64"), "35-track image")

    def test_mend_of_a_damaged_40_track_image(self):
        disk, sectors = self.make_disk("-4")
        lost = [sectors[1], sectors[-1], (40, 16)]  # two of the file's blocks and a free one
        data = bytearray(disk)
        table = bytearray([0x01] * 768)
        for track, sector in lost:
            at = index_of(track, sector)
            data[at * 256:at * 256 + 256] = bytes(256)
            table[at] = 0x02
        with open(os.path.join(self.workdir, "disk.d64"), "wb") as f:
            f.write(bytes(data + table))
        with Sim("--disk", os.path.join(self.workdir, "disk40.d64"), "--spoil", "40:16:lost") as sim:
            result = run_tool(["-m", "disk.d64"], sim.port, cwd=self.workdir)
        places = " ".join("%d/%d" % place for place in sorted(lost[:2]))
        rest = self.assertRun(result, 0, stdout_pattern=PASS_OK + r"[\s\S]*", stderr="")
        self.assertEqual(sim.commands, ["ws 40 0x8"])
        self.assertIn("Mended in this pass (2 sectors): %s\nStill bad: 1 sector.\n" % places, rest)
        self.assertIn("track 40  ################X\n", rest)
        self.assertIn("No file is affected: the bad sectors are free blocks.\n", rest)
        image = self.read("disk.d64")
        self.assertEqual(len(image), FORTY_TABLE_IMAGE_SIZE)
        at = index_of(40, 16)
        self.assertBytesEqual(disk[:at * 256], image[:at * 256], "mended sectors")
        expected_table = bytearray([0x01] * 768)
        expected_table[at] = 0x02
        self.assertBytesEqual(bytes(expected_table), image[FORTY_IMAGE_SIZE:], "error table")

        # The last bad sector read soundly: the plain 40-track image.
        with Sim("--disk", os.path.join(self.workdir, "disk40.d64")) as sim:
            result = run_tool(["-m", "disk.d64"], sim.port, cwd=self.workdir)
        self.assertRun(result, 0, stdout_pattern=PASS_OK + re.escape(
            "Mended in this pass (1 sector): 40/16\nNo bad sector remains: the error table was dropped, and "
            "disk.d64 is now a plain 196608-byte D64 image.\n"), stderr="")
        self.assertBytesEqual(disk, self.read("disk.d64"), "mended image")

    def test_track_counts_other_than_35_and_40_are_refused(self):
        for value in ("36", "0", "41", "forty"):
            with self.subTest(value=value):
                with Sim("--disk", SAMPLE) as sim:
                    result = run_tool(["-n", value, "-w", "copy.d64"], sim.port, cwd=self.workdir)
                self.assertRun(result, 1, stdout="", stderr="Valid track counts: 35 or 40.\n")
                self.assertEqual(sim.commands, [])
                self.assertEqual(os.listdir(self.workdir), [])


if __name__ == "__main__":
    unittest.main()
