"""Names in any script: a disk copy (-w), a mend (-m) and a file read off
the disk (-g with -o) write under exactly the name given, in a folder whose own name is of the same kind, given
as a name in the current folder or as a whole path through that folder; the
messages that name the file carry it byte for byte. Natively a name is its
bytes; the Windows program gets its arguments and opens its files in UTF-8
(its manifest's code page), so under Wine the Linux side must see the very
same names."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import E2ETestCase, Sim, run_tool
from test_copy import SAMPLE, SUCCESS, host_path
from test_mend import GOOD, NOT_FOUND, PASS_OK, TABLE_SIZE, index_of, offset_of

NAMES = [
    # what, file name
    ("Cyrillic with a Latin umlaut", "дискета ü.d64"),
    ("Greek", "δισκέτα.d64"),
    ("Chinese, Japanese and Korean", "磁盘 ディスク 디스크.d64"),
    ("accented Latin", "Ærøskøbing déjà-vu Ñandú.d64"),
    ("beyond 16 bits (a UTF-16 surrogate pair)", "\U0001F4BE 𝔡𝔦𝔰𝔨.d64"),
]
FOLDER_PREFIX = "orvelan-папка-φάκελος-文件夹-é-"
# A sector the image's error table marks lost, which the pass then reads.
LOST = (19, 10)


class NamesCase(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        with open(SAMPLE, "rb") as f:
            cls.source = f.read()

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix=FOLDER_PREFIX)
        self.addCleanup(shutil.rmtree, self.folder, True)

    def forms(self, name):
        """(how, the name as the tool is given it, its current folder)."""
        return [("in the current folder", name, self.folder),
                ("as a whole path", host_path(os.path.join(self.folder, name)), None)]

    def assertOnlyFile(self, name, contents):
        """The folder holds exactly `name`, its UTF-8 bytes on the Linux side,
        with `contents`; the file is removed for the next case."""
        self.assertEqual(os.listdir(os.fsencode(self.folder)), [name.encode("utf-8")])
        path = os.path.join(self.folder, name)
        with open(path, "rb") as f:
            self.assertBytesEqual(contents, f.read(), name)
        os.unlink(path)

    def assertStreamBytes(self, result, stdout_tail, stderr):
        """The tail of standard output and all of standard error as UTF-8
        bytes, as a file or pipe receives them."""
        self.assertTrue(result.stdout_bytes.replace(b"\r\n", b"\n").endswith(stdout_tail.encode("utf-8")),
                        repr(result))
        self.assertEqual(result.stderr_bytes.replace(b"\r\n", b"\n"), stderr.encode("utf-8"), repr(result))


class CopyUnderAnyName(NamesCase):
    def test_copy_appears_under_the_exact_name(self):
        for what, name in NAMES:
            for how, argument, cwd in self.forms(name):
                with self.subTest(what=what, how=how):
                    with Sim("--disk", SAMPLE) as sim:
                        result = run_tool(["-w", argument], sim.port, cwd=cwd)
                    self.assertRun(result, 0, stdout_pattern=SUCCESS, stderr="")
                    self.assertOnlyFile(name, self.source)

    def test_file_that_cannot_be_created_is_named(self):
        for what, name in NAMES:
            target = host_path(os.path.join(self.folder, "нет такой папки", name))
            with self.subTest(what=what):
                with Sim("--disk", SAMPLE) as sim:
                    result = run_tool(["-w", target], sim.port)
                # The fixed line names the file; the system's reason follows.
                message = ("Unable to create or overwrite file %s.\n" % target +
                           "No such file or directory. The folder it would go in does not exist: make it first, "
                           "or name another.\n")
                self.assertRun(result, 1, stdout="", stderr=message)
                self.assertStreamBytes(result, "", message)
                self.assertEqual(sim.commands, [])
                self.assertEqual(os.listdir(self.folder), [])


class MendUnderAnyName(NamesCase):
    def image_with_a_lost_sector(self, name):
        """The sample disk under `name`, LOST zeroed and marked in the table."""
        data = bytearray(self.source)
        offset = offset_of(*LOST)
        data[offset:offset + 256] = bytes(256)
        table = bytearray([GOOD] * TABLE_SIZE)
        table[index_of(*LOST)] = NOT_FOUND
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(bytes(data + table))

    def test_image_replaced_under_its_name(self):
        # The mended image is written beside the old one under a name of its
        # own, then moved over it: both steps must keep the name.
        for what, name in NAMES:
            for how, argument, cwd in self.forms(name):
                with self.subTest(what=what, how=how):
                    self.image_with_a_lost_sector(name)
                    with Sim("--disk", SAMPLE) as sim:
                        result = run_tool(["-m", argument], sim.port, cwd=cwd)
                    tail = ("Mended in this pass (1 sector): 19/10\n"
                            "No bad sector remains: the error table was dropped, and %s is now a plain "
                            "174848-byte D64 image.\n" % argument)
                    self.assertRun(result, 0, stdout_pattern=PASS_OK + re.escape(tail), stderr="")
                    self.assertStreamBytes(result, tail, "")
                    self.assertOnlyFile(name, self.source)

    def test_missing_image_is_named(self):
        for what, name in NAMES:
            for how, argument, cwd in self.forms(name):
                with self.subTest(what=what, how=how):
                    with Sim("--disk", SAMPLE) as sim:
                        result = run_tool(["-m", argument], sim.port, cwd=cwd)
                    message = "Unable to mend file %s: there is no such file.\n" % argument
                    self.assertRun(result, 1, stdout="", stderr=message)
                    self.assertStreamBytes(result, "", message)
                    self.assertEqual(sim.commands, [])
                    self.assertEqual(os.listdir(self.folder), [])



@unittest.skipUnless(shutil.which("cc1541") or os.environ.get("CI"), "cc1541 is not installed")
class GetUnderAnyName(NamesCase):
    def test_file_read_off_the_disk_is_saved_under_the_exact_name(self):
        data = b"\x01\x08" + bytes((i * 7 + 1) & 0xFF for i in range(998))
        source = tempfile.mkdtemp(prefix="orvelan-get-")
        self.addCleanup(shutil.rmtree, source, True)
        with open(os.path.join(source, "demo.bin"), "wb") as f:
            f.write(data)
        made = subprocess.run(["cc1541", "-f", "demo", "-w", "demo.bin", "disk.d64"], cwd=source,
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        for what, name in NAMES:
            name = name.replace(".d64", ".prg")
            for how, argument, cwd in self.forms(name):
                with self.subTest(what=what, how=how):
                    with Sim("--disk", os.path.join(source, "disk.d64")) as sim:
                        result = run_tool(["-g", "demo", "-o", argument], sim.port, cwd=cwd)
                    saved = 'Saved "%s": 1,000 bytes (4 blocks), load address $0801.\n' % argument
                    self.assertRun(result, 0, stderr="",
                                   stdout_pattern=r"Fetching file\.\.\. succeeded in \d+\.\d\d seconds\.\n" +
                                   re.escape(saved))
                    self.assertStreamBytes(result, saved, "")
                    self.assertOnlyFile(name, data)


if __name__ == "__main__":
    unittest.main()
