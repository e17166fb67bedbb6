"""g711 convert at its limits: memory at extreme sample rates and under an address-space
limit, a failed write while the producer of its input stalls, and every input format
through standard input as from a file."""
import os
import resource
import subprocess
import sys
import unittest

from convert_testlib import sox, wav_bytes
from g711_testlib import TOOL, TempDirTest, need, read_bytes, write_bytes

# Peak sizes and address-space limits are for the plain build: a sanitizer's shadow
# memory dwarfs them.
SANITIZED = os.environ.get("G711_SANITIZED") == "1"
PEAK_KB = 64 * 1024


def pattern(count):
    return [(i * 3701) % 20000 - 10000 for i in range(count)]


# Runs a command from a small process and prints its peak resident KB: a child's peak
# counts the size of the process it was forked from, and a test's can be large.
PEAK_OF = """
import os, sys
pid = os.fork()
if pid == 0:
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
print(os.waitstatus_to_exitcode(status), usage.ru_maxrss)
"""


def peak_of_convert(args):
    """(exit status, standard error, peak resident KB) of one g711 convert run."""
    out = subprocess.run([sys.executable, "-c", PEAK_OF, TOOL, "convert", "-q", *map(str, args)],
                         capture_output=True, text=True)
    status, peak_kb = map(int, out.stdout.split())
    return status, out.stderr, peak_kb


