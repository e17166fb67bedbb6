"""The g711 host and the files it writes, checked with independent readers."""
import math
import os
import subprocess
import unittest
import wave

from g711_testlib import LIBRARY, TempDirTest, need, pcm_bytes, run_tool


def tone(seconds, rate=8000):
    return [int(20000 * math.sin(2 * math.pi * 440 * i / rate) * math.exp(-i / (rate * seconds)))
            for i in range(int(seconds * rate))]


class Commands(TempDirTest):
    def test_help_describes_every_command(self):
        out = run_tool("--help")
        self.assertEqual(out.returncode, 0)
        for word in ("encode", "decode", "record", "16-bit", "A-law", "8000"):
            self.assertIn(word, out.stdout)

    def test_bad_usage_exits_2(self):
        for args in ((), ("encode", "only-one"), ("frobnicate", "a", "b"), ("record", "x.wav", "soon")):
            self.assertEqual(run_tool(*args).returncode, 2, args)

    def test_failures_exit_1_with_one_line_on_stderr(self):
        with open(self.path("in"), "wb") as f:
            f.write(b"\x01\x02" * 100)
        cases = [("encode", self.path("missing"), self.path("out"), "cannot read"),
                 ("decode", self.path("missing"), self.path("out"), "cannot read"),
                 ("encode", self.path("in"), self.path("in"), "is the input file"),
                 ("decode", self.path("in"), "/dev/full", "cannot write /dev/full")]
        for command, src, dst, says in cases:
            out = run_tool(command, src, dst)
            self.assertEqual(out.returncode, 1, (command, src, dst))
            lines = out.stderr.splitlines()
            self.assertEqual(len(lines), 1, out.stderr)
            self.assertTrue(lines[0].startswith("g711: "), lines[0])
            self.assertIn(says, lines[0])
        with open(self.path("in"), "rb") as f:
            self.assertEqual(f.read(), b"\x01\x02" * 100)

    def test_non_ascii_paths_from_the_command_line(self):
        src = self.path("音声.raw")
        with open(src, "wb") as f:
            f.write(pcm_bytes(tone(0.1)))
        self.assertEqual(run_tool("encode", src, self.path("音声.alaw")).returncode, 0)
        self.assertEqual(run_tool("decode", self.path("音声.alaw"), self.path("音声.wav")).returncode, 0)
        with wave.open(self.path("音声.wav")) as w:
            self.assertEqual(w.getnframes(), 800)


class WavFiles(TempDirTest):
    """Every WAV we write must read back as 8000 Hz mono 16-bit with exactly our frames."""

    def decode(self, codes):
        with open(self.path("in.alaw"), "wb") as f:
            f.write(codes)
        out = run_tool("decode", self.path("in.alaw"), self.path("out.wav"))
        self.assertEqual(out.returncode, 0, out.stderr)
        return self.path("out.wav")

    def test_python_wave_reads_our_files(self):
        for n in (0, 1, 999, 1000, 2500, 8000, 12345):
            with wave.open(self.decode(bytes((i * 37) & 0xFF for i in range(n)))) as w:
                self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()),
                                 (1, 2, 8000, n), n)
                self.assertEqual(w.getcomptype(), "NONE")

    @need("soxi")
    def test_soxi_reads_our_files(self):
        path = self.decode(bytes(range(256)) * 50)
        info = {k: subprocess.run(["soxi", "-" + k, path], capture_output=True, text=True).stdout.strip()
                for k in ("r", "c", "b", "s", "e")}
        self.assertEqual(info, {"r": "8000", "c": "1", "b": "16", "s": "12800",
                                "e": "Signed Integer PCM"})

    @need("sox")
    def test_samples_agree_with_sox_for_every_code(self):
        codes = bytes(range(256)) * 4 + bytes((i * 101) & 0xFF for i in range(2500))
        ours = self.decode(codes)
        with wave.open(ours) as w:
            our_samples = w.readframes(w.getnframes())
        theirs = subprocess.run(["sox", "-t", "al", "-r", "8000", "-c", "1", self.path("in.alaw"),
                                 "-t", "s16", "-e", "signed", "-"], capture_output=True, check=True).stdout
        self.assertEqual(our_samples, theirs)

    @need("ffmpeg")
    def test_samples_agree_with_ffmpeg(self):
        ours = self.decode(bytes(range(256)) * 3)
        with wave.open(ours) as w:
            our_samples = w.readframes(w.getnframes())
        theirs = subprocess.run(["ffmpeg", "-v", "error", "-f", "alaw", "-ar", "8000", "-ac", "1", "-i",
                                 self.path("in.alaw"), "-f", "s16le", "-"], capture_output=True,
                                check=True).stdout
        self.assertEqual(our_samples, theirs)

    def test_round_trip_of_a_tone_stays_close(self):
        samples = tone(1.0)
        with open(self.path("tone.raw"), "wb") as f:
            f.write(pcm_bytes(samples))
        self.assertEqual(run_tool("encode", self.path("tone.raw"), self.path("tone.alaw")).returncode, 0)
        self.assertEqual(os.path.getsize(self.path("tone.alaw")), len(samples))
        self.assertEqual(run_tool("decode", self.path("tone.alaw"), self.path("tone.wav")).returncode, 0)
        with wave.open(self.path("tone.wav")) as w:
            back = memoryview(w.readframes(w.getnframes())).cast("h")
        noise = sum((a - b) ** 2 for a, b in zip(samples, back))
        signal = sum(a * a for a in samples)
        self.assertGreater(10 * math.log10(signal / noise), 30)  # G.711 gives about 38 dB


@need("nm")
class Library(unittest.TestCase):
    def test_only_the_listed_exports_are_visible(self):
        out = subprocess.run(["nm", "-D", "--defined-only", LIBRARY], capture_output=True, text=True,
                             check=True).stdout
        names = sorted(line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip())
        self.assertEqual(names, ["G711ALawDecode", "G711ALawEncode", "G711ALawToMuLaw", "G711Decoder",
                                 "G711Encoder", "G711MuLawDecode", "G711MuLawEncode", "G711MuLawToALaw",
                                 "G711PlcConceal", "G711PlcCreate", "G711PlcDestroy", "G711PlcFlush",
                                 "G711PlcGoodFrame", "G711PlcLostFrame", "G711PlcReceive",
                                 "G711SoundRecorderStart", "G711SoundRecorderStop"])


if __name__ == "__main__":
    unittest.main()
