"""How g711 reads its command line: names decoded strictly from UTF-8, usage errors, an
output that is standard output, '-' in encode and decode, closed standard descriptors,
and a WAV file handed to encode."""
import os
import re
import subprocess
import unittest

from convert_testlib import wav_bytes
from g711_testlib import TOOL, TempDirTest, pcm_bytes, read_bytes, run_tool, write_bytes


def run_bytes(*args, **kwargs):
    """Runs the tool with arguments as raw bytes (names need not be UTF-8)."""
    return subprocess.run([os.fsencode(TOOL), *args], capture_output=True, timeout=60, **kwargs)


# (label, bytes of a name part, decodes) — the decoder's good and bad sequences.
UTF8_CASES = [
    ("ASCII", b"plain", True),
    ("2-byte e-acute", b"caf\xc3\xa9", True),
    ("3-byte euro sign", b"\xe2\x82\xac", True),
    ("4-byte G clef", b"\xf0\x9d\x84\x9e", True),
    ("last before surrogates U+D7FF", b"\xed\x9f\xbf", True),
    ("first after surrogates U+E000", b"\xee\x80\x80", True),
    ("largest U+10FFFF", b"\xf4\x8f\xbf\xbf", True),
    ("CJK", "音声".encode(), True),
    ("overlong NUL", b"keep\xc0\x80", False),
    ("overlong slash", b"sub\xc0\xaffile", False),
    ("overlong 3-byte slash", b"a\xe0\x80\xaf", False),
    ("overlong 4-byte slash", b"a\xf0\x80\x80\xaf", False),
    ("C1 lead byte", b"a\xc1\xbf", False),
    ("high surrogate", b"a\xed\xa0\x80", False),
    ("low surrogate", b"a\xed\xbf\xbf", False),
    ("past U+10FFFF", b"a\xf4\x90\x80\x80", False),
    ("F5 lead byte", b"a\xf5\x80\x80\x80", False),
    ("FF byte", b"a\xff", False),
    ("stray continuation", b"a\x80b", False),
    ("Latin-1 e-acute", b"caf\xe9", False),
    ("truncated 3-byte", b"a\xe2\x82", False),
    ("truncated at the end", b"a\xc3", False),
    ("ASCII where a continuation belongs", b"a\xe2\x82z", False),
]


class Utf8Names(TempDirTest):
    def test_good_names_are_used_as_given_and_bad_ones_refused(self):
        src = os.fsencode(self.path("in.raw"))
        write_bytes(src, pcm_bytes(range(-500, 500)))
        # Files a bad decoding could land on: they must stay untouched.
        for victim in ("keep", "a", "sub"):
            write_bytes(self.path(victim), b"precious")
        for label, part, good in UTF8_CASES:
            with self.subTest(label):
                before = set(os.listdir(os.fsencode(self.dir)))
                name = part + b".alaw"
                out = run_bytes(b"encode", src, os.path.join(os.fsencode(self.dir), name))
                after = set(os.listdir(os.fsencode(self.dir)))
                if good:
                    self.assertEqual(out.returncode, 0, out.stderr)
                    self.assertEqual(after - before, {name})
                    os.remove(os.path.join(os.fsencode(self.dir), name))
                else:
                    self.assertEqual(out.returncode, 1)
                    lines = out.stderr.decode(errors="replace").splitlines()
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn("not a valid UTF-8 name", lines[0])
                    self.assertEqual(after, before)
                    self.assertEqual(out.stdout, b"")  # the library was never called
        for victim in ("keep", "a", "sub"):
            self.assertEqual(read_bytes(self.path(victim)), b"precious")


class Usage(TempDirTest):
    def test_usage_errors_exit_2(self):
        write_bytes(self.path("in.raw"), b"\0\0" * 10)
        rec = self.path("rec.wav")
        cases = [
            (),
            ("encode", "only-one"),
            ("encode", "a", "b", "c"),
            ("frobnicate", "a", "b"),
            ("record", rec, "soon"),
            ("record", rec, " 2"),
            ("record", rec, "+1"),
            ("record", rec, "-1"),
            ("record", rec, "0"),
            ("record", rec, "86401"),
            ("record", rec, "2.5"),
            ("record", rec),
            ("record", "--bogus", rec, "1"),
            ("help", "extra"),
            ("help", "encode", "extra"),
            ("encode", "-", self.path("out.alaw")),
            ("encode", self.path("in.raw"), "-"),
            ("decode", "-", self.path("out.wav")),
            ("decode", self.path("in.raw"), "-"),
        ]
        for args in cases:
            with self.subTest(args=args):
                out = run_tool(*args)
                self.assertEqual(out.returncode, 2, out.stderr)
                self.assertTrue(out.stderr.startswith("g711: ") or out.stderr.startswith("usage"), out.stderr)
        self.assertFalse(os.path.exists(rec))
        self.assertFalse(os.path.exists(self.path("out.alaw")))

    def test_dash_points_at_convert(self):
        out = run_tool("decode", "-", self.path("out.wav"))
        self.assertIn("g711 convert", out.stderr)

    def test_help_for_each_command(self):
        for args, word in ((("help",), "record"), (("--help",), "encode"), (("help", "encode"), "16-bit"),
                           (("help", "decode"), "WAV"), (("help", "record"), "--device"),
                           (("record", "--help"), "--list-devices"), (("help", "convert"), "convert")):
            with self.subTest(args=args):
                out = run_tool(*args)
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertIn(word, out.stdout)

    def test_version_is_the_projects_with_the_libraries_it_runs_on(self):
        cmake = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakeLists.txt")
        with open(cmake) as f:
            release = re.search(r"^project\(\S+ VERSION (\S+)", f.read(), re.M).group(1)
        convert = run_tool("help", "convert").returncode == 0
        rtp = run_tool("help", "rtp").returncode == 0
        for args in (("--version",), ("version",), ("-q", "version"), ("encode", "--version")):
            with self.subTest(args=args):
                out = run_tool(*args)
                self.assertEqual(out.returncode, 0, out.stderr)
                lines = out.stdout.splitlines()
                self.assertEqual(lines[0], "g711 " + release)
                self.assertEqual(len(lines), 2 + convert + rtp, lines)
                parts = lines[1:]
                if convert:
                    self.assertRegex(parts.pop(0), r"^convert: libsndfile-[0-9][^,]*, libsoxr-[0-9]")
                self.assertRegex(parts.pop(0), r"^record: ALSA [0-9]+\.[0-9]+")
                if rtp:
                    self.assertRegex(parts.pop(0), r"^rtp: libpcap version [0-9]+\.[0-9]+")
        for args in (("--version", "x"), ("version", "x")):
            with self.subTest(args=args):
                self.assertEqual(run_tool(*args).returncode, 2)


