"""The disk copy (-w) against the stand-in adapter serving the sample disk:
a clean copy byte for byte, every fault of the stream with its messages in
order and the image left behind, an image file that cannot be written, and
the live progress display on a terminal."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from harness import E2ETestCase, Sim, run_tool, tool_command

SAMPLE = os.path.join(harness.SOURCE, "samples", "sample.d64")
IMAGE_SIZE = 174848
TABLE_IMAGE_SIZE = IMAGE_SIZE + 683  # with the error table after the sectors
PACKET = 324
SUCCESS = r"Dumping disk contents\.\.\. succeeded in \d+\.\d\d seconds\.\n\n"


def sectors_on(track):
    return 21 if track <= 17 else 19 if track <= 24 else 18 if track <= 30 else 17


def sector_places():
    """(track, sector, offset) of every sector of the image, in image order."""
    places, offset = [], 0
    for track in range(1, 36):
        for sector in range(sectors_on(track)):
            places.append((track, sector, offset))
            offset += 256
    return places


def last_packet_of(track):
    """Packet number of a track's last packet in a clean stream."""
    return sum(sectors_on(t) for t in range(1, track + 1))


def missing_warning(count):
    return "WARNING: %d sectors missing from image\n" % count


def checkbyte_error(packet):
    return "ERROR: transmission checkbyte does not match expected for packet %d-th!\n" % packet


def guessed_warning(track):
    return ("WARNING: end of track %d guessed from its sector count; the tracks after it are "
            "placed by that guess\n" % track)


# The note after a failed write, before the report.
REFUSED_NOTE = "The image file refused data: sectors shown as stored may be missing from it.\n"
# The last line of the report of a finished copy that lost or spoiled a sector.
TABLE_NOTE = ("An error table was added to the image (175531 bytes in all): one byte per sector, "
              "0x01 sound, 0x02 missing, 0x05 spoiled.\n")

MAP_ROW = re.compile(r"^track +(\d+)  ([#X?.]+)", re.M)


def spoiled_warning(track, sector, what):
    return "WARNING: spoiled sector on track %d, sector %d: %s\n" % (track, sector, what)


def read_again(track, sector):
    return "Track %d sector %d read again, sound: it replaces the spoiled read.\n" % (track, sector)


def host_path(path):
    """An absolute file name as the tool under test takes it."""
    if harness.TARGET == "wine":
        return "Z:" + path.replace("/", "\\")
    return path


