"""The disk copy (-w) of a disk that spoils or loses sectors itself, while
every packet's transfer stays clean: the stand-in adapter's --spoil sectors
and its weak sectors, drawn afresh on each pass. The copy succeeds; every
spoiled sector is named as it arrives and marked in the report, the image
holds exactly what each kind of damage leaves, and its error table says
which sectors are spoiled and which missing."""

import re
import subprocess
import unittest

import harness
import test_copy
from harness import Sim, run_tool
from test_copy import (IMAGE_SIZE, SAMPLE, SUCCESS, TABLE_NOTE, missing_warning, read_again, sector_places,
                       sectors_on, spoiled_warning)

# Where a fixed --spoil strikes the data.
SPOILED_BYTE = 128
PASS_LINE = re.compile(r"orvelan-sim: ws pass (\d+): weak sectors (.*)")


def offset_of(track, sector):
    return next(o for t, s, o in sector_places() if (t, s) == (track, sector))


def last_in_stream(track):
    """The sector the stand-in sends last on a track: the one with the mark."""
    count = sectors_on(track)
    return ((track * 7) % count + (count - 1) * 11) % count


def spoiled_sector(kind, sound):
    """What the image receives for a sector spoiled by `--spoil T:S:kind`."""
    data = bytearray(sound)
    if kind == "checksum":  # a byte changed in valid GCR
        data[SPOILED_BYTE] ^= 0xFF
    elif kind == "data-code":  # its high nybble's code invalid: read as 15
        data[SPOILED_BYTE] |= 0xF0
    elif kind == "lost":
        data = bytearray(256)
    return bytes(data)


def what_was_wrong(kind, sound):
    """What the copy names for a sector spoiled by `--spoil T:S:kind`; an
    invalid code reads as the nybble 15, so the checksum fits by chance when
    that nybble was 15 already."""
    checksum = 0
    for b in sound:
        checksum ^= b
    if kind in ("checksum", "wrong-sum"):
        return "checksum mismatch"
    if kind == "data-code":
        fits = sound[SPOILED_BYTE] & 0xF0 == 0xF0
    else:  # sum-code: the checksum's low nybble
        fits = checksum & 0x0F == 0x0F
    return "invalid GCR code" if fits else "invalid GCR code, checksum mismatch"


def pass_fates(sim):
    """{pass: {(track, sector): fate}} from the stand-in's report of its passes."""
    passes = {}
    for line in sim.stderr.splitlines():
        match = PASS_LINE.fullmatch(line)
        if match:
            fates = {}
            for item in match.group(2).split(", "):
                place, fate = item.split(" ")
                track, sector = place.split(":")
                fates[(int(track), int(sector))] = fate
            passes[int(match.group(1))] = fates
    return passes


class SpoiledCopyCase(test_copy.CopyCase):
    def assertImage(self, image, expected_sectors, codes=None):
        """The image is the sample disk except for the sectors given as
        {(track, sector): their expected 256 bytes}, then the error table
        with `codes` ({(track, sector): code}) when there are any."""
        self.assertErrorTable(image, codes or {})
        for track, sector, offset in sector_places():
            expected = expected_sectors.get((track, sector), self.source[offset:offset + 256])
            self.assertBytesEqual(expected, image[offset:offset + 256], "track %d sector %d" % (track, sector))


