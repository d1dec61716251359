"""A port that cannot be opened or configured: after the fixed line, the
system's reason in plain words and what to do about it.

- a name that does not exist: the ports present, or none and a question
  about the adapter (natively with and without a port the stand-in links in
  place; under Wine the COM port the harness maps in the prefix);
- a device the user may not open (natively, run as an unprivileged user);
- something that opens but is no serial line.
A port another run of the tool holds: test_cli.
"""

import glob
import grp
import os
import pwd
import re
import shutil
import subprocess
import time
import unittest

import harness
from harness import TARGET, TOOL, E2ETestCase, Sim, ToolResult, normalise_output, run_tool

WINDOWS = TARGET == "wine"
MISSING_PORT = "COM99" if WINDOWS else "/dev/orvelan-no-such-port"
NOT_SERIAL = "NUL" if WINDOWS else "/dev/null"
SYSTEM_PORT_PATTERNS = ["/dev/serial/by-id/*", "/dev/ttyACM*", "/dev/ttyUSB*"]


def system_ports():
    return sorted(p for pattern in SYSTEM_PORT_PATTERNS for p in glob.glob(pattern))


def free_device_name():
    """A ttyACM name nothing uses, high enough to stay clear of real adapters."""
    for number in range(240, 256):
        path = "/dev/ttyACM%d" % number
        if not os.path.lexists(path):
            return path
    raise unittest.SkipTest("no free /dev/ttyACM name")


class PortErrors(E2ETestCase):
    def test_missing_port_without_other_ports(self):
        if WINDOWS:
            self.skipTest("a Wine prefix always has COM1")
        if system_ports():
            self.skipTest("this machine has serial ports: %s" % ", ".join(system_ports()))
        result = run_tool(["-s"], MISSING_PORT)
        self.assertRun(result, 1, stdout="", stderr=(
            "Unable to open port %s.\nReason: no such device.\n"
            "No serial ports found. Is the adapter plugged in?\n" % MISSING_PORT))

    def test_missing_port_lists_the_ports_present(self):
        if WINDOWS:
            link_args = ()
        else:
            if not os.access("/dev", os.W_OK):
                self.skipTest("/dev is not writable here, so no port can be put in place")
            device = free_device_name()
            link_args = ("--link", device)
        with Sim(*link_args) as sim:
            present = sim.port if WINDOWS else device  # under Wine this maps the COM port
            if not WINDOWS:
                self.assertTrue(os.path.islink(device), "the simulator was ready before %s existed" % device)
            result = run_tool(["-s"], MISSING_PORT)
        self.assertPortFailure(result, "Unable to open port %s.\nReason: no such device.\n" % MISSING_PORT,
                               r"Serial ports present now:\n(?:  [^\n]+\n)+")
        listed = re.findall(r"^  (.*)$", result.stderr, re.M)
        self.assertIn(present, listed, repr(result))
        self.assertEqual(sim.commands, [])

    def test_not_a_serial_device(self):
        result = run_tool(["-s"], NOT_SERIAL)
        self.assertPortFailure(
            result, "Unable to reconfigure port %s.\nReason: %s is not a serial device.\n" % (NOT_SERIAL, NOT_SERIAL))

    @unittest.skipIf(WINDOWS, "Wine runs only as the owner of its prefix, so the tool cannot run as another user")
    def test_device_the_user_may_not_open(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to hand the device to another user and run the tool as that user")
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            self.skipTest("no setpriv to run the tool as an unprivileged user")
        try:
            group = grp.getgrnam("dialout")
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("no dialout group or nobody user")
        cases = [
            (0o660, "{0} belongs to group dialout; add yourself to it with: sudo usermod -aG dialout "
                    "nobody (then log out and back in).\n"),
            (0o600, "Only its owner root may open {0} (mode 0600); run as that user, or give the device "
                    "a group that may read and write it.\n"),
        ]
        for mode, advice in cases:
            with self.subTest(mode=oct(mode)):
                with Sim() as sim:
                    os.chown(sim.path, 0, group.gr_gid)
                    os.chmod(sim.path, mode)
                    result = self.run_as(nobody, ["-s", sim.path])
                self.assertRun(result, 1, stdout="", stderr=(
                    "Unable to open port {0}.\nReason: permission denied.\n" + advice).format(sim.path))
                self.assertEqual(sim.commands, [])

    def run_as(self, user, args):
        command = ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups",
                   TOOL] + args
        start = time.monotonic()
        run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=harness.TOOL_TIMEOUT)
        return ToolResult(args, run.returncode, normalise_output(run.stdout), normalise_output(run.stderr),
                          time.monotonic() - start)


if __name__ == "__main__":
    unittest.main()