class CopyCase(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        with open(SAMPLE, "rb") as f:
            cls.source = f.read()
        assert len(cls.source) == IMAGE_SIZE

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="orvelan-copy-")
        self.addCleanup(shutil.rmtree, self.workdir, True)

    def copy(self, sim_args=(), tool_args=()):
        """Runs -w copy.d64 against a simulator serving the sample disk;
        returns the tool's result, the simulator and the file's bytes."""
        with Sim("--disk", SAMPLE, *sim_args) as sim:
            result = run_tool(list(tool_args) + ["-w", "copy.d64"], sim.port, cwd=self.workdir)
        path = os.path.join(self.workdir, "copy.d64")
        with open(path, "rb") as f:
            image = f.read()
        return result, sim, image

    def assertFixedThenReport(self, result, fixed, lost=None, stopped=None, spoiled=None):
        """Standard error is `fixed`, the stream's own messages exactly, then
        the damage report: none when nothing was lost or spoiled; else a
        sector map whose rows show `lost` and `spoiled` ({track: count of X
        or ?}) and, for a copy that stopped, the track it stopped on; a
        finished one ends with the note of its error table."""
        self.assertTrue(result.stderr.startswith(fixed), repr(result))
        report = result.stderr[len(fixed):]
        if not lost and not spoiled and stopped is None:
            self.assertEqual(report, "", repr(result))
            return report
        self.assertTrue(report.startswith("Sector map of the tracks with losses (# stored"), repr(result))
        for mark, wanted in (("X", lost), ("?", spoiled)):
            if wanted is not None:
                shown = {int(t): marks.count(mark) for t, marks in MAP_ROW.findall(report) if mark in marks}
                self.assertEqual(shown, wanted, repr(result))
        if stopped is not None:
            self.assertIn("The copy stopped on track %d: the rest of the disk is not in the image.\n" % stopped,
                          report, repr(result))
            self.assertNotIn("error table", report, repr(result))
        else:
            self.assertTrue(report.endswith(TABLE_NOTE), repr(result))
        return report

    def assertErrorTable(self, image, codes):
        """With `codes` ({(track, sector): code}), the image ends with the
        error table: that code for each listed sector, 0x01 for every other.
        Without, it is the plain 174848 bytes."""
        if not codes:
            self.assertEqual(len(image), IMAGE_SIZE)
            return
        self.assertEqual(len(image), TABLE_IMAGE_SIZE)
        expected = bytes(codes.get((track, sector), 0x01) for track, sector, _ in sector_places())
        self.assertBytesEqual(expected, image[IMAGE_SIZE:], "error table")

    def assertImageWithGaps(self, image, gaps):
        """`image` is the sample disk except for whole sectors that read as
        zeros, `gaps` of them on each listed track: nothing misplaced,
        nothing else missing; the error table names exactly those."""
        found, missing = {}, {}
        for track, sector, offset in sector_places():
            got = image[offset:offset + 256]
            if got == self.source[offset:offset + 256]:
                continue
            if got != bytes(256):
                self.fail("track %d sector %d holds other data\n%s" % (
                    track, sector, harness.bytes_diff(self.source[offset:offset + 256], got)))
            found[track] = found.get(track, 0) + 1
            missing[(track, sector)] = 0x02
        self.assertEqual(found, gaps)
        self.assertErrorTable(image, missing)

    def assertPartialImage(self, image, full_tracks, sectors_of_next):
        """What a copy that stopped leaves: the first `full_tracks` tracks
        whole, `sectors_of_next` sectors of the next one, and nothing after
        the highest sector stored."""
        places = sector_places()
        stored_next = 0
        for track, sector, offset in places:
            got = image[offset:offset + 256]
            if track <= full_tracks:
                self.assertBytesEqual(self.source[offset:offset + 256], got,
                                      "track %d sector %d" % (track, sector))
            elif track == full_tracks + 1:
                if got == self.source[offset:offset + 256]:
                    stored_next += 1
                else:
                    self.assertIn(got, (b"", bytes(256)), "track %d sector %d" % (track, sector))
            else:
                self.assertEqual(got, b"", "nothing stored beyond track %d" % (full_tracks + 1))
        self.assertEqual(stored_next, sectors_of_next)
        self.assertEqual(len(image) % 256, 0)


class CleanCopy(CopyCase):
    def test_sample_disk_copied_byte_for_byte(self):
        result, sim, image = self.copy()
        self.assertRun(result, 0, stdout_pattern=SUCCESS, stderr="")
        self.assertEqual(sim.commands, ["ws 35 0x8"])
        self.assertBytesEqual(self.source, image, "copy of the sample disk")

    def test_drive_number_goes_out_in_hex(self):
        for drive, line in (("9", "ws 35 0x9"), ("11", "ws 35 0xb")):
            with self.subTest(drive=drive):
                result, sim, image = self.copy(tool_args=["-d", drive])
                self.assertRun(result, 0, stdout_pattern=SUCCESS, stderr="")
                self.assertEqual(sim.commands, [line])
                self.assertBytesEqual(self.source, image)

    def test_existing_file_is_overwritten(self):
        with open(os.path.join(self.workdir, "copy.d64"), "wb") as f:
            f.write(b"\xAA" * (IMAGE_SIZE + 5000))
        result, _, image = self.copy()
        self.assertRun(result, 0, stdout_pattern=SUCCESS, stderr="")
        self.assertBytesEqual(self.source, image)

    def test_paced_stream_at_a_real_line_rate(self):
        # 921600 baud: the whole stream takes about 2.4 s of line time.
        result, _, image = self.copy(sim_args=["--baud", "921600"])
        self.assertRun(result, 0, stdout_pattern=SUCCESS, stderr="")
        self.assertBytesEqual(self.source, image)


