"""Errors where the module stands in for audioop: its out-of-memory messages, and a
read-only out refused with TypeError whatever the container."""
import array
import mmap
import os
import subprocess
import sys
import textwrap
import unittest
import warnings

import numpy as np

import g711

try:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        import audioop
except ImportError:
    audioop = None


class MessageTest(unittest.TestCase):
    @unittest.skipIf(os.environ.get("G711_SANITIZED"), "address-space limits mean nothing under a sanitizer")
    def test_out_of_memory_as_audioop(self):
        # Under an address-space limit that the input fits in but the output does not, each
        # function fails as audioop's does, message included: live where audioop imports,
        # else as Python 3.11's audioop answered.
        program = textwrap.dedent("""
            import resource, sys, warnings
            warnings.simplefilter("ignore", DeprecationWarning)
            import g711
            try:
                import audioop
            except ImportError:
                audioop = None
            big = bytes(200_000_000)
            resource.setrlimit(resource.RLIMIT_AS, (700_000_000, 700_000_000))
            calls = [("alaw2lin", (big, 4)), ("ulaw2lin", (big, 4)), ("ratecv", (big, 1, 1, 1, 4, None)),
                     ("ratecv", (big, 2, 2, 8000, 32000, None))]
            for module in (g711, audioop):
                for name, args in calls:
                    if module is None:
                        continue
                    try:
                        getattr(module, name)(*args)
                        print(name, "no error")
                    except MemoryError as e:
                        print(name, repr(e))
            """)
        child = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
        self.assertEqual(child.returncode, 0, child.stderr)
        stored = ["alaw2lin MemoryError()", "ulaw2lin MemoryError()",
                  "ratecv MemoryError('not enough memory for output buffer')",
                  "ratecv MemoryError('not enough memory for output buffer')"]
        lines = child.stdout.splitlines()
        self.assertEqual(lines[:4], stored)
        if audioop is not None:
            self.assertEqual(lines[4:], stored)

    def test_a_read_only_out_is_a_type_error(self):
        codes = bytes(range(256)) * 2
        samples = np.zeros(512, np.int16)
        frozen = np.zeros(512, np.uint8)
        frozen.flags.writeable = False
        frozen16 = np.zeros(512, np.int16)
        frozen16.flags.writeable = False
        with mmap.mmap(-1, 1024, prot=mmap.PROT_READ) as read_only_map:
            cases = [
                ("numpy array", g711.encode_alaw, samples, frozen),
                ("numpy int16 array", g711.decode_ulaw, codes, frozen16),
                ("bytes", g711.encode_ulaw, samples, bytes(512)),
                ("read-only memoryview", g711.decode_alaw, codes,
                 memoryview(array.array("h", bytes(1024))).toreadonly()),
                ("read-only mmap", g711.encode_alaw, samples, read_only_map),
            ]
            for name, function, argument, out in cases:
                with self.subTest(name):
                    with self.assertRaisesRegex(TypeError, "^out must be a writable buffer$"):
                        function(argument, out)
        # Writable ones of the same kinds are taken.
        for out in [np.zeros(512, np.uint8), bytearray(512), memoryview(bytearray(512))]:
            self.assertIs(g711.encode_alaw(samples, out), out)


if __name__ == "__main__":
    unittest.main()
