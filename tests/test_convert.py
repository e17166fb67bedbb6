"""g711 convert: any audio in, 8000 Hz mono G.711 or PCM out, checked with independent
readers (sox, ffmpeg, Python) and against the library's own encoder and decoder."""
import os
import re
import shlex
import signal
import struct
import subprocess
import unittest
import warnings
import wave

import audioop_answers as audioop
from convert_testlib import (frequency, pcm_wav_samples, riff_chunks, rms_dbfs, s16_samples, sox,
                             wav_bytes)
from g711_testlib import TOOL, TempDirTest, need, pcm_bytes, read_bytes, run_tool, wait_until, write_bytes
from test_tool_args import UTF8_CASES

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    try:
        import sunau
    except ImportError:  # gone from Python 3.13
        sunau = None

# Every output format: (name, file name, what soxi -e says, ffmpeg's input options for raw).
OUTPUTS = [
    ("alaw", "o.al", None, ["-f", "alaw"]),
    ("ulaw", "o.ul", None, ["-f", "mulaw"]),
    ("s16", "o.raw", None, ["-f", "s16le"]),
    ("wav", "o.wav", "Signed Integer PCM", []),
    ("wav-alaw", "o.wav", "A-law", []),
    ("wav-ulaw", "o.wav", "u-law", []),
    ("au-alaw", "o.au", "A-law", []),
    ("au-ulaw", "o.au", "u-law", []),
]
LAW = {"alaw": "alaw", "wav-alaw": "alaw", "au-alaw": "alaw", "ulaw": "ulaw", "wav-ulaw": "ulaw",
       "au-ulaw": "ulaw"}


