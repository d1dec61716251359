"""A drive that gives up on a track ends it with a retries-exhausted packet;
when that packet arrives garbled, its check byte fails and the track's end is
lost on the way. On a nearly full disk written by cc1541 (an independent D64
writer, every sector holding other data) the copy must find where the track
ended from the packets after it: every other sector at its true place, the
unsent rest of the track missing, status 0 and no time-out. A directory sector
of garbage must not turn the report into pages of made-up files."""

import os
import re
import shutil
import subprocess
import unittest

import test_copy
from harness import Sim, run_tool
from test_copy import (SUCCESS, TABLE_IMAGE_SIZE, checkbyte_error, last_packet_of, missing_warning, sector_places,
                       sectors_on)

FILES = 26
FILE_BLOCKS = 25


def sim_sent(track, count):
    """The sectors the stand-in adapter sends first on `track`, in its
    interleave: the ones a track it gives up on still delivers."""
    n = sectors_on(track)
    return {((track * 7) % n + k * 11) % n for k in range(count)}


def ended_warning(track, packet):
    return ("WARNING: track %d ended at rejected packet %d, where the drive most likely gave up on it: its "
            "sectors not received are missing, and the packets after it belong to track %d\n" %
            (track, packet, track + 1))


@unittest.skipUnless(shutil.which("cc1541") or os.environ.get("CI"), "cc1541 is not installed")
class LostTrackEnd(test_copy.CopyCase):
    def make_full_disk(self):
        """A disk of 26 files of 25 blocks, 650 of its 664 blocks, each
        block's data its own; returns the image's bytes."""
        args = ["cc1541", "-n", "full disk"]
        for f in range(FILES):
            name = "file%02d.bin" % f
            with open(os.path.join(self.workdir, name), "wb") as out:
                out.write(bytes((i * 13 + f * 101 + (i >> 8) * 7) & 0xFF for i in range(FILE_BLOCKS * 254)))
            args += ["-f", "file %02d" % f, "-w", name]
        made = subprocess.run(args + ["disk.d64"], cwd=self.workdir, capture_output=True, text=True, timeout=60)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        with open(os.path.join(self.workdir, "disk.d64"), "rb") as f:
            return f.read()

    def copy_disk(self, disk, *sim_args):
        path = os.path.join(self.workdir, "disk.d64")
        with open(path, "wb") as f:
            f.write(disk)
        with Sim("--disk", path, *sim_args) as sim:
            result = run_tool(["-w", "copy.d64"], sim.port, cwd=self.workdir)
        with open(os.path.join(self.workdir, "copy.d64"), "rb") as f:
            return result, f.read()

    def assertOnlyTrackMissing(self, source, image, track, kept):
        """`image` is `source` with the sectors of `track` not in `kept`
        zeroed, followed by the error table that marks exactly those."""
        self.assertEqual(len(image), TABLE_IMAGE_SIZE)
        expected, table = bytearray(source), bytearray()
        for t, s, offset in sector_places():
            gone = t == track and s not in kept
            if gone:
                expected[offset:offset + 256] = bytes(256)
            table.append(0x02 if gone else 0x01)
        self.assertBytesEqual(bytes(expected) + bytes(table), image, "image")

    def test_garbled_retries_packet_never_shifts_the_disk(self):
        source = self.make_full_disk()
        for track in (7, 17, 24):
            with self.subTest(track=track):
                sent = sectors_on(track) // 2
                packet = last_packet_of(track - 1) + sent + 1
                result, image = self.copy_disk(source, "--ws-fault", "retries-garbled:%d" % track)
                self.assertRun(result, 0, stdout_pattern=SUCCESS)
                missing = sectors_on(track) - sent
                fixed = checkbyte_error(packet) + ended_warning(track, packet) + missing_warning(missing)
                self.assertTrue(result.stderr.startswith(fixed), repr(result))
                self.assertNotIn("uncertain", result.stderr)
                self.assertNotIn("timed out", result.stdout + result.stderr)
                row = re.search(r"^track +%d  ([#X]+)$" % track, result.stderr, re.M)
                self.assertIsNotNone(row, repr(result))
                self.assertEqual(row.group(1).count("X"), missing)
                self.assertOnlyTrackMissing(source, image, track, sim_sent(track, sent))

    def test_directory_sector_of_garbage_keeps_the_report_short(self):
        source = bytearray(self.make_full_disk())
        # The directory's second sector (18/4 on a disk cc1541 writes) turned
        # to garbage, its link kept so that the chain still reaches 18/7.
        offset = dict(((t, s), o) for t, s, o in sector_places())[(18, 4)]
        source[offset + 2:offset + 256] = bytes((i * 151 + 77) & 0xFF for i in range(254))
        result, _ = self.copy_disk(bytes(source), "--ws-fault", "retries-garbled:7")
        self.assertRun(result, 0, stdout_pattern=SUCCESS)
        self.assertRegex(result.stderr, r"\nDirectory sector 18/4 holds \d entr(y|ies) that describes? no file: "
                                        r"the sector is probably spoiled or misplaced\.\n")
        self.assertLess(result.stderr.count("\n"), 30, repr(result))


if __name__ == "__main__":
    unittest.main()
