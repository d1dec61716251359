"""The files a copy (-w) and a mend (-m) write, against the stand-in adapter:
a run that does not finish never costs the user the image they had (the old
file byte for byte, what arrived beside it as NAME.part), user files with the
names a tool might guess stay untouched, links stay links, devices are
written in place, names at the file system's limit work, and a file that
cannot be written is refused before anything is sent, with the system's
reason."""

import errno
import os
import re
import shutil
import signal
import subprocess
import threading
import unittest

import harness
from harness import Sim, run_tool
from test_copy import IMAGE_SIZE, SAMPLE, SUCCESS, CopyCase, host_path
from test_early_end import INTERRUPTED_COPY, interrupted_run, COPY_PACE
from test_mend import TABLE_IMAGE_SIZE, PASS_OK, DROPPED, NOT_FOUND, MendCase

NATIVE = harness.TARGET == "native"
OLD = b"the image the user had, possibly the better copy\n" * 3000
PRECIOUS = b"precious user data\n"
CANNOT_CREATE = "Unable to create or overwrite file %s.\n"
FULL_DISK_ADVICE = "The disk is full: free some space on it, or name a file on another one."


def words(number):
    """The system's text for an errno value as the tool prints it: natively
    the C library's, which Python shares; the Windows runtime words some
    differently."""
    return re.escape(os.strerror(number)) if NATIVE else r"[^\n]+"


def kept_line(name, part):
    return "%s is left as it was; what this run read is in %s.\n" % (name, part)


HUNG_UP = re.compile(r"Port \S+ hung up: the adapter went away \(unplugged, reset or closed\)\.\n\Z")


def before_hang_up(test, result):
    """Standard error up to the line that names the port that hung up, which
    the run must end with."""
    found = HUNG_UP.search(result.stderr)
    test.assertIsNotNone(found, repr(result))
    return result.stderr[:found.start()]