class SpoiledSectors(SpoiledCopyCase):
    KINDS = ["checksum", "wrong-sum", "data-code", "sum-code", "lost", "checksum:reread", "data-code:reread"]

    def test_each_kind_in_a_file(self):
        # Track 19 sector 10 is the second block of README.
        place = (19, 10)
        sound = self.source[offset_of(*place):offset_of(*place) + 256]
        for spoil in self.KINDS:
            with self.subTest(spoil):
                result, _, image = self.copy(sim_args=["--spoil", "19:10:" + spoil])
                kind = spoil.split(":")[0]
                self.assertRun(result, 0, stdout_pattern=SUCCESS)
                if kind == "lost":
                    self.assertFixedThenReport(result, missing_warning(1), {19: 1})
                    self.assertImage(image, {place: bytes(256)}, {place: 0x02})
                elif spoil.endswith(":reread"):
                    # The sound read replaces the spoiled one: a plain image.
                    self.assertFixedThenReport(result, spoiled_warning(19, 10, what_was_wrong(kind, sound)) +
                                               read_again(19, 10))
                    self.assertImage(image, {})
                else:
                    report = self.assertFixedThenReport(
                        result, spoiled_warning(19, 10, what_was_wrong(kind, sound)), spoiled={19: 1})
                    self.assertRegex(report, r'\nDamaged files:\n  "readme" +seq +6 blocks, 1 spoiled\n' +
                                     re.escape(TABLE_NOTE) + r"\Z")
                    self.assertImage(image, {place: spoiled_sector(kind, sound)}, {place: 0x05})

    def test_several_in_one_stream_at_track_ends(self):
        # A free block, the directory sector that ends track 18 (whose check
        # byte comes in its bit-3 form), a file block, and lost sectors that
        # would carry the mark of tracks 1 and 35: the mark moves to the
        # track's last packet sent, so nothing lands on a wrong track.
        spoils = {(1, 0): "wrong-sum", (18, last_in_stream(18)): "data-code", (19, 10): "checksum",
                  (35, 16): "sum-code", (1, last_in_stream(1)): "lost", (35, last_in_stream(35)): "lost",
                  (17, 11): "checksum:reread"}
        self.assertEqual(last_in_stream(18), 1, "the directory's first block ends track 18")
        args = []
        for (track, sector), spoil in spoils.items():
            args += ["--spoil", "%d:%d:%s" % (track, sector, spoil)]
        result, _, image = self.copy(sim_args=args)
        self.assertRun(result, 0, stdout_pattern=SUCCESS)
        # The warnings come in stream order, which is track order here.
        warnings = ""
        expected, codes = {}, {}
        for place, spoil in sorted(spoils.items()):
            kind = spoil.split(":")[0]
            offset = offset_of(*place)
            sound = self.source[offset:offset + 256]
            if kind != "lost":
                warnings += spoiled_warning(place[0], place[1], what_was_wrong(kind, sound))
            if spoil.endswith(":reread"):
                warnings += read_again(*place)
                continue
            expected[place] = spoiled_sector(kind, sound)
            codes[place] = 0x02 if kind == "lost" else 0x05
        report = self.assertFixedThenReport(result, warnings + missing_warning(2), {1: 1, 35: 1},
                                            spoiled={1: 1, 18: 1, 19: 1, 35: 1})
        self.assertIn("Directory sector 18/1 is spoiled: names and links read from it may be wrong.\n", report)
        self.assertImage(image, expected, codes)


