"""encode_file / decode_file: the library's conversions, their progress lines, and OSError
naming the file that failed."""
import errno
import fcntl
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import termios
import textwrap
import time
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

    def run_child(self, program, *args):
        # In a child, so that the library's lines on the process's standard output are seen.
        return subprocess.run([sys.executable, "-c", program, *map(str, args)],
                              capture_output=True, text=True, check=True).stdout.splitlines()

    def test_round_trip_quiet_unless_verbose(self):
        chunks_in, chunks_codes = -(-24691 // 1000), -(-12345 // 1000)
        verbose_lines = ["G711a encode start......"] * chunks_in + ["G711a decode start......"] * chunks_codes
        cases = [("default", "", []), ("verbose=False", ", verbose=False", []), ("verbose=0", ", verbose=0", []),
                 ("verbose=True", ", verbose=True", verbose_lines), ("verbose=1", ", verbose=1", verbose_lines)]
        for name, keyword, lines in cases:
            with self.subTest(name):
                program = (
                    "import sys, g711\n"
                    "print('before', flush=False)\n"
                    "g711.encode_file(sys.argv[1], sys.argv[2]%s)\n"
                    "g711.decode_file(sys.argv[2], sys.argv[3]%s)\n"
                    "print('after')\n" % (keyword, keyword)
                )
                codes, wav = self.dir / "out.alaw", self.dir / "out.wav"
                self.assertEqual(self.run_child(program, self.pcm, codes, wav), ["before"] + lines + ["after"])
                # The bytes are the exports' whether or not the lines are printed.
                self.assertEqual(codes.read_bytes(), g711.encode_alaw(self.samples).tobytes())
                with wave.open(str(wav)) as w:
                    self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate()), (1, 2, 8000))
                    decoded = np.frombuffer(w.readframes(w.getnframes()), "<i2")
                np.testing.assert_array_equal(decoded, g711.decode_alaw(codes.read_bytes()))

    def test_verbose_is_per_call_across_threads(self):
        # A verbose encoder and a quiet decoder side by side: every encode line and not one
        # decode line, however the threads interleave.
        program = textwrap.dedent("""
            import sys, threading, g711
            src, codes = sys.argv[1], sys.argv[2]
            g711.encode_file(src, codes)
            def encode(i):
                for _ in range(20):
                    g711.encode_file(src, codes + ".%d" % i, verbose=True)
            def decode(i):
                for _ in range(20):
                    g711.decode_file(codes, codes + ".%d.wav" % i)
            threads = [threading.Thread(target=f, args=(i,)) for i, f in enumerate([encode, decode] * 2)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            """)
        out = self.run_child(program, self.pcm, self.dir / "codes")
        self.assertEqual(out, ["G711a encode start......"] * (2 * 20 * -(-24691 // 1000)))

    def test_verbose_argument_errors(self):
        class Unsure:
            def __bool__(self):
                raise ZeroDivisionError("no truth")

        out = self.dir / "x.alaw"
        cases = [
            ("verbose by position", (self.pcm, out, True), {}, TypeError, "expected 2 arguments, got 3"),
            ("unknown keyword", (self.pcm, out), {"quiet": True}, TypeError, "unexpected keyword argument 'quiet'"),
            ("truth raises", (self.pcm, out), {"verbose": Unsure()}, ZeroDivisionError, "no truth"),
        ]
        for function in (g711.encode_file, g711.decode_file):
            for name, args, kwargs, error, message in cases:
                with self.subTest(name, function=function.__name__):
                    with self.assertRaises(error) as caught:
                        function(*args, **kwargs)
                    self.assertIn(message, str(caught.exception))
                    self.assertFalse(out.exists())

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
            # Opens, then fails its first read (nothing is mapped at address 0).
            ("input cannot be read", g711.encode_file, "/proc/self/mem", self.dir / "e", OSError, errno.EIO,
             "/proc/self/mem"),
            ("input cannot be read decode", g711.decode_file, "/proc/self/mem", self.dir / "f", OSError, errno.EIO,
             "/proc/self/mem"),
        ]
        for name, function, src, dst, error, number, filename in cases:
            with self.subTest(name):
                with self.assertRaises(error) as caught:
                    function(src, dst)
                self.assertEqual(caught.exception.errno, number)
                self.assertEqual(caught.exception.filename, filename)
        # Nothing that existed was damaged by a call that failed before it could read, nor
        # made by one that failed: an output the call made is removed again.
        self.assertEqual([name for name in "abdef" if (self.dir / name).exists()], [])
        self.assertEqual(existing.read_bytes(), b"keep")
        self.assertEqual(self.pcm.read_bytes()[:4], self.samples.astype("<i2").tobytes()[:4])
        with self.assertRaises(TypeError):
            g711.encode_file(12, self.dir / "c")
        with self.assertRaises(TypeError):
            g711.encode_file(self.pcm)



# A child converting from a FIFO, printing how the call ended and what became of the output.
SIGNAL_CHILD = textwrap.dedent("""
    import os, signal, sys, g711
    calls = []
    signal.signal(signal.SIGUSR1, lambda *args: calls.append(1))
    src, dst = sys.argv[1], sys.argv[2]
    try:
        getattr(g711, sys.argv[3])(src, dst)
        outcome = ["done"]
    except BaseException as e:
        outcome = [type(e).__name__, getattr(e, "errno", None), getattr(e, "filename", None)]
    left = open(dst, "rb").read() if os.path.isfile(dst) else "fifo" if os.path.exists(dst) else None
    print(repr((outcome, len(calls), left)))
    """)


def wchan(pid):
    try:
        with open(f"/proc/{pid}/wchan") as f:
            return f.read()
    except OSError:
        return ""


class SignalTest(unittest.TestCase):
    """A signal while encode_file waits for a FIFO's writer, or while it reads from one."""

    def setUp(self):
        if not wchan(os.getpid()) and not os.path.exists(f"/proc/{os.getpid()}/wchan"):
            self.skipTest("no /proc/PID/wchan to see where the child waits")
        self.dir = pathlib.Path(tempfile.mkdtemp(dir=os.environ.get("G711_SCRATCH")))
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", str(self.dir)], check=True))
        self.fifo = self.dir / "fifo"
        os.mkfifo(self.fifo)
        self.pcm = np.arange(-3000, 3000, dtype="<i2").tobytes()

    def start(self, dst, function="encode_file"):
        child = subprocess.Popen([sys.executable, "-c", SIGNAL_CHILD, str(self.fifo), str(dst), function],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (child.kill(), child.communicate()))
        return child

    def wait_until(self, child, where, condition=lambda: True):
        # Until the child sleeps in the kernel function named (a guard, not a timing).
        deadline = time.monotonic() + 60
        while not (where in wchan(child.pid) and condition()):
            if child.poll() is not None or time.monotonic() > deadline:
                self.fail(f"the child never waited in {where}: {child.communicate()}")
            time.sleep(0.01)
        if where not in wchan(child.pid):
            self.skipTest("this kernel does not name wait functions in /proc/PID/wchan")

    def finish(self, child):
        out, err = child.communicate(timeout=60)
        self.assertEqual(child.returncode, 0, err)
        return eval(out.splitlines()[-1])

    def open_writer(self):
        # Non-blocking: fails (ENXIO) unless the child has the FIFO open for reading.
        fd = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
        os.set_blocking(fd, True)
        return fd

    def test_an_interrupted_open_is_retried(self):
        for function, expected in [("encode_file", g711.encode_alaw(np.frombuffer(self.pcm, "<i2")).tobytes()),
                                   ("decode_file", None)]:
            with self.subTest(function):
                dst = self.dir / (function + ".out")
                child = self.start(dst, function)
                self.wait_until(child, "partner")
                child.send_signal(signal.SIGUSR1)
                # The handler returned: the open goes on, and the writer's data arrives.
                self.wait_until(child, "partner", lambda: child.poll() is None)
                fd = self.open_writer()
                os.write(fd, self.pcm)
                os.close(fd)
                outcome, calls, output = self.finish(child)
                self.assertEqual((outcome, calls), (["done"], 1))
                if expected is not None:
                    self.assertEqual(output, expected)
                else:
                    with wave.open(str(dst)) as w:
                        self.assertEqual(w.readframes(w.getnframes()),
                                         g711.decode_alaw(self.pcm).astype("<i2").tobytes())

    def test_an_interrupted_open_of_the_output_names_it(self):
        # An output FIFO without a reader: the open waits, and a signal ends the call (only
        # the input's open is tried again); the FIFO, which the call did not make, stays.
        source = self.dir / "in.pcm"
        source.write_bytes(self.pcm)
        dst = self.dir / "out.fifo"
        os.mkfifo(dst)
        child = subprocess.Popen([sys.executable, "-c", SIGNAL_CHILD, str(source), str(dst), "encode_file"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (child.kill(), child.communicate()))
        self.wait_until(child, "partner")
        child.send_signal(signal.SIGUSR1)
        self.assertEqual(self.finish(child), (["InterruptedError", errno.EINTR, str(dst)], 1, "fifo"))

    def test_ctrl_c_while_waiting_leaves_the_output_as_it_was(self):
        for name, before in [("new output", None), ("existing output", b"keep")]:
            with self.subTest(name):
                dst = self.dir / name
                if before is not None:
                    dst.write_bytes(before)
                child = self.start(dst)
                self.wait_until(child, "partner")
                child.send_signal(signal.SIGINT)
                self.assertEqual(self.finish(child), (["KeyboardInterrupt", None, None], 0, before))

    def test_a_signal_after_reading_began_ends_the_call(self):
        # The handler that returns gives InterruptedError naming the input; one that raises
        # gives its exception. Either way the output the call made is gone.
        cases = [("handler returns", signal.SIGUSR1, ["InterruptedError", errno.EINTR, str(self.fifo)], 1),
                 ("Ctrl-C", signal.SIGINT, ["KeyboardInterrupt", None, None], 0)]
        for name, number, outcome, calls in cases:
            with self.subTest(name):
                dst = self.dir / (name + ".alaw")
                child = self.start(dst)
                self.wait_until(child, "partner")
                fd = self.open_writer()
                try:
                    os.write(fd, self.pcm[:1000])

                    def drained():
                        return fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0") == b"\0\0\0\0"

                    self.wait_until(child, "pipe_read", drained)
                    child.send_signal(number)
                    self.assertEqual(self.finish(child), (outcome, calls, None))
                finally:
                    os.close(fd)


if __name__ == "__main__":
    unittest.main()