class ConvertTest(TempDirTest):
    def convert(self, *args, ok=True):
        out = run_tool("convert", "-q", *args)
        if ok:
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(out.stdout, "")
        return out

    def wait_for(self, condition):
        self.assertTrue(wait_until(condition), "timed out")

    def codes(self, law, src):
        """Raw codes of src in the given law."""
        self.convert("--to", law, src, self.path("codes." + law[0] + "l"))
        return read_bytes(self.path("codes." + law[0] + "l"))

    def our_decode(self, law, codes):
        write_bytes(self.path("dec.in"), codes)
        out = subprocess.run([TOOL, "convert", "-q", "--from", law, "--to", "s16", self.path("dec.in"), "-"],
                             capture_output=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout


class LibraryEquality(ConvertTest):
    """8000 Hz mono 16-bit input is never resampled: its codes are exactly the encoder
    export's, and an A-law input decodes exactly as the decoder export does."""

    def test_alaw_codes_equal_the_encoder_export(self):
        samples = list(range(-32768, 32768, 3)) + [-32768, 32767, 0, -1, 1]
        write_bytes(self.path("in.raw"), pcm_bytes(samples))
        write_bytes(self.path("in.wav"), wav_bytes(samples, 8000, 1, "s16"))
        subprocess.run([TOOL, "encode", self.path("in.raw"), self.path("lib.al")], stdout=subprocess.DEVNULL,
                       check=True)
        expected = read_bytes(self.path("lib.al"))
        for src in ("in.wav", "in.raw"):
            self.convert(self.path(src), self.path("out.al"))
            self.assertEqual(read_bytes(self.path("out.al")), expected, src)

    def test_wav_of_alaw_equals_the_decoder_export(self):
        codes = bytes(range(256)) * 3 + bytes((i * 77) & 0xFF for i in range(1001))
        write_bytes(self.path("in.al"), codes)
        subprocess.run([TOOL, "decode", self.path("in.al"), self.path("lib.wav")], stdout=subprocess.DEVNULL,
                       check=True)
        expected = read_bytes(self.path("lib.wav"))
        self.convert(self.path("in.al"), self.path("out.wav"))
        self.assertEqual(read_bytes(self.path("out.wav")), expected)
        # The same through standard input and a standard output that is a regular file.
        with open(self.path("in.al"), "rb") as fin, open(self.path("stdout.wav"), "wb") as fout:
            out = subprocess.run([TOOL, "convert", "-q", "--from", "alaw", "--to", "wav", "-", "-"], stdin=fin,
                                 stdout=fout, stderr=subprocess.PIPE)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(read_bytes(self.path("stdout.wav")), expected)


class Rules(ConvertTest):
    """--rules picks the encoders' arithmetic; Python's audioop (3.11) is the oracle for
    its own, and for G.191's A-law, which it equals (its stored answers where it is gone)."""

    def test_each_rules_value_on_all_65536_samples(self):
        samples = pcm_bytes(range(-32768, 32768))
        write_bytes(self.path("all.raw"), samples)
        subprocess.run([TOOL, "encode", self.path("all.raw"), self.path("lib.al")], stdout=subprocess.DEVNULL,
                       check=True)
        theirs = {"alaw": audioop.table("lin2alaw", samples, 2), "ulaw": audioop.table("lin2ulaw", samples, 2)}
        # (law, rules, expected codes or None, inputs that differ from audioop's codes)
        cases = [
            ("alaw", None, read_bytes(self.path("lib.al")), 889),
            ("alaw", "library", read_bytes(self.path("lib.al")), 889),
            ("alaw", "g191", theirs["alaw"], 0),
            ("alaw", "audioop", theirs["alaw"], 0),
            ("ulaw", "library", None, 381),
            ("ulaw", "g191", None, 508),
            ("ulaw", "audioop", theirs["ulaw"], 0),
            ("alaw", "alawmulaw", None, 127),
            ("ulaw", "alawmulaw", None, 381),
        ]
        for law, rules, expected, differ in cases:
            with self.subTest(law=law, rules=rules):
                args = ["--from", "s16", "--to", law] + (["--rules", rules] if rules else [])
                self.convert(*args, self.path("all.raw"), self.path("out"))
                codes = read_bytes(self.path("out"))
                if expected is not None:
                    self.assertEqual(codes, expected)
                self.assertEqual(sum(a != b for a, b in zip(codes, theirs[law])), differ)

    def test_an_unknown_rules_value_is_bad_usage(self):
        out = run_tool("convert", "--rules", "sox", "--from", "s16", "--to", "ulaw", self.path("x.raw"),
                       self.path("o"))
        self.assertEqual(out.returncode, 2)
        self.assertIn("--rules takes library, g191, audioop or alawmulaw", out.stderr)


class LawWavHeader(ConvertTest):
    """The A-law WAV header byte for byte: with the real sizes in a file, and with the
    largest ones where a pipe cannot be rewound."""

    FILE = bytes.fromhex("52494646 1c040000 57415645 666d7420 12000000 06000100 401f0000 401f0000"
                         "01000800 0000 66616374 04000000 e9030000 64617461 e9030000")
    PIPE = bytes.fromhex("52494646 ffffffff 57415645 666d7420 12000000 06000100 401f0000 401f0000"
                         "01000800 0000 66616374 04000000 ffffffff 64617461 ffffffff")

    def test_header_bytes(self):
        write_bytes(self.path("in.raw"), pcm_bytes([(i * 997) % 20000 - 10000 for i in range(1001)]))
        codes = self.codes("alaw", self.path("in.raw"))
        self.convert("--to", "wav-alaw", self.path("in.raw"), self.path("out.wav"))
        self.assertEqual(read_bytes(self.path("out.wav")), self.FILE + codes + b"\0")
        piped = subprocess.run([TOOL, "convert", "-q", "--to", "wav-alaw", self.path("in.raw"), "-"],
                               capture_output=True, check=True).stdout
        self.assertEqual(piped, self.PIPE + codes + b"\0")


@need("sox", "soxi", "ffmpeg")
class Readers(ConvertTest):
    """Every output format, read back by sox, ffmpeg and Python."""

    def test_every_output_format(self):
        src = self.path("in.wav")
        sox("-n", "-r", 44100, "-c", 2, src, "synth", 0.3, "sine", 1000, "vol", 0.5)
        codes = {law: self.codes(law, src) for law in ("alaw", "ulaw")}
        self.convert("--to", "s16", src, self.path("ref.raw"))
        s16 = read_bytes(self.path("ref.raw"))
        frames = len(s16) // 2
        self.assertEqual(frames, 2400)
        for name, file_name, encoding, raw_options in OUTPUTS:
            with self.subTest(name):
                out = self.path(name + "-" + file_name)
                self.convert("--to", name, src, out)
                data = read_bytes(out)
                if encoding:
                    info = {k: subprocess.run(["soxi", "-" + k, out], capture_output=True, text=True).stdout.strip()
                            for k in ("r", "c", "s", "e")}
                    self.assertEqual(info, {"r": "8000", "c": "1", "s": str(frames), "e": encoding})
                decoded = subprocess.run(["ffmpeg", "-v", "error", *raw_options, *(["-ar", "8000", "-ac", "1"]
                                                                                   if raw_options else []),
                                          "-i", out, "-f", "s16le", "-"], capture_output=True, check=True).stdout
                law = LAW.get(name)
                # ffmpeg decodes our codes exactly as our codec does; PCM is ours as it is.
                self.assertEqual(decoded, self.our_decode(law, codes[law]) if law else s16)
                if name == "wav":
                    self.assertEqual(pcm_wav_samples(out), s16_samples(s16))
                elif name.startswith("wav-"):
                    self.check_law_wav(data, codes[law], 6 if law == "alaw" else 7)
                elif name.startswith("au-") and sunau:
                    with sunau.open(out) as a:
                        self.assertEqual((a.getframerate(), a.getnchannels(), a.getnframes()), (8000, 1, frames))
                        self.assertEqual(a.getcomptype(), "ULAW" if law == "ulaw" else "ALAW")
                    self.assertEqual(data[-frames:], codes[law])

    def check_law_wav(self, data, codes, tag):
        """18-byte fmt chunk, a fact chunk with the sample count, our codes as the data and
        the pad byte after odd-length data, all inside the declared RIFF size."""
        chunks = riff_chunks(data)
        self.assertEqual([c[0] for c in chunks], [b"fmt ", b"fact", b"data"])
        self.assertEqual(chunks[0][1:], (18, struct.pack("<HHIIHHH", tag, 1, 8000, 8000, 1, 8, 0)))
        self.assertEqual(chunks[1][1:], (4, struct.pack("<I", len(codes))))
        self.assertEqual(chunks[2][1:], (len(codes), codes))
        self.assertEqual(struct.unpack("<I", data[4:8])[0] + 8, len(data))
        self.assertEqual(len(data), 58 + len(codes) + len(codes) % 2)

    def test_odd_length_law_wav_is_padded(self):
        samples = [(i * 997) % 20000 - 10000 for i in range(1001)]
        write_bytes(self.path("in.wav"), wav_bytes(samples, 8000, 1, "s16"))
        self.convert("--to", "wav-ulaw", self.path("in.wav"), self.path("out.wav"))
        data = read_bytes(self.path("out.wav"))
        self.check_law_wav(data, self.codes("ulaw", self.path("in.wav")), 7)
        self.assertEqual(data[-1:], b"\0")
        decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", self.path("out.wav"), "-f", "s16le", "-"],
                                 capture_output=True, check=True).stdout
        self.assertEqual(len(decoded), 2 * 1001)