class WeakSectors(SpoiledCopyCase):
    def assertImageFollowsFates(self, image, fates):
        """Each weak sector holds what its fate of the pass leaves; every
        other sector is the sample's; the error table names the lost and
        spoiled ones."""
        self.assertErrorTable(image, {place: 0x02 if fate == "lost" else 0x05
                                      for place, fate in fates.items() if fate != "sound"})
        weak = {}
        for track, sector, offset in sector_places():
            sound = self.source[offset:offset + 256]
            got = image[offset:offset + 256]
            fate = fates.get((track, sector))
            where = "track %d sector %d (%s)" % (track, sector, fate or "not weak")
            if fate is None or fate in ("sound", "wrong-sum", "sum-code"):
                self.assertBytesEqual(sound, got, where)
            elif fate == "lost":
                self.assertBytesEqual(bytes(256), got, where)
            else:
                changed = [i for i in range(256) if got[i] != sound[i]]
                if fate == "checksum":
                    self.assertEqual(len(changed), 1, where)
                else:  # data-code: one nybble read as 15, unless it was 15
                    self.assertLessEqual(len(changed), 1, where)
                    for i in changed:
                        self.assertTrue(got[i] & 0xF0 == 0xF0 or got[i] & 0x0F == 0x0F, where)
            weak[fate] = weak.get(fate, 0) + 1
        return weak

    def assertFatesReported(self, result, fates, before=""):
        """After the stream's own messages `before`, one warning per spoiled
        sector, in stream order; the count of the lost ones; and the
        report's map of both."""
        spoiled = sorted(place for place, fate in fates.items() if fate not in ("sound", "lost"))
        lost = [place for place, fate in fates.items() if fate == "lost"]
        warned = re.findall(r"^WARNING: spoiled sector on track (\d+), sector (\d+): ", result.stderr, re.M)
        self.assertEqual(sorted((int(t), int(s)) for t, s in warned), spoiled, repr(result))
        self.assertTrue(result.stderr.startswith(before), repr(result))
        after = result.stderr[len(before):]
        fixed = before + "".join(line + "\n" for line in after.split("\n")[:len(warned)])
        fixed += missing_warning(len(lost)) if lost else ""

        def by_track(places):
            counts = {}
            for track, _ in places:
                counts[track] = counts.get(track, 0) + 1
            return counts
        self.assertFixedThenReport(result, fixed, by_track(lost), spoiled=by_track(spoiled))

    def test_fates_of_a_pass_reach_the_image(self):
        result, sim, image = self.copy(sim_args=["--weak-random", "40", "--weak", "1:17", "--seed", "7"])
        fates = pass_fates(sim)
        self.assertEqual(list(fates), [1])
        self.assertEqual(len(fates[1]), 41)
        lost = sum(1 for fate in fates[1].values() if fate == "lost")
        self.assertRun(result, 0, stdout_pattern=SUCCESS)
        self.assertFatesReported(result, fates[1])
        counts = self.assertImageFollowsFates(image, fates[1])
        # About half go wrong, and of those about half are lost.
        self.assertGreater(counts.get("sound", 0), 5, counts)
        self.assertGreater(lost, 2, counts)
        self.assertGreater(41 - counts.get("sound", 0) - lost, 2, counts)

    def test_same_seed_and_pass_give_the_same_stream(self):
        args = ["--weak-random", "30", "--seed", "4242"]
        with Sim("--disk", SAMPLE, *args) as sim:
            images = []
            for _ in range(2):
                result = run_tool(["-w", "copy.d64"], sim.port, cwd=self.workdir)
                self.assertEqual(result.returncode, 0, repr(result))
                with open(self.workdir + "/copy.d64", "rb") as f:
                    images.append(f.read())
        in_one = pass_fates(sim)
        self.assertEqual(sorted(in_one), [1, 2])
        self.assertNotEqual(in_one[1], in_one[2], "each pass draws afresh")
        self.assertEqual(set(in_one[1]), set(in_one[2]), "the same sectors are weak")
        self.assertNotEqual(images[0], images[1])
        for first_pass in (1, 2):
            with self.subTest(first_pass=first_pass):
                result, sim, image = self.copy(sim_args=args + ["--pass", str(first_pass)])
                self.assertEqual(result.returncode, 0, repr(result))
                self.assertEqual(pass_fates(sim), {first_pass: in_one[first_pass]})
                self.assertBytesEqual(images[first_pass - 1], image, "pass %d again" % first_pass)
                self.assertImageFollowsFates(image, in_one[first_pass])

    def test_chance_and_share_of_losses(self):
        every_sector_of_31 = []
        for sector in range(sectors_on(31)):
            every_sector_of_31 += ["--weak", "31:%d" % sector]
        cases = [
            # name, switches, fate every weak sector must have, stderr
            ("never", ["--weak-chance", "0"], {"sound"}, ""),
            ("always spoiled", ["--weak-chance", "100", "--weak-lose", "0"],
             {"checksum", "wrong-sum", "data-code", "sum-code"}, ""),
            # A track with no sector found ends as the drive gives up on it.
            ("always lost", ["--weak-chance", "100", "--weak-lose", "100"], {"lost"},
             "WARNING: Sector retries exhausted for track 31\n"),
        ]
        for name, switches, allowed, stderr in cases:
            with self.subTest(name):
                result, sim, image = self.copy(sim_args=every_sector_of_31 + switches + ["--seed", "99"])
                self.assertRun(result, 0, stdout_pattern=SUCCESS)
                fates = pass_fates(sim)[1]
                self.assertFatesReported(result, fates, stderr)
                self.assertEqual(len(fates), 17)
                self.assertLessEqual(set(fates.values()), allowed)
                self.assertImageFollowsFates(image, fates)


@unittest.skipIf(harness.TARGET == "wine", "the stand-in's own options; checked once, natively")
class SpoilOptions(unittest.TestCase):
    def test_refused_with_a_message(self):
        # Places are those of a disk of up to 40 tracks.
        for args in (["--spoil", "41:0:checksum"], ["--spoil", "18:19:checksum"], ["--weak", "40:17"],
                     ["--spoil", "19:10:bogus"], ["--spoil", "19:10"], ["--spoil", "19:10:lost:reread"], ["--spoil", "19:10:checksum:twice"],
                     ["--spoil", "19:-1:lost"], ["--weak", "0:1"], ["--weak", "17:21"], ["--weak", "17:3:lost"],
                     ["--weak-chance", "101"], ["--weak-lose", "-1"], ["--weak-random", "684"], ["--pass", "0"]):
            with self.subTest(args=args):
                process = subprocess.run([harness.SIM] + args, capture_output=True, timeout=10)
                self.assertEqual(process.returncode, 2)
                self.assertEqual(process.stdout, b"")
                self.assertRegex(process.stderr.decode(), r"\Aorvelan-sim: %s: .*\(see --help\)\n\Z" % args[0])


if __name__ == "__main__":
    unittest.main()
