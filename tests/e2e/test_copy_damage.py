"""The report after a damaged disk copy (-w): the sector map of the tracks
with losses, the files the losses hurt, guessed track ends, and copies that
stopped part-way; on the sample disk and on a disk written by cc1541, an
independent D64 writer. The stand-in adapter sends the sectors of a track in
a fixed interleave, so each fault strikes a known sector."""

import os
import re
import shutil
import subprocess
import unittest

import harness
import test_copy
from harness import Sim, run_tool
from test_copy import (SUCCESS, TABLE_NOTE, checkbyte_error, last_packet_of, missing_warning, sector_places,
                       sectors_on, spoiled_warning)

MAP_HEAD = ("          0         1         2\n"
            "          012345678901234567890\n")


def packet_of(track, sector):
    """The packet number that carries `sector` of `track` in a clean stream."""
    count = sectors_on(track)
    for k in range(count):
        if ((track * 7) % count + k * 11) % count == sector:
            return last_packet_of(track - 1) + k + 1
    raise ValueError((track, sector))


def sector_in_packet(number):
    """(track, sector) of packet `number` of a clean stream."""
    track = 1
    while number > last_packet_of(track):
        track += 1
    count = sectors_on(track)
    k = number - last_packet_of(track - 1) - 1
    return track, ((track * 7) % count + k * 11) % count


def sent_before(packets):
    """{track: set of sectors} of the first `packets` packets of a clean stream."""
    sent, number = {}, 0
    for track in range(1, 36):
        count = sectors_on(track)
        for k in range(count):
            number += 1
            if number > packets:
                return sent
            sent.setdefault(track, set()).add(((track * 7) % count + k * 11) % count)
    return sent


def row(track, marks, flags=""):
    """A map row: `marks` is {sector: mark}, every other sector '#'."""
    text = "".join(marks.get(s, "#") for s in range(sectors_on(track)))
    if flags:
        text = text.ljust(21) + "  " + flags
    return "track %2d  %s\n" % (track, text)


def guessed_warning(track):
    return ("WARNING: end of track %d guessed from its sector count; the tracks after it are "
            "placed by that guess\n" % track)


def file_line(name, kind, blocks, lost, why):
    """A pattern for one line of the damaged files."""
    return (r'  "%s" +%s +%d blocks?, %d missing or unreachable \(%s\)\n' %
            (re.escape(name), kind, blocks, lost, re.escape(why)))


def faults(*items):
    args = []
    for item in items:
        args += ["--ws-fault", item]
    return args


