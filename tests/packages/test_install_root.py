"""The packages on clean Debian 12 (bookworm) and Debian 13 (trixie) roots, the same
Debian 12-built packages in both (Debian 13's 64-bit time libraries provide the old
names): installed with apt, g711 encodes, decodes and converts a sample as the build's own
g711 does, the Python module encodes, resamples and fills a numpy array on each release's
python3, a pkg-config and a CMake consumer build and run, man shows the page, and
removing the packages leaves none of their files. Needs root (or sudo without a
password), debootstrap and Debian's mirror."""
import math
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from packages_lib import PACKAGES, SOURCE, WORK, run

TOOL = os.environ.get("G711_TOOL", "")
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "install_root.sh")


SUITES = ("bookworm", "trixie")
# What root_python_check.py prints, whichever python3 runs it: audioop's A-law codes for
# 0, -8, 32767, -32768 and audioop.ratecv's answer from 8000 to 11025 Hz (Python 3.11),
# stored because Python 3.13 has no audioop.
PYTHON_LINES = [
    "encode: d555aa2a",
    "ratecv: 0000d50261006c13227333dff8adcb015b009219 (-113, ((-524288, 809041920),))",
    "numpy: ndarray uint8 (2, 2) d555aa2a",
]
PYTHON_VERSIONS = {"bookworm": "3.11", "trixie": "3.13"}


def target_suites():
    """The releases the packages go to: the build machine's and the later ones (a package
    built on Debian 13 names its 64-bit time libraries, which Debian 12 lacks)."""
    try:
        with open("/etc/os-release") as f:
            codename = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line).get("VERSION_CODENAME", "")
    except OSError:
        codename = ""
    return SUITES[SUITES.index(codename):] if codename in SUITES else SUITES


def system_tool(program):
    """Where program is, also in the system folders a user's PATH lacks."""
    path = os.environ.get("PATH", os.defpath).split(os.pathsep)
    return shutil.which(program, path=os.pathsep.join(path + ["/usr/sbin", "/sbin"]))


def root_command():
    """How to run as root here, or None."""
    if os.geteuid() == 0:
        return []
    if shutil.which("sudo") and subprocess.run(["sudo", "-n", "true"], capture_output=True).returncode == 0:
        return ["sudo", "-n"]
    return None


def missing():
    if not PACKAGES or not os.path.isdir(PACKAGES):
        return "no packages made (the packages_build fixture)"
    if root_command() is None:
        return "needs root or sudo -n to make a Debian root and mount /proc and /dev in it"
    for program in ("debootstrap", "unshare", "chroot", "mount"):
        if not system_tool(program):
            return "needs " + program + " (not in PATH, /usr/sbin or /sbin)"
    return ""


class CleanRoot(unittest.TestCase):
    def test_install_use_and_remove(self):
        reason = missing()
        if reason:
            print("skipped: " + reason)
            self.skipTest(reason)
        suites = target_suites()
        if suites != SUITES:
            print("packages built on %s: not installed on %s" % (suites[0], ", ".join(SUITES[:SUITES.index(suites[0])])))
        with tempfile.TemporaryDirectory(dir=WORK) as work:
            common = os.path.join(work, "inputs")
            os.makedirs(common)
            for name in ("consumer/consumer.c", "consumer/CMakeLists.txt", "root_python_check.py"):
                shutil.copy(os.path.join(SOURCE, "tests", "packages", name), common)
            samples = [int(12000 * math.sin(2 * math.pi * 440 * i / 8000)) for i in range(8000)]
            with open(os.path.join(common, "in.raw"), "wb") as f:
                f.write(struct.pack("<%dh" % len(samples), *samples))
            # The roots at once, each with its own copy of the inputs to write its outputs into.
            runs = {}
            for suite in suites:
                inputs = os.path.join(work, suite)
                shutil.copytree(common, inputs)
                log = open(os.path.join(work, suite + ".log"), "w+")
                runs[suite] = (inputs, log, subprocess.Popen(
                    [*root_command(), SCRIPT, suite, os.path.join(WORK, "clean-root-" + suite), PACKAGES, inputs],
                    stdout=log, stderr=subprocess.STDOUT, text=True))
            finished = {}
            for suite, (inputs, log, process) in runs.items():
                try:
                    process.wait(timeout=1400)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                log.seek(0)
                finished[suite] = (inputs, process.returncode, log.read())
                log.close()
            for suite, (inputs, returncode, out) in finished.items():
                print("--- %s ---\n%s" % (suite, out), end="")
                with self.subTest(suite=suite):
                    self.check(suite, inputs, returncode, out)

    def check(self, suite, inputs, returncode, out):
        self.assertEqual(returncode, 0, out)
        for line in ("version: g711 ", "version: convert: ", "version: record: ", "version: rtp: ",
                     "converted: encode decode convert", "man: ",
                     "pkg-config consumer: encoded 4", "cmake consumer: encoded 4",
                     "removed: no file left behind"):
            self.assertIn("\n" + line, "\n" + out)
        self.assertNotIn("left behind:", out)
        if any(n.startswith("python3-g711_") for n in os.listdir(PACKAGES)):
            for line in ["python: " + PYTHON_VERSIONS[suite]] + PYTHON_LINES:
                self.assertIn("\n" + line + "\n", "\n" + out)
        self.assertFalse(os.path.exists(os.path.join(WORK, "clean-root-" + suite)))
        # The installed tool wrote what the build's own tool writes.
        if TOOL:
            with tempfile.TemporaryDirectory(dir=WORK) as mine:
                run(TOOL, "-q", "encode", os.path.join(inputs, "in.raw"), os.path.join(mine, "out.alaw"))
                run(TOOL, "-q", "decode", os.path.join(mine, "out.alaw"), os.path.join(mine, "out.wav"))
                run(TOOL, "-q", "convert", "--to", "ulaw", os.path.join(mine, "out.wav"),
                    os.path.join(mine, "out.ul"))
                for name in ("out.alaw", "out.wav", "out.ul"):
                    with open(os.path.join(mine, name), "rb") as a, open(os.path.join(inputs, name), "rb") as b:
                        self.assertEqual(a.read(), b.read(), name)


class StoredAnswers(unittest.TestCase):
    """The stored Python answers are audioop's, where this Python still has it."""

    def test_audioop_gives_the_stored_answers(self):
        try:
            import warnings
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                import audioop
        except ImportError:
            self.skipTest("no audioop in this Python")
        codes = audioop.lin2alaw(struct.pack("<4h", 0, -8, 32767, -32768), 2)
        self.assertIn("encode: " + codes.hex(), PYTHON_LINES)
        fragment = struct.pack("<8h", 0, 1000, -1000, 32767, -32768, 500, -8, 12345)
        converted, state = audioop.ratecv(fragment, 2, 1, 8000, 11025, None)
        self.assertIn("ratecv: %s %r" % (converted.hex(), state), PYTHON_LINES)


if __name__ == "__main__":
    unittest.main()