class StreamFaults(CopyCase):
    CASES = [
        # name, --ws-fault switches, stderr, zeroed sectors per track
        ("third packet rejected", ["bad-check:3"],
         checkbyte_error(3) + missing_warning(1), {1: 1}),
        ("last packet of track 1 rejected", ["bad-check:%d" % last_packet_of(1)],
         checkbyte_error(21) + guessed_warning(1) + missing_warning(1), {1: 1}),
        ("last packets of tracks 17 and 18 rejected",
         ["bad-check:%d,%d" % (last_packet_of(17), last_packet_of(18))],
         checkbyte_error(357) + guessed_warning(17) + checkbyte_error(376) + guessed_warning(18) +
         missing_warning(2), {17: 1, 18: 1}),
        ("last packet of the disk rejected", ["bad-check:683"],
         checkbyte_error(683) + guessed_warning(35) + missing_warning(1), {35: 1}),
        ("retries exhausted on track 7", ["retries:7"],
         "WARNING: Sector retries exhausted for track 7\n" + missing_warning(11), {7: 11}),
        ("retries exhausted on track 35", ["retries:35"],
         "WARNING: Sector retries exhausted for track 35\n" + missing_warning(9), {35: 9}),
        ("invalid sector code", ["bad-code:5"],
         "ERROR: illegal GCR value for sector\n"
         "ERROR: illegal value for sector on current track\n" + missing_warning(1), {1: 1}),
        ("sector out of range", ["out-of-range:400"],
         "ERROR: illegal value for sector on current track\n" + missing_warning(1), {20: 1}),
        ("duplicate sector", ["duplicate:50"], "", {}),
        ("duplicate of a last packet", ["duplicate:%d" % last_packet_of(12)], "", {}),
        ("rejected last packet after a duplicate",
         ["duplicate:30", "bad-check:%d" % (last_packet_of(2) + 1)],
         checkbyte_error(43) + guessed_warning(2) + missing_warning(1), {2: 1}),
        ("several faults in one stream",
         ["bad-check:%d" % last_packet_of(17), "duplicate:390", "retries:30", "bad-code:600"],
         # The duplicate adds a packet on track 19; track 30 sends 9 of its 18
         # sectors and the retries packet, so packet 600 falls on track 31.
         checkbyte_error(357) + guessed_warning(17) + "WARNING: Sector retries exhausted for track 30\n"
         "ERROR: illegal GCR value for sector\n"
         "ERROR: illegal value for sector on current track\n" + missing_warning(11),
         {17: 1, 30: 9, 31: 1}),
    ]

    def test_messages_in_order_and_image(self):
        for name, faults, stderr, gaps in self.CASES:
            with self.subTest(name):
                args = []
                for fault in faults:
                    args += ["--ws-fault", fault]
                result, _, image = self.copy(sim_args=args)
                self.assertRun(result, 0, stdout_pattern=SUCCESS)
                self.assertFixedThenReport(result, stderr, gaps)
                self.assertImageWithGaps(image, gaps)

    def test_silence_in_the_middle_of_track_15(self):
        # 300 packets: tracks 1-14 (294 sectors) and 6 sectors of track 15.
        result, _, image = self.copy(sim_args=["--ws-fault", "silent:300"], tool_args=["-t", "1"])
        self.assertRun(result, 1, stdout="Dumping disk contents... timed out.\n")
        # Right after "timed out.": where the budget ran out, the adapter let
        # finish (a silent one never does); then the report.
        self.assertFixedThenReport(result, (
                "The idle budget (-t 1) ran out on track 15: the drive was silent for that long in all. A disk "
                "the drive has to retry a lot needs more, such as -t 300.\n"
                "Letting the adapter finish sending, within the same idle budget again (-t 1; Ctrl-C to stop at "
                "once).\n"
                "The adapter may still have the rest of this task to send. Give it time to finish before the next "
                "run; if that run cannot synchronize, unplug the adapter and plug it in again (README: "
                "Troubleshooting).\n"), stopped=15)
        self.assertPartialImage(image, 14, 6)

    def test_hang_up_in_the_middle_of_track_5(self):
        # 100 packets: tracks 1-4 (84 sectors) and 16 sectors of track 5. The
        # budget is short so a hang-up the link misses shows as "timed out."
        # rather than as a run the harness has to kill.
        result, _, image = self.copy(sim_args=["--ws-fault", "hangup:100"], tool_args=["-t", "5"])
        self.assertRun(result, 1, stdout="Dumping disk contents... failed.\n")
        self.assertFixedThenReport(result, "", stopped=5)
        self.assertPartialImage(image, 4, 16)

    def test_adapter_never_prompts(self):
        result, sim, image = self.copy(sim_args=["--no-prompt"], tool_args=["-t", "1"])
        self.assertRun(result, 1, stdout="", stderr="Timeout synchronizing with device.\n")
        self.assertEqual(sim.commands, [])
        self.assertEqual(image, b"")