def run_limited(args, stdin, limit_as):
    """(exit status, standard error) of g711 convert within limit_as bytes of address space."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit_as, limit_as))

    out = subprocess.run([TOOL, "convert", "-q", *map(str, args)], stdin=stdin, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, preexec_fn=limit)
    return out.returncode, out.stderr


class Rates(TempDirTest):
    """The output of every rate is its duration at 8000 Hz. libsoxr trims its filter's
    delay and rounds the length to a whole sample, so one sample either way is allowed.
    At 1 Hz one input frame gives 8000 samples: memory must follow neither."""

    CASES = [(1, 2000), (7, 16384), (8000, 80000), (384000, 5 * 384000)]  # rate, frames

    def test_length_and_peak_memory_at_every_rate(self):
        for rate, frames in self.CASES:
            with self.subTest(rate=rate):
                write_bytes(self.path("in.wav"), wav_bytes(pattern(frames), rate, 1, "s16"))
                status, stderr, peak_kb = peak_of_convert(["--to", "ulaw", self.path("in.wav"), self.path("out.ul")])
                self.assertEqual(status, 0, stderr)
                self.assertAlmostEqual(os.path.getsize(self.path("out.ul")), frames * 8000 / rate, delta=1)
                if not SANITIZED:
                    self.assertLess(peak_kb, PEAK_KB)

    @unittest.skipIf(SANITIZED, "a sanitizer cannot run under an address-space limit")
    def test_address_space_limit(self):
        """Within 300 MB of address space: done, or one line and nothing left; never a signal."""
        data = wav_bytes(pattern(8000), 1, 1, "s16")  # 64 MB of output
        write_bytes(self.path("in.wav"), data)
        raw = data[44:]
        cases = [  # arguments, standard input
            ([self.path("in.wav")], None),
            (["-"], data),
            (["--from", "s16", "--rate", "1", "-"], raw),
        ]
        for args, stdin in cases:
            with self.subTest(args=args):
                read = None
                if stdin is not None:
                    # 16 KB: the pipe holds it all before the tool starts.
                    read, write = os.pipe()
                    os.write(write, stdin)
                    os.close(write)
                status, stderr = run_limited(["--to", "ulaw", *args, self.path("out.ul")], read, 300_000_000)
                if read is not None:
                    os.close(read)
                self.assertIn(status, (0, 1), stderr)
                if status == 0:
                    self.assertEqual(os.path.getsize(self.path("out.ul")), 8000 * 8000)
                    os.remove(self.path("out.ul"))
                else:
                    self.assertEqual(len(stderr.splitlines()), 1, stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.wav"])


class SlowProducer(TempDirTest):
    def test_failed_write_ends_while_the_producer_stalls(self):
        """The producer writes the start of a longer file and then neither writes nor
        closes for a minute: the tool must report the full device before that."""
        write_bytes(self.path("in.wav"), wav_bytes(pattern(80000), 8000, 1, "s16"))
        for args, skip in ((["-"], 0), (["--from", "s16", "-"], 44)):
            with self.subTest(args=args):
                producer = subprocess.Popen(["sh", "-c", 'tail -c +%d "$0" | head -c 40000; exec sleep 60' % (skip + 1),
                                             self.path("in.wav")], stdout=subprocess.PIPE)
                tool = subprocess.Popen([TOOL, "convert", "-q", "--to", "ulaw", *args, "/dev/full"],
                                        stdin=producer.stdout, stderr=subprocess.PIPE)
                producer.stdout.close()
                try:
                    status = tool.wait(timeout=50)
                except subprocess.TimeoutExpired:
                    status = None
                still_sleeping = producer.poll() is None
                producer.kill()
                producer.wait()
                tool.wait()
                stderr = tool.stderr.read()
                tool.stderr.close()
                self.assertTrue(still_sleeping)
                self.assertEqual(status, 1, "still running while the producer stalled")
                self.assertIn(b"/dev/full: No space left on device", stderr)


@need("sox")
class StandardInput(TempDirTest):
    """Each format reads the same from - as from a file. WAV and AU stream, so they need
    no temporary folder; the others go through an unnamed file in $TMPDIR, which is
    empty again afterwards."""

    CASES = [  # file name, sox options, streamed
        ("in.flac", ["-r", 44100, "-c", 2, "-b", 16], False),
        ("in.ogg", ["-r", 48000, "-c", 2], False),
        ("in.aiff", ["-r", 16000, "-c", 1, "-b", 24], False),
        ("in.wav", ["-r", 48000, "-c", 2, "-b", 24], True),
        ("in.au", ["-r", 22050, "-c", 1, "-b", 16], True),
    ]

    def convert_stdin(self, data, out, tmpdir):
        env = dict(os.environ, TMPDIR=tmpdir)
        return subprocess.run([TOOL, "convert", "-q", "--to", "wav-ulaw", "-", out], input=data,
                              capture_output=True, env=env)

    def test_every_format_from_standard_input(self):
        os.mkdir(self.path("tmp"))
        for name, options, streamed in self.CASES:
            with self.subTest(name=name):
                src = self.path(name)
                sox("-n", *options, src, "synth", 0.5, "sine", 440, "vol", 0.4)
                out = subprocess.run([TOOL, "convert", "-q", "--to", "wav-ulaw", src, self.path("file.wav")],
                                     capture_output=True, text=True)
                self.assertEqual(out.returncode, 0, out.stderr)
                piped = self.convert_stdin(read_bytes(src), self.path("pipe.wav"), self.path("tmp"))
                self.assertEqual(piped.returncode, 0, piped.stderr)
                self.assertEqual(read_bytes(self.path("pipe.wav")), read_bytes(self.path("file.wav")))
                self.assertEqual(os.listdir(self.path("tmp")), [])
                # Without a temporary folder only what streams still converts.
                missing = self.convert_stdin(read_bytes(src), self.path("nowhere.wav"), self.path("missing"))
                self.assertEqual(missing.returncode, 0 if streamed else 1, missing.stderr)
                if not streamed:
                    self.assertIn(self.path("missing"), missing.stderr.decode())
                    self.assertEqual(len(missing.stderr.splitlines()), 1, missing.stderr)

    def test_read_errors_name_standard_input_and_the_reason(self):
        write_only = os.open(self.path("w"), os.O_WRONLY | os.O_CREAT, 0o600)
        folder = os.open("/", os.O_RDONLY)
        try:
            for fd, reason in ((folder, "Is a directory"), (write_only, "Bad file descriptor")):
                out = subprocess.run([TOOL, "convert", "-q", "--to", "ulaw", "-", self.path("out.ul")], stdin=fd,
                                     capture_output=True, text=True)
                self.assertEqual(out.returncode, 1, out.stderr)
                self.assertEqual(out.stderr, "g711: cannot read standard input: %s\n" % reason)
        finally:
            os.close(write_only)
            os.close(folder)
        self.assertEqual(sorted(os.listdir(self.dir)), ["w"])


if __name__ == "__main__":
    unittest.main()
