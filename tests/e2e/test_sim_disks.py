"""The stand-in adapter's disks of 35 and 40 tracks. Its "ws" stream is read
straight off its port and decoded here, packet by packet, against the image
it serves: 40-track images in both sizes, a 35-track disk asked for 40 tracks
(the drive gives up at once on each track it does not have), stream and disk
faults on tracks 36-40, and images of no known size. Files on tracks 36-40
are fetched and listed through the tool."""

import os
import select
import shutil
import subprocess
import tempfile
import termios
import time
import tty
import unittest

import harness
from harness import E2ETestCase, Sim, run_tool

PROMPT = b"\r\n> "
PACKET = 324
SECTOR = 256
D64_35 = 683 * SECTOR
D64_40 = 768 * SECTOR
READ_TIMEOUT = 10.0

# Recorded 5-bit code -> nybble.
GCR_NYBBLES = {code: nybble for nybble, code in enumerate(
    [0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17, 0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15])}


def sectors_on(track):
    return 21 if track <= 17 else 19 if track <= 24 else 18 if track <= 30 else 17


def offset_of(track, sector):
    return (sum(sectors_on(t) for t in range(1, track)) + sector) * SECTOR


def recorded(wire):
    """A byte as the drive read it: the transfer inverts every bit and
    exchanges bits 0/3 and 4/7."""
    b = ~wire & 0xFF
    swapped = b & 0x66
    for low, high in ((0, 3), (4, 7)):
        swapped |= ((b >> low) & 1) << high | ((b >> high) & 1) << low
    return swapped


def decode(packet):
    """One packet as a dict: check (the check byte fits, in either form on a
    last packet), gave_up (status bits all set), last, sector, data (None
    when a code is no GCR code) and sum_ok."""
    check = 0
    for b in packet[:PACKET - 1]:
        check ^= b
    stream = bytes(recorded(b) for b in packet[:PACKET - 1])
    bits = "".join(format(b, "08b") for b in stream[:322])
    codes = [int(bits[2 + 5 * i:7 + 5 * i], 2) for i in range(514)]
    status, last = int(bits[2572:2575], 2), bits[2575] == "1"
    out = {"check": packet[-1] == check or (last and packet[-1] == check ^ 0x08),
           "gave_up": status == 7, "last": last, "data": None, "sum_ok": False}
    sector_code = stream[322]
    out["sector"] = GCR_NYBBLES.get(sector_code & 0x1F, -1) | (0x10 if sector_code & 0x20 else 0)
    if all(c in GCR_NYBBLES for c in codes):
        values = bytes(GCR_NYBBLES[codes[2 * i]] << 4 | GCR_NYBBLES[codes[2 * i + 1]] for i in range(257))
        out["data"] = values[:SECTOR]
        total = 0
        for b in out["data"]:
            total ^= b
        out["sum_ok"] = total == values[SECTOR]
    return out


