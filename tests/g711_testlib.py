"""Shared helpers for the Python tests: where the built tool and library are, and how
to run the tool."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

TOOL = os.environ.get("G711_TOOL", "")
LIBRARY = os.environ.get("G711_LIBRARY", "")


def run_tool(*args, env=None, timeout=120):
    return subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True,
                          env=env, timeout=timeout)


def pcm_bytes(samples):
    return struct.pack("<%dh" % len(samples), *samples)


def need(*programs):
    """Skips the test when a program is missing; CI installs them all."""
    missing = [p for p in programs if shutil.which(p) is None]
    return unittest.skipIf(missing, "not installed: " + " ".join(missing))


class TempDirTest(unittest.TestCase):
    def setUp(self):
        if not TOOL or not os.path.exists(TOOL):
            self.fail("G711_TOOL must name the built g711 tool")
        self._tmp = tempfile.TemporaryDirectory(prefix="g711-py-")
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)