class UnreadableInputs(ConvertTest):
    """The ffmpeg hint comes only for a format libsndfile does not know, with a name the
    shell reads back as it is; an empty or damaged WAV gets the reason alone."""

    CASES = [  # file name, content, the hint is given
        ("it's a song.m4a", b"\0\0\0\x20ftypM4A " + bytes(200), True),
        ("$(touch x) `y`.m4a", b"\0\0\0\x20ftypM4A " + bytes(200), True),
        ("plain-name_1.m4a", b"\0\0\0\x20ftypM4A " + bytes(200), True),
        ("empty.wav", b"", False),
        ("no-data.wav", b"RIFF\x24\0\0\0WAVEjunk" + bytes(20), False),
        ("cut-short.wav", b"RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0", False),
    ]

    def test_hint_only_for_unknown_formats(self):
        for name, content, hinted in self.CASES:
            with self.subTest(name):
                write_bytes(self.path(name), content)
                out = self.convert(self.path(name), self.path("out.al"), ok=False)
                self.assertEqual(out.returncode, 1)
                self.assertEqual(len(out.stderr.splitlines()), 1, out.stderr)
                self.assertFalse(os.path.exists(self.path("out.al")))
                if not hinted:
                    self.assertNotIn("ffmpeg", out.stderr)
                    continue
                command = out.stderr.split("ffmpeg does (", 1)[1].rstrip().rstrip(")")
                self.assertEqual(shlex.split(command), ["ffmpeg", "-i", self.path(name), "out.wav"])
                quoted = self.path(name)
                if not re.fullmatch(r"[\w@%+=:,./-]+", quoted, re.ASCII):
                    quoted = "'" + quoted.replace("'", "'\\''") + "'"
                self.assertEqual(command, "ffmpeg -i %s out.wav" % quoted)
        self.assertIn("it is empty", self.convert(self.path("empty.wav"), self.path("o.al"), ok=False).stderr)


