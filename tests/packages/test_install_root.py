"""The packages on a clean Debian 12 root: installed with apt, g711 encodes, decodes and
converts a sample as the build's own g711 does, a pkg-config and a CMake consumer build and
run, man shows the page, and removing the packages leaves none of their files. Needs
root (or sudo without a password) and Debian's mirror."""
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
    for program in ("debootstrap", "unshare", "chroot"):
        if not shutil.which(program):
            return "needs " + program
    return ""


class CleanRoot(unittest.TestCase):
    def test_install_use_and_remove(self):
        reason = missing()
        if reason:
            print("skipped: " + reason)
            self.skipTest(reason)
        with tempfile.TemporaryDirectory(dir=WORK) as work:
            for name in ("consumer.c", "CMakeLists.txt"):
                shutil.copy(os.path.join(SOURCE, "tests", "packages", "consumer", name), work)
            samples = [int(12000 * math.sin(2 * math.pi * 440 * i / 8000)) for i in range(8000)]
            with open(os.path.join(work, "in.raw"), "wb") as f:
                f.write(struct.pack("<%dh" % len(samples), *samples))
            out = subprocess.run([*root_command(), SCRIPT, os.path.join(WORK, "clean-root"), PACKAGES, work],
                                 capture_output=True, text=True, timeout=1500)
            print(out.stdout, end="")
            self.assertEqual(out.returncode, 0, out.stderr)
            for line in ("version: g711 ", "converted: encode decode convert", "man: ",
                         "pkg-config consumer: encoded 4", "cmake consumer: encoded 4",
                         "removed: no file left behind"):
                self.assertIn("\n" + line, "\n" + out.stdout)
            self.assertNotIn("left behind:", out.stdout)
            if any(n.startswith("python3-g711_") for n in os.listdir(PACKAGES)):
                self.assertIn("\npython: d555aa2a\n", out.stdout)  # audioop's codes for 0, -8, 32767, -32768
            self.assertFalse(os.path.exists(os.path.join(WORK, "clean-root")))
            # The installed tool wrote what the build's own tool writes.
            if TOOL:
                with tempfile.TemporaryDirectory(dir=WORK) as mine:
                    inp = os.path.join(work, "in.raw")
                    run(TOOL, "-q", "encode", inp, os.path.join(mine, "out.alaw"))
                    run(TOOL, "-q", "decode", os.path.join(mine, "out.alaw"), os.path.join(mine, "out.wav"))
                    run(TOOL, "-q", "convert", "--to", "ulaw", os.path.join(mine, "out.wav"),
                        os.path.join(mine, "out.ul"))
                    for name in ("out.alaw", "out.wav", "out.ul"):
                        with open(os.path.join(mine, name), "rb") as a, open(os.path.join(work, name), "rb") as b:
                            self.assertEqual(a.read(), b.read(), name)


if __name__ == "__main__":
    unittest.main()