class StandardOutputAsOutput(TempDirTest):
    def setUp(self):
        super().setUp()
        write_bytes(self.path("in.alaw"), bytes(range(256)) * 10)

    def test_an_output_that_is_standard_output_is_refused(self):
        target = self.path("captured.wav")
        for command in ("encode", "decode"):
            for name in ("/dev/stdout", "/proc/self/fd/1", target):
                with self.subTest(command=command, name=name):
                    with open(target, "wb") as stdout:
                        out = subprocess.run([TOOL, command, self.path("in.alaw"), name], stdout=stdout,
                                             stderr=subprocess.PIPE, text=True, timeout=60)
                    self.assertEqual(out.returncode, 1)
                    self.assertIn("standard output", out.stderr)
                    self.assertEqual(os.path.getsize(target), 0)

    def test_dev_null_stays_a_valid_output(self):
        out = subprocess.run([TOOL, "decode", self.path("in.alaw"), "/dev/null"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)

    def test_a_fifo_as_input_is_read_once(self):
        # A writer's data goes to the first reader that opens the FIFO: a check that opened
        # it before the conversion would leave the conversion waiting for a writer that has gone.
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        writer = subprocess.Popen(["sh", "-c", 'cat "$1" > "$2"', "sh", self.path("in.alaw"), fifo])
        try:
            out = subprocess.run([TOOL, "decode", fifo, self.path("fifo.wav")], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True, timeout=60)
        finally:
            writer.kill()
            writer.wait()
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(len(read_bytes(self.path("fifo.wav"))), 44 + 2 * 2560)

    def test_closed_standard_descriptors_never_receive_the_output(self):
        # With descriptor 1 closed, the output file could become descriptor 1 and get the
        # progress lines; the tool opens /dev/null there first.
        for closed in ("0", "1", "2", "0 1 2"):
            with self.subTest(closed=closed):
                out_path = self.path("out.wav")
                script = 'exec "$0" decode "$1" "$2" ' + " ".join("%s<&-" % fd if fd == "0" else "%s>&-" % fd
                                                                   for fd in closed.split())
                result = subprocess.run(["sh", "-c", script, TOOL, self.path("in.alaw"), out_path],
                                        capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                data = read_bytes(out_path)
                self.assertEqual(data[:4], b"RIFF")
                self.assertEqual(len(data), 44 + 2 * 2560)
                self.assertNotIn(b"G711a", data)


class WavInputToEncode(TempDirTest):
    def test_encode_of_a_wav_file_says_so_and_still_encodes_it(self):
        samples = pcm_bytes(range(-1000, 1000, 3))
        data = wav_bytes(list(range(-1000, 1000, 3)), 8000, 1, "s16")  # a 44-byte header and samples
        write_bytes(self.path("in.wav"), data)
        write_bytes(self.path("in.raw"), data)  # the same bytes, under a raw name
        out = run_tool("encode", self.path("in.wav"), self.path("out.alaw"))
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("looks like a WAV file", out.stderr)
        self.assertIn("g711 convert", out.stderr)
        plain = run_tool("encode", self.path("in.raw"), self.path("plain.alaw"))
        self.assertEqual(read_bytes(self.path("out.alaw")), read_bytes(self.path("plain.alaw")))
        self.assertEqual(os.path.getsize(self.path("out.alaw")), (44 + len(samples)) // 2)
        # Raw PCM that happens not to start with RIFF gets no such note.
        write_bytes(self.path("pcm.raw"), samples)
        self.assertNotIn("WAV", run_tool("encode", self.path("pcm.raw"), self.path("pcm.alaw")).stderr)
        self.assertEqual(plain.returncode, 0)


if __name__ == "__main__":
    unittest.main()