class Utf8Names(ConvertTest):
    """Names that are not valid UTF-8 are refused wherever they stand, before anything is
    read or written."""

    def test_bad_names_refused_in_every_place(self):
        src = os.fsencode(self.path("in.raw"))
        write_bytes(src, pcm_bytes(range(-500, 500)))
        d = os.fsencode(self.dir)
        for label, part, good in UTF8_CASES:
            if good:
                continue
            bad = os.path.join(d, part + b".al")
            for place, args in [("IN", [bad, os.path.join(d, b"o.wav")]),
                                ("OUT", [src, bad]),
                                ("-o DIR", [b"--to", b"alaw", b"-o", os.path.join(d, part), src]),
                                ("batch input", [b"--to", b"alaw", b"-o", os.path.join(d, b"out"), src, bad])]:
                with self.subTest(label, place=place):
                    before = set(os.listdir(d))
                    out = subprocess.run([os.fsencode(TOOL), b"convert", *args], capture_output=True, timeout=60)
                    self.assertEqual(out.returncode, 1)
                    lines = out.stderr.decode(errors="replace").splitlines()
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn("not a valid UTF-8 name", lines[0])
                    self.assertEqual(set(os.listdir(d)), before)


@need("sox", "soxi")
class Inputs(ConvertTest):
    """Input formats made by sox, at telephone and music rates: a 1 kHz tone at -9 dBFS
    comes out 8000 Hz mono A-law with its frequency, level and length."""

    CASES = [  # extension, rate, channels, sox encoding options
        ("wav", 8000, 1, ["-b", 16]),
        ("wav", 16000, 2, ["-b", 24]),
        ("wav", 48000, 2, ["-e", "floating-point", "-b", 32]),
        ("flac", 44100, 2, ["-b", 16]),
        ("flac", 48000, 1, ["-b", 24]),
        ("aiff", 44100, 1, ["-b", 16]),
        ("aiff", 48000, 2, ["-b", 24]),
        ("au", 16000, 1, ["-b", 16]),
        ("au", 44100, 2, ["-e", "floating-point", "-b", 32]),
    ]

    def test_table_of_inputs(self):
        for ext, rate, channels, encoding in self.CASES:
            with self.subTest(ext=ext, rate=rate, channels=channels, encoding=encoding):
                src = self.path("in.%s" % ext)
                sox("-n", "-r", rate, "-c", channels, *encoding, src, "synth", 0.5, "sine", 1000, "vol", 0.5)
                out = self.path("out.wav")
                self.convert("--to", "wav-alaw", src, out)
                self.assertEqual([subprocess.run(["soxi", o, out], capture_output=True, text=True).stdout.strip()
                                  for o in ("-r", "-c", "-e")], ["8000", "1", "A-law"])
                codes = riff_chunks(read_bytes(out))[2][2]
                self.assertEqual(len(codes), 4000)
                samples = s16_samples(self.our_decode("alaw", codes))[400:-400]
                self.assertAlmostEqual(frequency(samples), 1000, delta=0.5)
                self.assertAlmostEqual(rms_dbfs(samples), -9.03, delta=0.15)

    def test_unreadable_format_names_a_tool_that_reads_it(self):
        write_bytes(self.path("song.m4a"), b"\0\0\0\x20ftypM4A " + bytes(200))
        out = self.convert(self.path("song.m4a"), self.path("out.wav"), ok=False)
        self.assertEqual(out.returncode, 1)
        self.assertEqual(len(out.stderr.splitlines()), 1, out.stderr)
        self.assertIn("song.m4a", out.stderr)
        self.assertIn("ffmpeg", out.stderr)
        self.assertFalse(os.path.exists(self.path("out.wav")))


