"""examples/dask_convert.py on a LocalCluster whose scratch folder is in the build tree:
each output is the g711 tool's A-law WAV of its input, and a bad file is reported (exit 1)
without losing the others."""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest
import wave

import numpy as np

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "dask_convert.py"


def write_wav(path, samples, channels=1, rate=8000):
    path.parent.mkdir(parents=True, exist_ok=True)
    with wave.open(str(path), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.astype("<i2").tobytes())


class DaskExampleTest(unittest.TestCase):
    def test_tree_on_a_local_cluster(self):
        tool = os.environ.get("G711_TOOL")
        if not tool:
            self.skipTest("G711_TOOL is not set")
        scratch = pathlib.Path(tempfile.mkdtemp(dir=os.environ.get("G711_SCRATCH")))
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", str(scratch)], check=True))
        src, dst = scratch / "in", scratch / "out"
        rng = np.random.default_rng(9)
        good = {
            "a.wav": rng.integers(-32768, 32768, 8000),
            "calls/2024/b.wav": rng.integers(-32768, 32768, 1001),  # odd: a pad byte
            "calls/2024/empty.wav": np.zeros(0),
            "calls/c d é.wav": np.arange(-32768, 32768, 7),
        }
        for name, samples in good.items():
            write_wav(src / name, samples)
        bad = {"calls/stereo.wav", "calls/16k.wav", "broken.wav"}
        write_wav(src / "calls/stereo.wav", rng.integers(-100, 100, 400), channels=2)
        write_wav(src / "calls/16k.wav", rng.integers(-100, 100, 400), rate=16000)
        (src / "broken.wav").write_bytes(b"RIFF\x10\0\0\0WAVEjunk")
        (src / "notes.txt").write_text("not audio")

        proc = subprocess.run(
            [sys.executable, str(EXAMPLE), str(src), str(dst), "--workers", "2",
             "--local-directory", str(scratch / "dask")],
            capture_output=True, text=True, timeout=240)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        for name in bad:
            self.assertIn("%s failed" % name, proc.stderr)
            self.assertFalse((dst / name).exists())
        self.assertIn("converted 4 of 7 files", proc.stdout)
        for name in good:
            with self.subTest(name):
                expected = scratch / "expected.wav"
                subprocess.run([tool, "convert", "--to", "wav-alaw", str(src / name), str(expected)],
                               check=True, capture_output=True)
                self.assertEqual((dst / name).read_bytes(), expected.read_bytes())
        self.assertEqual(sorted(p.name for p in dst.rglob("*") if p.is_file()),
                         sorted(pathlib.Path(n).name for n in good))


if __name__ == "__main__":
    unittest.main()