class DamageReport(test_copy.CopyCase):
    def assertReport(self, result, fixed, report_pattern, status=0):
        """Standard error is `fixed`, the stream's own messages exactly, then
        a report matching `report_pattern` as a whole."""
        self.assertEqual(result.returncode, status, repr(result))
        self.assertTrue(result.stderr.startswith(fixed), repr(result))
        self.assertRegex(result.stderr[len(fixed):], r"\A(?:%s)\Z" % report_pattern, repr(result))

    def test_lost_sector_of_a_file(self):
        # STARFIELD's chain runs 17/1, 17/11, 17/2, ...: its third block lost.
        packet = packet_of(17, 2)
        result, _, image = self.copy(sim_args=faults("bad-check:%d" % packet))
        self.assertRun(result, 0, stdout_pattern=SUCCESS)
        self.assertReport(result, checkbyte_error(packet) + missing_warning(1),
                          re.escape("Sector map of the tracks with losses (# stored, X missing):\n" + MAP_HEAD +
                                    row(17, {2: "X"}) + "Damaged files:\n") +
                          file_line("starfield", "prg", 60, 58, "17/2 missing") + re.escape(TABLE_NOTE))
        self.assertImageWithGaps(image, {17: 1})

    def test_only_free_blocks_lost(self):
        # Track 1 is empty on the sample disk.
        result, _, _ = self.copy(sim_args=faults("bad-check:3,10"))
        lost = {sector_in_packet(3)[1]: "X", sector_in_packet(10)[1]: "X"}
        self.assertReport(result, checkbyte_error(3) + checkbyte_error(10) + missing_warning(2),
                          re.escape("Sector map of the tracks with losses (# stored, X missing):\n" + MAP_HEAD +
                                    row(1, lost) +
                                    "No file is affected: the bad sectors are free blocks.\n" + TABLE_NOTE))

    def test_first_directory_sector_lost(self):
        # 18/1 never found by the drive; NOTES.TXT, listed in 18/4, is still
        # named when its own sector is lost too.
        result, _, _ = self.copy(sim_args=["--spoil", "18:1:lost", "--spoil", "35:0:lost"])
        self.assertReport(result, missing_warning(2),
                          re.escape("Sector map of the tracks with losses (# stored, X missing):\n" + MAP_HEAD +
                                    row(18, {1: "X"}) + row(35, {0: "X"}) +
                                    "Directory sector 18/1 is missing: the list of files may be incomplete.\n"
                                    "Damaged files:\n") +
                          file_line("notes.txt", "seq", 1, 1, "35/0 missing") + re.escape(TABLE_NOTE))

    def test_rejected_last_packet_of_a_track(self):
        # Track 17's last packet carries 17/3 of STARFIELD: its end is guessed.
        packet = last_packet_of(17)
        self.assertEqual(packet, packet_of(17, 3))
        result, _, image = self.copy(sim_args=faults("bad-check:%d" % packet))
        self.assertReport(result, checkbyte_error(packet) + guessed_warning(17) + missing_warning(1),
                          re.escape("Sector map of the tracks with losses (# stored, X missing):\n" + MAP_HEAD +
                                    row(17, {3: "X"}, "end guessed") + "Damaged files:\n") +
                          file_line("starfield", "prg", 60, 56, "17/3 missing") + re.escape(TABLE_NOTE))
        # The guess was right: every later sector at its place.
        self.assertImageWithGaps(image, {17: 1})

    def test_silent_on_track_20(self):
        packets = last_packet_of(19) + 7
        result, _, image = self.copy(sim_args=faults("silent:%d" % packets), tool_args=["-t", "1"])
        self.assertRun(result, 1, stdout="Dumping disk contents... timed out.\n")
        sent = sent_before(packets)[20]
        # Right after "timed out.": where the budget ran out, the adapter let
        # finish (a silent one never does); then the report.
        self.assertReport(
            result, (
                "The idle budget (-t 1) ran out on track 20: the drive was silent for that long in all. A disk "
                "the drive has to retry a lot needs more, such as -t 300.\n"
                "Letting the adapter finish sending, within the same idle budget again (-t 1; Ctrl-C to stop at "
                "once).\n"
                "The adapter may still have the rest of this task to send. Give it time to finish before the next "
                "run; if that run cannot synchronize, unplug the adapter and plug it in again (README: "
                "Troubleshooting).\n"),
            re.escape("Sector map of the tracks with losses (# stored, . not copied):\n" + MAP_HEAD +
                      row(20, {s: "." for s in range(19) if s not in sent}) +
                      "tracks 21-35 not copied\n"
                      "The copy stopped on track 20: the rest of the disk is not in the image.\n"
                      "Damaged files:\n") +
            file_line("highscores", "usr", 1, 1, "21/0 not copied") +
            file_line("splat file", r"\*prg", 2, 2, "22/0 not copied") +
            r'  "disk"tools +prg +1 block, 1 missing or unreachable \(23/0 not copied\)\n' +
            file_line(".red alert", "seq", 2, 2, "24/0 not copied") +
            file_line("notes.txt", "seq", 1, 1, "35/0 not copied"), status=1)
        self.assertPartialImage(image, 19, len(sent))

    def test_stopped_before_the_directory(self):
        result, _, _ = self.copy(sim_args=faults("hangup:100"), tool_args=["-t", "5"])
        self.assertRun(result, 1, stdout="Dumping disk contents... failed.\n")
        # The line that names the port that hung up comes last.
        self.assertRegex(result.stderr, r"\nThe copy stopped on track 5: the rest of the disk is not in the image\.\n"
                                        r"The directory \(track 18\) was not copied: the files cannot be named\.\n"
                                        r"Port .+ hung up: the adapter went away \(unplugged, reset or closed\)\.\n\Z")

    def test_spoiled_sector_of_a_file(self):
        # README's second block: read, transferred cleanly, but one byte is
        # not what the disk's checksum says.
        result, _, image = self.copy(sim_args=["--spoil", "19:10:checksum"])
        self.assertRun(result, 0, stdout_pattern=SUCCESS)
        self.assertReport(result, spoiled_warning(19, 10, "checksum mismatch"),
                          re.escape("Sector map of the tracks with losses (# stored, ? spoiled):\n" + MAP_HEAD +
                                    row(19, {10: "?"}) + "Damaged files:\n") +
                          r'  "readme" +seq +6 blocks, 1 spoiled\n' + re.escape(TABLE_NOTE))
        self.assertErrorTable(image, {(19, 10): 0x05})

    def test_spoiled_free_block(self):
        result, _, image = self.copy(sim_args=["--spoil", "1:0:wrong-sum"])
        self.assertReport(result, spoiled_warning(1, 0, "checksum mismatch"),
                          re.escape("Sector map of the tracks with losses (# stored, ? spoiled):\n" + MAP_HEAD +
                                    row(1, {0: "?"}) +
                                    "No file is affected: the bad sectors are free blocks.\n" + TABLE_NOTE))
        # The data were sound (only the recorded checksum was off): the
        # image holds them, and its table says the drive would refuse them.
        self.assertBytesEqual(self.source, image[:test_copy.IMAGE_SIZE], "sectors")
        self.assertErrorTable(image, {(1, 0): 0x05})

    def test_no_packet_no_report(self):
        result, _, _ = self.copy(sim_args=["--silent-at", "payload"], tool_args=["-t", "1"])
        self.assertRun(result, 1, stdout="Dumping disk contents... timed out.\n", stderr="")