class Samples(ConvertTest):
    """Rounding to 16 bits happens last, half away from zero, without dither; what lies
    beyond full scale is clipped and counted."""

    def run_wav(self, data):
        write_bytes(self.path("in.wav"), data)
        out = run_tool("convert", "--to", "s16", self.path("in.wav"), self.path("out.raw"))
        self.assertEqual(out.returncode, 0, out.stderr)
        return s16_samples(read_bytes(self.path("out.raw"))), out.stderr

    def test_24_bit_samples_round_instead_of_truncating(self):
        cases = [  # 24-bit value, 16-bit result
            (0x123480, 0x1235), (0x1234FF, 0x1235), (0x12347F, 0x1234), (0x123400, 0x1234),
            (-0x123480, -0x1235), (-0x1234FF, -0x1235), (-0x123401, -0x1234), (-1, 0), (0xFF, 1),
            (-0x800000, -0x8000), (0x7FFF7F, 0x7FFF),
        ]
        got, stderr = self.run_wav(wav_bytes([c[0] for c in cases], 8000, 1, "s24"))
        self.assertEqual(got, [c[1] for c in cases])
        self.assertNotIn("clipped", stderr)

    def test_floats_beyond_full_scale_clip_and_are_counted(self):
        cases = [(0.0, 0), (0.5, 16384), (-0.25, -8192), (0.999, 32735), (-1.0, -32768), (1.0, 32767),
                 (1.5, 32767), (-1.5, -32768), (1.2, 32767)]
        got, stderr = self.run_wav(wav_bytes([c[0] for c in cases], 8000, 1, "f32"))
        self.assertEqual(got, [c[1] for c in cases])
        self.assertIn("4 samples clipped", stderr)

    def test_overshoot_of_resampling_is_clipped_after_it(self):
        # A full-scale square wave rings past full scale once resampled.
        square = [32767 if (i // 50) % 2 else -32768 for i in range(44100)]
        got, stderr = self.run_wav(wav_bytes(square, 44100, 1, "s16"))
        self.assertIn("samples clipped", stderr)
        self.assertEqual((max(got), min(got)), (32767, -32768))

    def test_stereo_channels_that_cancel_give_silence(self):
        for rate in (8000, 44100):
            tone = [int(20000 * ((i * 7) % 100 - 50) / 50) for i in range(rate // 2)]
            frames = [v for s in tone for v in (s, -s)]
            got, _ = self.run_wav(wav_bytes(frames, rate, 2, "s16"))
            self.assertEqual(set(got), {0}, rate)

    def test_deterministic_and_without_dither(self):
        write_bytes(self.path("silence.wav"), wav_bytes([0] * 88200, 44100, 2, "s16"))
        self.convert("--to", "alaw", self.path("silence.wav"), self.path("s.al"))
        self.assertEqual(set(read_bytes(self.path("s.al"))), {0xD5})  # A-law's code for 0
        tone = [int(30000 * ((i * 13) % 200 - 100) / 100) for i in range(2 * 44100)]
        write_bytes(self.path("in.wav"), wav_bytes(tone, 44100, 2, "s16"))
        runs = []
        for i in range(2):
            self.convert("--to", "wav-ulaw", self.path("in.wav"), self.path("out%d.wav" % i))
            runs.append(read_bytes(self.path("out%d.wav" % i)))
        self.assertEqual(runs[0], runs[1])


@need("sox")
class Streaming(ConvertTest):
    def test_pipes_at_both_ends(self):
        src = self.path("in.wav")
        sox("-n", "-r", 48000, "-c", 2, src, "synth", 1, "sine", 440, "vol", 0.3)
        expected = self.codes("ulaw", src)
        made = subprocess.Popen(["sox", "-q", "-D", src, "-t", "wav", "-"], stdout=subprocess.PIPE)
        first = subprocess.Popen([TOOL, "convert", "-q", "--to", "ulaw", "-", "-"], stdin=made.stdout,
                                 stdout=subprocess.PIPE)
        second = subprocess.Popen([TOOL, "convert", "-q", "--from", "ulaw", "--to", "wav-ulaw", "-", "-"],
                                  stdin=first.stdout, stdout=subprocess.PIPE)
        made.stdout.close()
        first.stdout.close()
        piped = second.communicate()[0]
        self.assertEqual([made.wait(), first.wait(), second.returncode], [0, 0, 0])
        # Through a pipe the sizes are unknown: every size field holds its largest value.
        self.assertEqual(piped[4:8] + piped[46:50] + piped[54:58], b"\xff" * 12)
        self.assertEqual(piped[58:], expected)
        # Into a regular file the same bytes get their real sizes.
        with open(self.path("stdout.wav"), "wb") as f:
            subprocess.run([TOOL, "convert", "-q", "--to", "wav-ulaw", src, "-"], stdout=f, check=True)
        self.convert("--to", "wav-ulaw", src, self.path("file.wav"))
        self.assertEqual(read_bytes(self.path("stdout.wav")), read_bytes(self.path("file.wav")))
        reader = subprocess.Popen([TOOL, "convert", "-q", "--to", "wav", src, "-"], stdout=subprocess.PIPE)
        with wave.open(reader.stdout) as w:
            self.assertEqual(len(w.readframes(1 << 30)), 16000)
        reader.stdout.close()
        self.assertEqual(reader.wait(), 0)

    def test_headerless_standard_input_needs_from(self):
        out = subprocess.run([TOOL, "convert", "--to", "alaw", "-", self.path("x.al")], input=bytes(1000),
                             capture_output=True)
        self.assertEqual(out.returncode, 1)
        self.assertIn(b"--from", out.stderr)


class Usage(ConvertTest):
    def test_usage_errors_exit_2(self):
        write_bytes(self.path("in.wav"), wav_bytes([0] * 100, 8000, 1, "s16"))
        src = self.path("in.wav")
        cases = [
            (src,),
            ("--to", "alaw", src, self.path("out.wav")),
            ("--to", "gsm", src, self.path("out.gsm")),
            (src, self.path("out.xyz")),
            (src, "-"),
            ("-o", self.path("d"), src),
            ("--to", "alaw", "-o", self.path("d"), "-"),
            ("--frobnicate", src, self.path("out.wav")),
            ("--to",),
            ("--from", "mp3", src, self.path("o.wav")),
            ("--rate", "44100", src, self.path("o.wav")),
            ("-j", "0", "--to", "alaw", "-o", self.path("d"), src),
        ]
        for args in cases:
            out = run_tool("convert", *args)
            self.assertEqual(out.returncode, 2, (args, out.stderr))
            self.assertTrue(out.stderr.startswith("g711: convert: "), out.stderr)
            self.assertEqual(out.stdout, "")
        self.assertFalse(os.path.exists(self.path("d")))

    def test_help_lists_every_format_with_an_example(self):
        out = run_tool("convert", "--help")
        self.assertEqual(out.returncode, 0)
        for name, file_name, _, _ in OUTPUTS:
            self.assertIn("  " + name + " ", out.stdout)
        for word in ("FLAC", "standard input", "g711 convert --to wav-alaw", "-o "):
            self.assertIn(word, out.stdout)
        self.assertEqual(run_tool("help", "convert").stdout, out.stdout)


class NothingLost(ConvertTest):
    """Failures give one line naming the file, exit 1, and leave no output, no temporary
    file and any older file of that name as it was."""

    def test_failures(self):
        good = self.path("in.wav")
        write_bytes(good, wav_bytes([100] * 8000, 44100, 1, "s16"))
        write_bytes(self.path("broken.wav"), b"RIFF\x24\0\0\0WAVEfmt junk" + bytes(30))
        os.mkdir(self.path("folder"))
        cases = [  # arguments, what the line names
            ((self.path("missing.wav"), self.path("old.al")), "missing.wav"),
            ((self.path("broken.wav"), self.path("old.al")), "broken.wav"),
            ((self.path("folder"), self.path("old.al")), "folder"),
            ((good, self.path("no/such/dir/out.al")), "out.al"),
            ((good, "/dev/full", "--to", "alaw"), "No space left"),
            ((good, good), "in.wav"),
            (("--to", "wav", good, self.path("link.wav")), "link.wav"),
        ]
        os.symlink(good, self.path("link.wav"))
        write_bytes(self.path("old.al"), b"older file")
        before = sorted(os.listdir(self.dir))
        for args, named in cases:
            out = run_tool("convert", *args)
            self.assertEqual(out.returncode, 1, (args, out.stderr))
            self.assertEqual(len(out.stderr.splitlines()), 1, out.stderr)
            self.assertIn(named, out.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), before)
        self.assertEqual(read_bytes(self.path("old.al")), b"older file")
        self.assertEqual(read_bytes(good), wav_bytes([100] * 8000, 44100, 1, "s16"))

    def test_write_failure_keeps_the_older_file(self):
        """A file size limit makes a write fail halfway, as a full disk would."""
        import resource

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # the write fails instead
            resource.setrlimit(resource.RLIMIT_FSIZE, (10000, 10000))

        write_bytes(self.path("in.wav"), wav_bytes([1000] * 16000, 8000, 1, "s16"))
        write_bytes(self.path("out.wav"), b"older file")
        out = subprocess.run([TOOL, "convert", "--to", "wav-alaw", self.path("in.wav"), self.path("out.wav")],
                             capture_output=True, text=True, preexec_fn=limit)
        self.assertEqual(out.returncode, 1)
        self.assertEqual(out.stderr, "g711: cannot write %s: File too large\n" % self.path("out.wav"))
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.wav", "out.wav"])
        self.assertEqual(read_bytes(self.path("out.wav")), b"older file")

    def test_sigterm_mid_conversion(self):
        """Killed while reading a pipe: the older output survives, nothing else is left."""
        write_bytes(self.path("out.wav"), b"older file")
        proc = subprocess.Popen([TOOL, "convert", "-q", "--from", "s16", "--to", "wav", "-", self.path("out.wav")],
                                stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        proc.stdin.write(bytes(160000))
        proc.stdin.flush()
        self.wait_for(lambda: any(n.startswith(".out.wav") for n in os.listdir(self.dir)))
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=10)
        self.assertEqual(proc.returncode, -signal.SIGTERM)
        self.assertEqual(os.listdir(self.dir), ["out.wav"])
        self.assertEqual(read_bytes(self.path("out.wav")), b"older file")



@need("sox")
class Batches(ConvertTest):
    def make_inputs(self):
        os.mkdir(self.path("in"))
        names = []
        for name, rate, channels in (("a.wav", 44100, 2), ("b.flac", 48000, 1), ("c.au", 8000, 1)):
            sox("-n", "-r", rate, "-c", channels, self.path("in/" + name), "synth", 0.5, "sine", 700, "vol", 0.4)
            names.append(self.path("in/" + name))
        return names

    def test_batch_names_outputs_and_survives_a_broken_input(self):
        inputs = self.make_inputs()
        write_bytes(self.path("in/d.wav"), b"RIFF junk")
        for to, ext in (("alaw", ".al"), ("wav-ulaw", ".wav"), ("au-alaw", ".au")):
            outdir = self.path("out-" + to)
            out = run_tool("convert", "--to", to, "-o", outdir, "-j", "3", *inputs, self.path("in/d.wav"))
            self.assertEqual(out.returncode, 1, out.stderr)
            errors = [l for l in out.stderr.splitlines() if "d.wav" in l]
            self.assertEqual(len(errors), 1, out.stderr)
            self.assertEqual(sorted(os.listdir(outdir)), ["a" + ext, "b" + ext, "c" + ext])
            for i, name in enumerate("abc"):
                self.convert("--to", to, inputs[i], self.path("single" + ext))
                self.assertEqual(read_bytes(os.path.join(outdir, name + ext)), read_bytes(self.path("single" + ext)))

    def test_batches_that_would_lose_a_file_are_refused_before_writing(self):
        inputs = self.make_inputs()
        os.mkdir(self.path("other"))
        write_bytes(self.path("other/a.aiff"), read_bytes(inputs[0]))
        cases = [
            ("--to", "alaw", "-o", self.path("out"), inputs[0], self.path("other/a.aiff")),  # both a.al
            ("--to", "alaw", "-o", self.path("out"), inputs[1], inputs[1]),
            ("--to", "wav", "-o", self.path("in"), inputs[0], inputs[1]),  # a.wav over itself
        ]
        before = read_bytes(inputs[0])
        for args in cases:
            out = run_tool("convert", *args)
            self.assertEqual(out.returncode, 1, (args, out.stderr))
            self.assertEqual(len(out.stderr.splitlines()), 1, out.stderr)
            self.assertEqual(os.listdir(self.path("out")) if os.path.exists(self.path("out")) else [], [])
        self.assertEqual(sorted(os.listdir(self.path("in"))), ["a.wav", "b.flac", "c.au"])
        self.assertEqual(read_bytes(inputs[0]), before)

    def test_ctrl_c_mid_batch_leaves_no_partial_output(self):
        inputs = self.make_inputs()
        fifo = self.path("in/slow.raw")
        os.mkfifo(fifo)
        os.mkdir(self.path("out"))
        write_bytes(self.path("out/slow.al"), b"older file")
        proc = subprocess.Popen([TOOL, "convert", "-q", "--to", "alaw", "-o", self.path("out"), "-j", "2",
                                 fifo, *inputs], stderr=subprocess.PIPE)
        with open(fifo, "wb") as writer:
            writer.write(bytes(64000))
            writer.flush()
            self.wait_for(lambda: any(n.startswith(".slow.al") for n in os.listdir(self.path("out"))))
            # The others done: their outputs in place, and no temporary file but slow's.
            self.wait_for(lambda: sorted(n for n in os.listdir(self.path("out")) if not n.startswith(".slow.al"))
                          == ["a.al", "b.al", "c.al", "slow.al"])
            proc.send_signal(signal.SIGINT)
            proc.communicate(timeout=20)
            self.assertEqual(proc.returncode, -signal.SIGINT)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a.al", "b.al", "c.al", "slow.al"])
        self.assertEqual(read_bytes(self.path("out/slow.al")), b"older file")
        self.assertEqual(len(read_bytes(self.path("out/a.al"))), 4000)


if __name__ == "__main__":
    unittest.main()
