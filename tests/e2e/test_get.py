"""Getting one file off a disk (-g) against the stand-in adapter serving
disks written by cc1541: the bytes saved must be the bytes cc1541 was given,
whatever the chunk sizes; patterns, types and host names; a file the drive
does not find, with the drive's own status line; a stream cut in the middle,
which keeps what arrived beside an untouched target and never writes over a
.part file the user had."""

import errno
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import E2ETestCase, Sim, run_tool
from test_copy import play_terminal, run_on_terminal
from test_image_files import CANNOT_CREATE, PRECIOUS, words

SUCCESS = r"Fetching file\.\.\. succeeded in \d+\.\d\d seconds\.\n"
LARGEST_FILE = 664 * 254  # every block of an empty disk but the directory track's


def program(size, seed):
    """A program loaded at $0801: its load address, then `size` - 2 bytes."""
    return b"\x01\x08" + bytes((i * seed + i // 251) & 0xFF for i in range(size - 2))


@unittest.skipUnless(shutil.which("cc1541") or os.environ.get("CI"), "cc1541 is not installed")
class GetFile(E2ETestCase):
    def setUp(self):
        top = tempfile.mkdtemp(prefix="orvelan-get-")
        self.addCleanup(shutil.rmtree, top, True)
        # The tool runs in a folder of its own: no file there matches a
        # pattern that the Windows runtime might expand.
        self.source = os.path.join(top, "source")
        self.workdir = os.path.join(top, "work")
        os.mkdir(self.source)
        os.mkdir(self.workdir)

    def make_disk(self, files):
        """A disk written by cc1541: files is [(name on disk, type, bytes)]."""
        args = ["cc1541", "-n", "get test"]
        for index, (name, kind, data) in enumerate(files):
            local = "file%d.bin" % index
            with open(os.path.join(self.source, local), "wb") as f:
                f.write(data)
            args += ["-f", name, "-T", kind, "-w", local]
        made = subprocess.run(args + ["disk.d64"], cwd=self.source, capture_output=True, text=True, timeout=30)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        return os.path.join(self.source, "disk.d64")

    def get(self, disk, tool_args, sim_args=()):
        with Sim("--disk", disk, *sim_args) as sim:
            result = run_tool(["-g"] + list(tool_args), sim.port, cwd=self.workdir)
        return result, sim

    def saved(self, name):
        with open(os.path.join(self.workdir, name), "rb") as f:
            return f.read()

    def files_left(self):
        return sorted(os.listdir(self.workdir))

    def test_program_is_saved_as_it_lies_on_the_disk(self):
        data = program(2345, 7)
        disk = self.make_disk([("notes", "SEQ", b"x" * 300), ("demo", "PRG", data)])
        result, sim = self.get(disk, ["demo"])
        self.assertRun(result, 0, stderr="", stdout_pattern=SUCCESS + re.escape(
            'Saved "demo.prg": 2,345 bytes (10 blocks), load address $0801.\n'))
        self.assertEqual(sim.commands, ['dd "DEMO" 0x8'])
        self.assertBytesEqual(data, self.saved("demo.prg"), "demo.prg")
        self.assertEqual(self.files_left(), ["demo.prg"])

    def test_types_patterns_and_host_names(self):
        text = b"A SEQ FILE\r" * 40
        data = program(700, 3)
        disk = self.make_disk([("notes", "SEQ", text), ("demo", "PRG", data), ("a/b:c", "USR", text[:99])])
        cases = [
            # (arguments, command sent, host file, bytes, the Saved line's tail)
            (["notes,s"], 'dd "NOTES,S" 0x8', "notes.seq", text, "440 bytes (2 blocks)."),
            (["?emo", "-o", "got.prg"], 'dd "?EMO" 0x8', "got.prg", data,
             "700 bytes (3 blocks), load address $0801."),
            (["no*,s", "-o", "n.txt"], 'dd "NO*,S" 0x8', "n.txt", text, "440 bytes (2 blocks)."),
            # In double quotes, as the Windows runtime leaves a pattern it was
            # told not to expand.
            (['"n*,s"', "-o", "q.seq"], 'dd "N*,S" 0x8', "q.seq", text, "440 bytes (2 blocks)."),
            (["a/b:c,u"], 'dd "A/B:C,U" 0x8', "a_b_c.usr", text[:99], "99 bytes (1 block)."),
        ]
        for args, command, host, expected, tail in cases:
            with self.subTest(args=args):
                result, sim = self.get(disk, args)
                self.assertRun(result, 0, stderr="",
                               stdout_pattern=SUCCESS + re.escape('Saved "%s": %s\n' % (host, tail)))
                self.assertEqual(sim.commands, [command])
                self.assertBytesEqual(expected, self.saved(host), host)

    def test_pattern_without_a_host_name_is_refused_before_anything_is_sent(self):
        disk = self.make_disk([("demo", "PRG", program(300, 5))])
        result, sim = self.get(disk, ["de*"])
        self.assertRun(result, 1, stdout="", stderr=(
            'File name "de*" is a pattern, so the file\'s own name is not known: name the file to write '
            'with -o "<filename>".\n'))
        self.assertEqual(sim.commands, [])
        self.assertEqual(self.files_left(), [])

    def test_names_the_command_line_cannot_carry_are_refused(self):
        disk = self.make_disk([("demo", "PRG", program(300, 5))])
        for name, message in (("a" * 246, "File name too long: at most 245 characters.\n"),
                              ('a"b', "File name must not contain quotes or line breaks.\n")):
            with self.subTest(name=name[:10]):
                result, sim = self.get(disk, [name])
                self.assertRun(result, 1, stdout="", stderr=message)
                self.assertEqual(sim.commands, [])

    def test_target_that_cannot_be_written_is_refused_before_anything_is_sent(self):
        disk = self.make_disk([("demo", "PRG", program(300, 5))])
        os.mkdir(os.path.join(self.workdir, "folder"))
        result, sim = self.get(disk, ["demo", "-o", "folder"])
        self.assertRun(result, 1, stdout="")
        self.assertRegex(result.stderr, r"\A%s%s\. Name a file, not a folder\.\n\Z" % (
            re.escape(CANNOT_CREATE % "folder"), words(errno.EISDIR)))
        self.assertEqual(sim.commands, [])
        self.assertEqual(self.files_left(), ["folder"])

    def test_file_not_found_gives_the_drives_status_line(self):
        disk = self.make_disk([("demo", "PRG", program(300, 5))])
        result, sim = self.get(disk, ["nothere"])
        self.assertRun(result, 1, stdout="Fetching file... file not found.\n",
                       stderr="62, FILE NOT FOUND,00,00\n")
        self.assertEqual(sim.commands, ['dd "NOTHERE" 0x8', "de 0x8"])
        self.assertEqual(self.files_left(), [])

    def test_cut_stream_keeps_what_arrived_and_the_old_file(self):
        data = program(2345, 11)
        disk = self.make_disk([("demo", "PRG", data)])
        cases = [
            # (a demo.prg of the user's, a demo.prg.part of the user's: a
            # file or a link, the tail of the Kept line)
            (True, None, "is left as it was."),
            (False, None, "was not made."),
            (True, "file", "is left as it was."),
        ]
        if harness.TARGET == "native":  # Wine follows a Unix link as if it were the file itself
            cases.append((True, "link", "is left as it was."))
        for had_target, part, tail in cases:
            with self.subTest(target=had_target, part=part):
                for name in os.listdir(self.workdir):
                    os.unlink(os.path.join(self.workdir, name))
                if had_target:
                    with open(os.path.join(self.workdir, "demo.prg"), "wb") as f:
                        f.write(b"the old file")
                if part == "file":
                    with open(os.path.join(self.workdir, "demo.prg.part"), "wb") as f:
                        f.write(PRECIOUS)
                elif part == "link":
                    with open(os.path.join(self.source, "precious"), "wb") as f:
                        f.write(PRECIOUS)
                    os.symlink(os.path.join(self.source, "precious"), os.path.join(self.workdir, "demo.prg.part"))
                # 1000 payload bytes: the load address and three chunks of
                # 254 whole, the fourth cut inside its data.
                result, _ = self.get(disk, ["demo", "-t", "2"], ["--silent-at", "payload", "--after", "1000"])
                self.assertRun(result, 1, stdout="Fetching file... timed out.\n")
                own = [n for n in self.files_left() if n.startswith(".orvelan-")]
                kept = own[0] if part else "demo.prg.part"
                self.assertTrue(result.stderr.startswith(
                    "Kept the 764 bytes that arrived in %s; demo.prg %s\n" % (kept, tail)), repr(result))
                self.assertBytesEqual(data[:764], self.saved(kept), kept)
                if had_target:
                    self.assertEqual(self.saved("demo.prg"), b"the old file")
                if part:
                    self.assertBytesEqual(PRECIOUS, self.saved("demo.prg.part"), "the user's demo.prg.part")
                    self.assertEqual(os.path.islink(os.path.join(self.workdir, "demo.prg.part")), part == "link")
                expected = (["demo.prg"] if had_target else []) + ["demo.prg.part"] + own
                self.assertEqual(self.files_left(), sorted(expected))
                self.assertEqual(len(own), 1 if part else 0, self.files_left())

    def test_every_chunk_size_gives_the_same_file(self):
        data = program(5000, 13)
        disk = self.make_disk([("demo", "PRG", data)])
        for chunk in ("1", "253", "65535"):  # one byte; across blocks; the whole file in one
            with self.subTest(chunk=chunk):
                result, _ = self.get(disk, ["demo"], ["--chunk", chunk])
                self.assertRun(result, 0, stderr="", stdout_pattern=SUCCESS + re.escape(
                    'Saved "demo.prg": 5,000 bytes (20 blocks), load address $0801.\n'))
                self.assertBytesEqual(data, self.saved("demo.prg"), "demo.prg")

    def test_largest_file_a_disk_holds(self):
        data = program(LARGEST_FILE, 17)
        disk = self.make_disk([("all", "PRG", data)])
        result, _ = self.get(disk, ["all"])
        self.assertRun(result, 0, stderr="", stdout_pattern=SUCCESS + re.escape(
            'Saved "all.prg": 168,656 bytes (664 blocks), load address $0801.\n'))
        self.assertBytesEqual(data, self.saved("all.prg"), "all.prg")


    @unittest.skipIf(harness.TARGET == "wine", "the Windows console is not a Unix terminal")
    def test_progress_on_a_terminal_is_erased_at_the_end(self):
        data = program(5000, 19)
        disk = self.make_disk([("demo", "PRG", data)])
        with Sim("--disk", disk, "--baud", "200000") as sim:  # 20,000 bytes per second
            returncode, shown = run_on_terminal(["-g", "demo", sim.port], self.workdir)
        self.assertEqual(returncode, 0, shown)
        self.assertIn(b"4,828 bytes", shown, "the display counted the bytes")
        self.assertRegex(play_terminal(shown), r"\A" + re.escape(harness.BANNER_FIRST_PREFIX) + r".*\n.*\n\n" +
                         r"Fetching file\.\.\. succeeded in \d+\.\d\d seconds\.\n" +
                         re.escape('Saved "demo.prg": 5,000 bytes (20 blocks), load address $0801.') + r"\n\Z")
        self.assertBytesEqual(data, self.saved("demo.prg"), "demo.prg")


if __name__ == "__main__":
    unittest.main()