def parse_allocation(text):
    """cc1541 -v's "File allocation": [(name, blocks, [(track, sector), ...])]
    from header lines  01/00  12 (0x00 0x01:0x00) "a.bin" => "first" (SL: 10)
    and the indented TT/SS lines that follow each."""
    files = []
    at = text.find("File allocation:")
    if at < 0:
        return files
    for line in text[at:].split("\n")[1:]:
        if not line:
            break
        header = re.search(r'=> "([^"]*)"', line)
        if header:
            files.append((header.group(1), int(line[6:10]), []))
        elif files:
            files[-1][2].extend((int(t), int(s)) for t, s in re.findall(r"(\d\d)/(\d\d)", line))
    return files


@unittest.skipUnless(shutil.which("cc1541") or os.environ.get("CI"), "cc1541 is not installed")
class DamageOnCc1541Disk(test_copy.CopyCase):
    def make_disk(self):
        """A disk written by cc1541 in the work folder: a 79-block PRG and a
        2-block SEQ file. Returns its allocation as cc1541 reports it."""
        folder = self.workdir
        with open(os.path.join(folder, "big.bin"), "wb") as f:
            f.write(bytes((i * 7 + 3) & 0xFF for i in range(20000)))
        with open(os.path.join(folder, "small.bin"), "wb") as f:
            f.write(b"hello" * 100)
        made = subprocess.run(["cc1541", "-v", "-n", "rescue", "-f", "the game", "-w", "big.bin",
                               "-f", "readme", "-T", "SEQ", "-w", "small.bin", "disk.d64"],
                              cwd=folder, capture_output=True, text=True, timeout=30)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        files = parse_allocation(made.stdout)
        self.assertEqual([(name, blocks) for name, blocks, _ in files], [("the game", 79), ("readme", 2)])
        self.assertEqual(len(files[0][2]), 79)
        return files

    def test_spoiled_sector_of_a_file_written_by_cc1541(self):
        # cc1541 records each data block's checksum itself; the stand-in
        # sends it as the disk holds it, so a sound block must pass and the
        # one changed under its old checksum must not.
        files = self.make_disk()
        track, sector = files[1][2][1]  # the second block of the SEQ file
        disk = os.path.join(self.workdir, "disk.d64")
        with open(disk, "rb") as f:
            source = f.read()
        with Sim("--disk", disk, "--spoil", "%d:%d:checksum" % (track, sector)) as sim:
            result = run_tool(["-w", "copy.d64"], sim.port, cwd=self.workdir)
        self.assertRun(result, 0, stdout_pattern=SUCCESS)
        fixed = spoiled_warning(track, sector, "checksum mismatch")
        self.assertTrue(result.stderr.startswith(fixed), repr(result))
        self.assertRegex(result.stderr[len(fixed):],
                         r'\nDamaged files:\n  "readme" +seq +2 blocks, 1 spoiled\n' + re.escape(TABLE_NOTE) + r"\Z")
        self.assertIn(row(track, {sector: "?"}), result.stderr)
        with open(os.path.join(self.workdir, "copy.d64"), "rb") as f:
            image = f.read()
        expected = bytearray(source)
        offset = next(o for t, s, o in sector_places() if (t, s) == (track, sector))
        expected[offset + 128] ^= 0xFF
        self.assertBytesEqual(bytes(expected), image[:test_copy.IMAGE_SIZE], "copy of the cc1541 disk")
        self.assertErrorTable(image, {(track, sector): 0x05})

    def test_lost_sector_of_a_file_written_by_cc1541(self):
        files = self.make_disk()
        folder = self.workdir
        track, sector = files[0][2][10]  # the eleventh block of the game
        packet = packet_of(track, sector)
        with Sim("--disk", os.path.join(folder, "disk.d64"), "--ws-fault", "bad-check:%d" % packet) as sim:
            result = run_tool(["-w", "copy.d64"], sim.port, cwd=folder)
        self.assertEqual(result.returncode, 0, repr(result))
        fixed = checkbyte_error(packet)
        if packet == last_packet_of(track):
            fixed += guessed_warning(track)
        self.assertTrue(result.stderr.startswith(fixed + missing_warning(1)), repr(result))
        report = result.stderr[len(fixed + missing_warning(1)):]
        self.assertIn(row(track, {sector: "X"}, "end guessed" if packet == last_packet_of(track) else ""),
                      report)
        self.assertRegex(report, r"\nDamaged files:\n" +
                         file_line("the game", "prg", 79, 69, "%d/%d missing" % (track, sector)) +
                         re.escape(TABLE_NOTE) + r"\Z")


if __name__ == "__main__":
    unittest.main()
