"""encode_file / decode_file: the library's conversions, their progress lines, and OSError
naming the file that failed."""
import errno
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest
import wave

import numpy as np

import g711


class FileTest(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(dir=os.environ.get("G711_SCRATCH")))
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", str(self.dir)], check=True))
        rng = np.random.default_rng(1)
        self.samples = rng.integers(-32768, 32768, 12345, dtype=np.int16)
        self.pcm = self.dir / "in.pcm"
        self.pcm.write_bytes(self.samples.astype("<i2").tobytes() + b"\x01")  # an odd last byte

    def test_round_trip_and_progress_lines(self):
        # In a child, so that the library's lines on the process's standard output are seen.
        program = (
            "import sys, g711\n"
            "print('before', flush=False)\n"
            "g711.encode_file(sys.argv[1], sys.argv[2])\n"
            "g711.decode_file(sys.argv[2], sys.argv[3])\n"
            "print('after')\n"
        )
        codes, wav = self.dir / "out.alaw", pathlib.Path(self.dir / "out.wav")
        out = subprocess.run([sys.executable, "-c", program, str(self.pcm), str(codes), str(wav)],
                             capture_output=True, text=True, check=True).stdout.splitlines()
        chunks_in, chunks_codes = -(-24691 // 1000), -(-12345 // 1000)
        self.assertEqual(out, ["before"] + ["G711a encode start......"] * chunks_in
                         + ["G711a decode start......"] * chunks_codes + ["after"])
        self.assertEqual(codes.read_bytes(), g711.encode_alaw(self.samples).tobytes())
        with wave.open(str(wav)) as w:
            self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate()), (1, 2, 8000))
            decoded = np.frombuffer(w.readframes(w.getnframes()), "<i2")
        np.testing.assert_array_equal(decoded, g711.decode_alaw(codes.read_bytes()))

    def test_path_like_and_bytes_paths(self):
        out = self.dir / "é.alaw"
        g711.encode_file(self.pcm, os.fsencode(out))
        self.assertEqual(out.read_bytes(), g711.encode_alaw(self.samples).tobytes())

    def test_a_fifo_as_input_is_read_once(self):
        # A writer's data goes to the first reader that opens the FIFO: a check that opened
        # it first would leave the conversion waiting for a writer that has gone.
        fifo = self.dir / "fifo"
        os.mkfifo(fifo)
        out = self.dir / "fifo.alaw"
        writer = subprocess.Popen(["sh", "-c", 'cat "$1" > "$2"', "sh", str(self.pcm), str(fifo)])
        try:
            subprocess.run([sys.executable, "-c", "import sys, g711; g711.encode_file(sys.argv[1], sys.argv[2])",
                            str(fifo), str(out)], check=True, timeout=30, stdout=subprocess.DEVNULL)
        finally:
            writer.kill()
            writer.wait()
        self.assertEqual(out.read_bytes(), g711.encode_alaw(self.samples).tobytes())

    def test_failures_name_the_file(self):
        missing = self.dir / "missing.pcm"
        folder = self.dir / "folder"
        folder.mkdir()
        existing = self.dir / "keep.alaw"
        existing.write_bytes(b"keep")
        not_utf8 = os.path.join(os.fsencode(self.dir), b"\xff.pcm")  # a name the library cannot take
        with open(not_utf8, "wb") as f:
            f.write(b"\0\0")
        cases = [
            ("missing input", g711.encode_file, missing, self.dir / "a", FileNotFoundError, errno.ENOENT, missing),
            ("missing input decode", g711.decode_file, missing, existing, FileNotFoundError, errno.ENOENT, missing),
            ("input is a folder", g711.decode_file, folder, self.dir / "b", IsADirectoryError, errno.EISDIR, folder),
            ("output in a missing folder", g711.encode_file, self.pcm, self.dir / "no" / "x", FileNotFoundError,
             errno.ENOENT, self.dir / "no" / "x"),
            ("output is a folder", g711.decode_file, self.pcm, folder, IsADirectoryError, errno.EISDIR, folder),
            ("output is the input", g711.encode_file, self.pcm, self.pcm, OSError, errno.EINVAL, self.pcm),
            ("input name not UTF-8", g711.encode_file, not_utf8, self.dir / "d", OSError, errno.EILSEQ, not_utf8),
        ]
        for name, function, src, dst, error, number, filename in cases:
            with self.subTest(name):
                with self.assertRaises(error) as caught:
                    function(src, dst)
                self.assertEqual(caught.exception.errno, number)
                self.assertEqual(caught.exception.filename, filename)
        # Nothing that existed was damaged by a failed call, nor made by one that failed on
        # its input.
        self.assertFalse((self.dir / "a").exists() or (self.dir / "d").exists())
        self.assertEqual(existing.read_bytes(), b"keep")
        self.assertEqual(self.pcm.read_bytes()[:4], self.samples.astype("<i2").tobytes()[:4])
        with self.assertRaises(TypeError):
            g711.encode_file(12, self.dir / "c")
        with self.assertRaises(TypeError):
            g711.encode_file(self.pcm)


if __name__ == "__main__":
    unittest.main()