class Port:
    """The simulator's port, spoken to as the adapter's host does."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        # TCSANOW: the greeting already waits on the port and must stay.
        tty.setraw(self.fd, termios.TCSANOW)
        self.pending = b""

    def close(self):
        os.close(self.fd)

    def _more(self, deadline, wanted):
        ready, _, _ = select.select([self.fd], [], [], max(deadline - time.monotonic(), 0))
        if not ready:
            raise AssertionError("waited for %s; came: %r" % (wanted, self.pending[-64:]))
        self.pending += os.read(self.fd, 65536)

    def _take(self, count):
        taken, self.pending = self.pending[:count], self.pending[count:]
        return taken

    def read(self, count):
        deadline = time.monotonic() + READ_TIMEOUT
        while len(self.pending) < count:
            self._more(deadline, "%d bytes" % count)
        return self._take(count)

    def read_past(self, mark):
        deadline = time.monotonic() + READ_TIMEOUT
        while mark not in self.pending:
            self._more(deadline, repr(mark))
        return self._take(self.pending.index(mark) + len(mark))

    def command(self, line):
        """Sends a line and reads its echo."""
        os.write(self.fd, line.encode() + b"\r")
        echo = self.read(len(line) + 2)
        assert echo == line.encode() + b"\r\n", echo

    def quiet(self, seconds=0.3):
        """Nothing more than what already came, for a while."""
        ready, _, _ = select.select([self.fd], [], [], seconds)
        return not self.pending and not ready


def read_tracks(port, count):
    """The packets of `count` tracks, decoded: a list of (track number
    counted from 0, packet), each track ending at its last-sector mark."""
    tracks = []
    for _ in range(count):
        packets = []
        while not packets or not packets[-1]["last"]:
            packets.append(decode(port.read(PACKET)))
        tracks.append(packets)
    return tracks


@unittest.skipUnless(shutil.which("cc1541") or os.environ.get("CI"), "cc1541 is not installed")
@unittest.skipIf(harness.TARGET == "wine", "the simulator's own stream; the Windows program plays no part")
class Stream(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="orvelan-sim-disks-")
        cls.image40 = make_forty_track_disk(cls.dir)
        cls.path40 = os.path.join(cls.dir, "disk40.d64")
        cls.path40_errors = os.path.join(cls.dir, "disk40-errors.d64")
        with open(cls.path40_errors, "wb") as f:
            f.write(cls.image40 + b"\x01" * 768)
        # The same disk cut to its first 35 tracks: the files on 1-35 stay.
        cls.image35 = cls.image40[:D64_35]
        cls.path35 = os.path.join(cls.dir, "disk35.d64")
        with open(cls.path35, "wb") as f:
            f.write(cls.image35)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def stream(self, sim_args, line):
        """Sends `line` to a simulator started with `sim_args`; returns the
        port, ready for the packets, and the simulator."""
        sim = Sim("--delay", "0", *sim_args)
        sim.start()
        self.addCleanup(sim.stop)
        port = Port(sim.path)
        self.addCleanup(port.close)
        port.read_past(PROMPT)
        port.command(line)
        return port, sim

    def assertTrackOfImage(self, image, track, packets, missing=(), bad_sum=()):
        """Every sector of the track once but `missing`, each the image's
        bytes, checksums right but in `bad_sum`, and the mark on the last
        packet alone."""
        where = "track %d" % track
        self.assertTrue(all(p["check"] and not p["gave_up"] for p in packets), where)
        self.assertEqual([p["last"] for p in packets], [False] * (len(packets) - 1) + [True], where)
        sectors = [p["sector"] for p in packets]
        self.assertEqual(sorted(sectors), [s for s in range(sectors_on(track)) if s not in missing], where)
        for p in packets:
            at = offset_of(track, p["sector"])
            self.assertEqual(p["data"], image[at:at + SECTOR], "%s sector %d" % (where, p["sector"]))
            self.assertEqual(p["sum_ok"], p["sector"] not in bad_sum, "%s sector %d" % (where, p["sector"]))

    def assertGaveUp(self, track, packets):
        self.assertEqual(len(packets), 1, "track %d: %d packets" % (track, len(packets)))
        self.assertTrue(packets[0]["check"] and packets[0]["gave_up"] and packets[0]["last"], "track %d" % track)

    def test_tracks_served_and_tracks_the_disk_does_not_have(self):
        blank = bytes(D64_35)
        cases = [
            # (what, sim args, line, image, first track, tracks with sectors, tracks given up)
            ("40 tracks of a 40-track image", ["--disk", self.path40], "ws 40 0x8", self.image40, 1, 40, 0),
            ("the same with its error bytes", ["--disk", self.path40_errors], "ws 40 0x8", self.image40, 1, 40, 0),
            ("35 tracks of a 40-track image", ["--disk", self.path40], "ws 35 0x8", self.image40, 1, 35, 0),
            ("the tracks 36-40 alone", ["--disk", self.path40], "ws 5 36 0x9", self.image40, 36, 5, 0),
            ("40 tracks of a 35-track image", ["--disk", self.path35], "ws 40 0x8", self.image35, 1, 35, 5),
            # A spoiled sector on a track the disk lacks changes nothing there.
            ("40 tracks of no disk", ["--spoil", "37:1:lost"], "ws 4 34 0x8", blank, 34, 2, 2),
        ]
        for what, sim_args, line, image, first, served, given_up in cases:
            with self.subTest(what):
                port, sim = self.stream(sim_args, line)
                tracks = read_tracks(port, served + given_up)
                for n, packets in enumerate(tracks[:served]):
                    self.assertTrackOfImage(image, first + n, packets)
                for n, packets in enumerate(tracks[served:]):
                    self.assertGaveUp(first + served + n, packets)
                self.assertEqual(port.read(len(PROMPT)), PROMPT)
                self.assertTrue(port.quiet(), "bytes after the prompt")

    def test_faults_on_tracks_36_to_40(self):
        port, sim = self.stream(["--disk", self.path40, "--ws-fault", "retries:38", "--spoil", "39:3:lost",
                                 "--spoil", "40:16:wrong-sum", "--weak", "37:5", "--weak-chance", "100",
                                 "--weak-lose", "100", "--seed", "7"], "ws 5 36 0x8")
        # Track 38 gives up after half its sectors: its last packet is the
        # retries-exhausted one, so it reads as one track here.
        t36, t37, t38, t39, t40 = read_tracks(port, 5)
        self.assertEqual(port.read(len(PROMPT)), PROMPT)
        self.assertTrackOfImage(self.image40, 36, t36)
        self.assertTrackOfImage(self.image40, 37, t37, missing=[5])
        self.assertEqual(len(t38), 17 // 2 + 1)
        self.assertTrue(t38[-1]["gave_up"] and not any(p["gave_up"] or p["last"] for p in t38[:-1]))
        self.assertTrackOfImage(self.image40, 39, t39, missing=[3])
        self.assertTrackOfImage(self.image40, 40, t40, bad_sum=[16])
        self.assertIn("orvelan-sim: ws pass 1: weak sectors 37:5 lost\n", sim.stderr)

    def test_tracks_past_40_are_refused(self):
        for line in ("ws 41 0x8", "ws 2 40 0x8"):
            with self.subTest(line):
                port, sim = self.stream(["--disk", self.path40], line)
                self.assertEqual(port.read(2 + len(PROMPT)), b"KO" + PROMPT)

    def test_an_image_of_no_known_size_is_refused(self):
        for size in (D64_40 - 1, D64_40 + 1, D64_40 + 768 + 1, D64_35 + 683 - 1):
            with self.subTest(size):
                path = os.path.join(self.dir, "odd-%d.d64" % size)
                with open(path, "wb") as f:
                    f.write(bytes(size))
                port, sim = self.stream(["--disk", path], "ws 35 0x8")
                self.assertEqual(port.read(2 + len(PROMPT)), b"KO" + PROMPT)
                self.assertIn("orvelan-sim: %s is no 35- or 40-track D64 image (%d bytes)\n" % (path, size),
                              sim.stderr)


def program(size, seed):
    return b"\x01\x08" + bytes((i * seed + i // 7) & 0xFF for i in range(size - 2))


FIRST = program(600, 3)
ON38 = program(3000, 5)  # 12 blocks


def make_forty_track_disk(folder):
    """A 40-track disk written by cc1541 with the BAM of tracks 36-40 at
    0xC0: "first" on the usual tracks, "on38" on track 38 and after."""
    for name, data in (("first.bin", FIRST), ("on38.bin", ON38)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    made = subprocess.run(["cc1541", "-4", "-n", "forty", "-f", "first", "-w", "first.bin",
                           "-r", "38", "-f", "on38", "-w", "on38.bin", "disk40.d64"],
                          cwd=folder, capture_output=True, text=True, timeout=30)
    assert made.returncode == 0, made.stdout + made.stderr
    with open(os.path.join(folder, "disk40.d64"), "rb") as f:
        image = f.read()
    assert len(image) == D64_40
    return image


@unittest.skipUnless(shutil.which("cc1541") or os.environ.get("CI"), "cc1541 is not installed")
class FilesPastTrack35(E2ETestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvelan-sim-disks-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.image = make_forty_track_disk(self.dir)
        self.workdir = os.path.join(self.dir, "work")
        os.mkdir(self.workdir)

    def test_file_on_track_38_is_read_along_its_chain(self):
        # The chain really does run on track 38: its first block is there.
        entry = offset_of(18, 1) + 32
        self.assertEqual((self.image[entry + 5:entry + 9], self.image[entry + 3]), (b"ON38", 38))
        with Sim("--disk", os.path.join(self.dir, "disk40.d64")) as sim:
            result = run_tool(["-g", "on38"], sim.port, cwd=self.workdir)
        self.assertRun(result, 0, stderr="")
        with open(os.path.join(self.workdir, "on38.prg"), "rb") as f:
            self.assertBytesEqual(ON38, f.read(), "on38.prg")

    def test_blocks_free_counts_tracks_1_to_35(self):
        # cc1541 counts 734 free with tracks 36-40; the drive's DOS does not
        # look there: 664 less the 3 blocks of "first".
        with Sim("--disk", os.path.join(self.dir, "disk40.d64")) as sim:
            result = run_tool(["-l"], sim.port, cwd=self.workdir)
        rest = self.assertRun(result, 0, stderr="")
        self.assertRegex(rest, r'\n12 +"on38" +prg')
        self.assertRegex(rest, r"\n661 blocks free\.")


if __name__ == "__main__":
    unittest.main()