class SaveFailures(CopyCase):
    # The disk is read whole into memory; writing the image out is what fails.
    @unittest.skipIf(harness.TARGET == "wine", "a file size limit would bind Wine itself")
    def test_file_system_full(self):
        # A file size limit stands in for a small file system that fills up:
        # the copy must not end in success with a short image.
        for limit in (4096, 100000, IMAGE_SIZE - 1):
            with self.subTest(limit=limit):
                with Sim("--disk", SAMPLE) as sim:
                    result = run_tool(["-w", "copy.d64"], sim.port, cwd=self.workdir, file_size_limit=limit)
                self.assertRun(result, 1, stdout="Dumping disk contents... failed.\n", stderr=(
                    "ERROR: could not save to file\n"
                    "File too large. The disk is full: free some space on it, or name a file on another one.\n" +
                    REFUSED_NOTE))
                self.assertLessEqual(os.path.getsize(os.path.join(self.workdir, "copy.d64")), limit)
                self.assertEqual(os.listdir(self.workdir), ["copy.d64"])
                os.unlink(os.path.join(self.workdir, "copy.d64"))


def run_on_terminal(args, cwd):
    """Runs the tool with a pseudo-terminal as its standard output and error;
    returns its exit status and all it wrote there."""
    import pty
    master, slave = pty.openpty()
    process = subprocess.Popen(tool_command(args), cwd=cwd, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
    os.close(slave)
    data = b""
    deadline = time.monotonic() + harness.TOOL_TIMEOUT
    while time.monotonic() < deadline:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break  # the tool ended and closed the terminal
        if not chunk:
            break
        data += chunk
    process.wait(5)
    os.close(master)
    return process.returncode, data


def play_terminal(data):
    """The screen a terminal shows after `data` (the pty turns each LF into
    CR LF): CR to the line start, LF down a line, BS one left, other
    characters overwrite. Trailing blanks of each line dropped."""
    lines, row, col = [[]], 0, 0
    for ch in data.decode("utf-8", "replace"):
        if ch == "\r":
            col = 0
        elif ch == "\n":
            row += 1
            if row == len(lines):
                lines.append([])
        elif ch == "\b":
            col = max(0, col - 1)
        else:
            line = lines[row]
            while len(line) < col:
                line.append(" ")
            if col < len(line):
                line[col] = ch
            else:
                line.append(ch)
            col += 1
    return "\n".join("".join(line).rstrip() for line in lines)


@unittest.skipIf(harness.TARGET == "wine", "the Windows console is not a Unix terminal")
class ProgressOnTerminal(CopyCase):
    def test_display_shown_then_erased(self):
        with Sim("--disk", SAMPLE, "--baud", "4000000") as sim:
            returncode, data = run_on_terminal(["-w", "copy.d64", sim.port], self.workdir)
        self.assertEqual(returncode, 0, data)
        self.assertIn(b"track 35/35 [", data, "the display showed the last track")
        screen = play_terminal(data)
        self.assertRegex(screen, r"\A" + harness.BANNER_FIRST_PREFIX.replace(".", r"\.") + r".*\n.*\n\n" +
                         r"Dumping disk contents\.\.\. succeeded in \d+\.\d\d seconds\.\n\n\Z")
        with open(os.path.join(self.workdir, "copy.d64"), "rb") as f:
            self.assertBytesEqual(self.source, f.read())


if __name__ == "__main__":
    unittest.main()