def run_as_nobody(test, args, port, cwd):
    """The tool as an unprivileged user, for files and folders root may
    write anyway; natively only (Wine runs as its prefix's owner)."""
    if os.geteuid() != 0:
        test.skipTest("needs root to run the tool as another user")
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        test.skipTest("no setpriv to run the tool as an unprivileged user")
    os.chmod(port, 0o666)
    run = subprocess.run([setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", harness.TOOL] + args + [port],
                         cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=harness.TOOL_TIMEOUT)
    return harness.ToolResult(args, run.returncode, run.stdout, run.stderr, 0)


class FilesCase(CopyCase):

    def path(self, name):
        return os.path.join(self.workdir, name)

    def put(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def names(self):
        return sorted(os.listdir(self.workdir))

    def copy(self, name, sim_args=(), tool_args=()):
        with Sim("--disk", SAMPLE, *sim_args) as sim:
            result = run_tool(list(tool_args) + ["-w", name], sim.port, cwd=self.workdir)
        return result, sim

    def assertStoredPrefix(self, image, at_least):
        """`image` holds sectors of the sample disk at their places, at
        least `at_least` of them, zeros elsewhere, and ends on a sector."""
        self.assertEqual(len(image) % 256, 0)
        arrived = 0
        for offset in range(0, len(image), 256):
            sector = image[offset:offset + 256]
            if sector != bytes(256):
                self.assertBytesEqual(self.source[offset:offset + 256], sector, "sector at offset %d" % offset)
                arrived += 1
        self.assertGreaterEqual(arrived, at_least)


class OldImageKept(FilesCase):
    """-w onto an image the user had, by a run that does not finish."""

    def setUp(self):
        super().setUp()
        self.put("keep.d64", OLD)

    def assertOldKept(self, result, hung_up=False):
        stderr = before_hang_up(self, result) if hung_up else result.stderr
        self.assertTrue(stderr.endswith(kept_line("keep.d64", "keep.d64.part")), repr(result))
        self.assertBytesEqual(OLD, self.read("keep.d64"), "the old image")
        self.assertEqual(self.names(), ["keep.d64", "keep.d64.part"])

    def test_silent_adapter(self):
        result, sim = self.copy("keep.d64", ["--no-prompt"], ["-t", "1"])
        self.assertRun(result, 1, stdout="", stderr="Timeout synchronizing with device.\n" +
                       kept_line("keep.d64", "keep.d64.part"))
        self.assertEqual(sim.commands, [])
        self.assertOldKept(result)
        self.assertEqual(self.read("keep.d64.part"), b"")

    def test_hang_up_part_way(self):
        # 100 packets: tracks 1-4 and 16 sectors of track 5.
        result, _ = self.copy("keep.d64", ["--ws-fault", "hangup:100"], ["-t", "5"])
        self.assertRun(result, 1, stdout="Dumping disk contents... failed.\n")
        self.assertOldKept(result, hung_up=True)
        self.assertPartialImage(self.read("keep.d64.part"), 4, 16)

    def test_interrupt_part_way(self):
        with Sim("--disk", SAMPLE, *COPY_PACE) as sim:
            result, _ = interrupted_run(["-w", host_path(self.path("keep.d64"))], sim, [(0.8, signal.SIGINT)])
        self.assertRun(result, 1, stdout=INTERRUPTED_COPY)
        name = host_path(self.path("keep.d64"))
        self.assertTrue(result.stderr.endswith(kept_line(name, name + ".part")), repr(result))
        self.assertBytesEqual(OLD, self.read("keep.d64"), "the old image")
        self.assertStoredPrefix(self.read("keep.d64.part"), 50)
        self.assertEqual(self.names(), ["keep.d64", "keep.d64.part"])

    def test_part_name_taken_by_a_user_file(self):
        # Neither user file is written: what arrived stays under the new
        # file's own name, which the line gives.
        self.put("keep.d64.part", PRECIOUS)
        result, _ = self.copy("keep.d64", ["--ws-fault", "hangup:100"], ["-t", "5"])
        self.assertEqual(result.returncode, 1, repr(result))
        self.assertBytesEqual(OLD, self.read("keep.d64"))
        self.assertBytesEqual(PRECIOUS, self.read("keep.d64.part"))
        own = [n for n in self.names() if n not in ("keep.d64", "keep.d64.part")]
        self.assertEqual(len(own), 1, self.names())
        self.assertTrue(own[0].startswith(".orvelan-"), own)
        self.assertTrue(before_hang_up(self, result).endswith(kept_line("keep.d64", own[0])), repr(result))
        self.assertPartialImage(self.read(own[0]), 4, 16)

    def test_finished_copy_replaces_it(self):
        result, _ = self.copy("keep.d64")
        self.assertRun(result, 0, stdout_pattern=SUCCESS, stderr="")
        self.assertBytesEqual(self.source, self.read("keep.d64"))
        self.assertEqual(self.names(), ["keep.d64"])


class NewName(FilesCase):
    def test_copy_that_fails_part_way_leaves_the_short_image_at_the_name(self):
        result, _ = self.copy("new.d64", ["--ws-fault", "hangup:100"], ["-t", "5"])
        self.assertRun(result, 1, stdout="Dumping disk contents... failed.\n")
        self.assertNotIn(" is left as it was", result.stderr)
        self.assertPartialImage(self.read("new.d64"), 4, 16)
        self.assertEqual(self.names(), ["new.d64"])

    def test_name_at_the_file_systems_limit(self):
        # The new file's own name is short, so the longest name the folder
        # takes can be copied to and mended.
        name = "n" * (os.pathconf(self.workdir, "PC_NAME_MAX") - 4) + ".d64"
        result, _ = self.copy(name, ["--spoil", "1:0:lost"])
        self.assertEqual(result.returncode, 0, repr(result))
        self.assertEqual(len(self.read(name)), TABLE_IMAGE_SIZE)
        with Sim("--disk", SAMPLE) as sim:
            mend = run_tool(["-m", name], sim.port, cwd=self.workdir)
        self.assertRun(mend, 0, stdout_pattern=PASS_OK + re.escape(
            "Mended in this pass (1 sector): 1/0\n" + DROPPED.replace("disk.d64", name)), stderr="")
        self.assertBytesEqual(self.source, self.read(name))
        self.assertEqual(self.names(), [name])


class Refused(FilesCase):
    """A name the image cannot go to: the fixed line, the system's reason
    on the next, and nothing sent to the adapter."""

    def assertRefused(self, result, sim, name, number, advice):
        self.assertRun(result, 1, stdout="")
        self.assertRegex(result.stderr, r"\A%s%s\. %s\n\Z" % (re.escape(CANNOT_CREATE % name), words(number),
                                                             re.escape(advice)))
        self.assertEqual(sim.commands, [])

    def test_names_that_cannot_be_written(self):
        os.mkdir(self.path("folder.d64"))
        self.put("file", b"x")
        cases = [
            ("folder.d64", errno.EISDIR, "Name a file, not a folder."),
            (host_path(self.path("no-such-folder/copy.d64")), errno.ENOENT,
             "The folder it would go in does not exist: make it first, or name another."),
            ("n" * 300 + ".d64", errno.ENAMETOOLONG, "Choose a shorter name."),
        ]
        if NATIVE:
            cases.append(("file/copy.d64", errno.ENOTDIR, "A part of the path is a file, not a folder."))
        for name, number, advice in cases:
            with self.subTest(name=name[:40]):
                result, sim = self.copy(name)
                self.assertRefused(result, sim, name, number, advice)
                self.assertEqual(self.names(), ["file", "folder.d64"])

    @unittest.skipUnless(NATIVE, "Wine runs only as its prefix's owner, here root, who may write anywhere")
    def test_read_only_file_and_folder(self):
        self.put("keep.d64", OLD)
        os.chmod(self.path("keep.d64"), 0o444)
        with Sim("--disk", SAMPLE) as sim:
            result = run_as_nobody(self, ["-w", "keep.d64"], sim.path, self.workdir)
        self.assertRefused(result, sim, "keep.d64", errno.EACCES,
                           "The file is read-only: make it writable, or name another file.")
        os.chmod(self.path("keep.d64"), 0o666)
        os.chmod(self.workdir, 0o555)
        try:
            with Sim("--disk", SAMPLE) as sim:
                result = run_as_nobody(self, ["-w", "keep.d64"], sim.path, self.workdir)
        finally:
            os.chmod(self.workdir, 0o755)
        self.assertRefused(result, sim, "keep.d64", errno.EACCES,
                           "No new file can be made in its folder: make the folder writable, or name a file in "
                           "another one.")
        self.assertBytesEqual(OLD, self.read("keep.d64"))
        self.assertEqual(self.names(), ["keep.d64"])


@unittest.skipUnless(NATIVE, "Wine follows a Unix link as if it were the file itself")
class Links(FilesCase):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("real"))
        self.put("real/disk.d64", OLD)
        os.symlink("real/disk.d64", self.path("link.d64"))

    def assertLinkKept(self):
        self.assertTrue(os.path.islink(self.path("link.d64")))
        self.assertEqual(os.readlink(self.path("link.d64")), "real/disk.d64")
        self.assertEqual(self.names(), ["link.d64", "real"])

    def test_copy_through_a_link_replaces_its_file(self):
        result, _ = self.copy("link.d64")
        self.assertRun(result, 0, stdout_pattern=SUCCESS, stderr="")
        self.assertLinkKept()
        self.assertBytesEqual(self.source, self.read("real/disk.d64"))
        self.assertEqual(sorted(os.listdir(self.path("real"))), ["disk.d64"])

    def test_unfinished_copy_through_a_link_keeps_the_part_beside_its_file(self):
        result, _ = self.copy("link.d64", ["--ws-fault", "hangup:100"], ["-t", "5"])
        self.assertEqual(result.returncode, 1, repr(result))
        part = os.path.realpath(self.path("real")) + "/disk.d64.part"
        self.assertTrue(before_hang_up(self, result).endswith(kept_line("link.d64", part)), repr(result))
        self.assertLinkKept()
        self.assertBytesEqual(OLD, self.read("real/disk.d64"))
        self.assertEqual(sorted(os.listdir(self.path("real"))), ["disk.d64", "disk.d64.part"])

    def test_mend_through_a_link_mends_its_file(self):
        image = bytearray(self.source + bytes([1] * 683))
        image[0:256] = bytes(256)
        image[IMAGE_SIZE] = NOT_FOUND
        self.put("real/disk.d64", bytes(image))
        with Sim("--disk", SAMPLE) as sim:
            result = run_tool(["-m", "link.d64"], sim.port, cwd=self.workdir)
        self.assertRun(result, 0, stdout_pattern=PASS_OK + re.escape(
            "Mended in this pass (1 sector): 1/0\n" + DROPPED.replace("disk.d64", "link.d64")), stderr="")
        self.assertLinkKept()
        self.assertBytesEqual(self.source, self.read("real/disk.d64"))
        self.assertEqual(sorted(os.listdir(self.path("real"))), ["disk.d64"])


class Devices(FilesCase):
    """Written in place and never replaced; a write error still fails."""

    def test_null_device(self):
        name = "/dev/null" if NATIVE else "NUL"
        result, _ = self.copy(name)
        self.assertRun(result, 0, stdout_pattern=SUCCESS, stderr="")
        if NATIVE:
            self.assertTrue(os.path.exists("/dev/null") and not os.path.isfile("/dev/null"))
        self.assertEqual(self.names(), [])

    @unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full")
    def test_full_device(self):
        result, _ = self.copy(host_path("/dev/full"))
        self.assertRun(result, 1, stdout="Dumping disk contents... failed.\n")
        self.assertRegex(result.stderr, r"\AERROR: could not save to file\n%s\. %s\n" % (
            words(errno.ENOSPC), re.escape(FULL_DISK_ADVICE)))
        self.assertFalse(os.path.isfile("/dev/full"))

    @unittest.skipUnless(NATIVE, "a FIFO is a Unix file")
    def test_fifo(self):
        fifo = self.path("pipe")
        os.mkfifo(fifo)
        received = []
        reader = threading.Thread(target=lambda: received.append(open(fifo, "rb").read()))
        reader.start()
        result, _ = self.copy("pipe")
        reader.join(10)
        self.assertRun(result, 0, stdout_pattern=SUCCESS, stderr="")
        self.assertBytesEqual(self.source, received[0])
        self.assertEqual(self.names(), ["pipe"])


class MendLeavesUserFiles(MendCase):
    """A mend's new file has a name of its own: user files named after the
    image, and a link of such a name, are never opened."""

    def test_user_file_or_link_named_like_a_new_file(self):
        target = os.path.join(self.workdir, "target.txt")
        for kind in ("file", "link"):
            with self.subTest(kind=kind):
                self.write_image({(1, 0): NOT_FOUND})
                with open(target, "wb") as f:
                    f.write(PRECIOUS)
                for suffix in (".mending", ".part"):
                    if kind == "file":
                        shutil.copy(target, self.path + suffix)
                    else:
                        os.symlink("target.txt", self.path + suffix)
                result, _ = self.mend()
                self.assertRun(result, 0, stdout_pattern=PASS_OK + re.escape(
                    "Mended in this pass (1 sector): 1/0\n" + DROPPED), stderr="")
                self.assertBytesEqual(self.source, self.read_image(), "mended image")
                for name in ("disk.d64.mending", "disk.d64.part", "target.txt"):
                    with open(os.path.join(self.workdir, name), "rb") as f:
                        self.assertBytesEqual(PRECIOUS, f.read(), name)
                    self.assertEqual(os.path.islink(os.path.join(self.workdir, name)),
                                     kind == "link" and name != "target.txt")
                self.assertEqual(sorted(os.listdir(self.workdir)), ["disk.d64", "disk.d64.mending",
                                                                    "disk.d64.part", "target.txt"])
                for suffix in (".mending", ".part"):
                    os.unlink(self.path + suffix)

if __name__ == "__main__":
    unittest.main()
