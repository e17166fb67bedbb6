"""g711 convert's output files: a write-protected file, a symbolic link and a long name as
the output, and what a stop signal or a file size limit leaves behind (for decode too)."""
import os
import resource
import shutil
import signal
import stat
import struct
import subprocess
import threading
import unittest

from convert_testlib import riff_chunks, wav_bytes
from g711_testlib import TOOL, Unprivileged, read_bytes, write_bytes
from test_convert import ConvertTest

def leftovers(folder):
    """Temporary files anywhere under folder."""
    return [n for _, _, names in os.walk(folder) for n in names if ".g711-" in n]


class Outputs(ConvertTest):
    def setUp(self):
        super().setUp()
        self.src = self.path("in.wav")
        write_bytes(self.src, wav_bytes([(i * 37) % 20000 - 10000 for i in range(4000)], 8000, 1, "s16"))
        self.convert("--to", "ulaw", self.src, self.path("expected.ul"))
        self.expected = read_bytes(self.path("expected.ul"))

    def test_links_are_written_through(self):
        os.mkdir(self.path("sub"))
        os.mkdir(self.path("far"))
        os.mkfifo(self.path("far/fifo"))
        write_bytes(self.path("far/old.ul"), b"older file")
        cases = [  # link, what it says, where the audio lands
            ("dangling.ul", "far/new.ul", "far/new.ul"),
            ("to-file.ul", "far/old.ul", "far/old.ul"),
            ("sub/up.ul", "../far/up.ul", "far/up.ul"),  # relative to the link's own folder
            ("chain.ul", "dangling.ul", "far/new.ul"),
            ("absolute.ul", self.path("far/abs.ul"), "far/abs.ul"),
            ("to-fifo.ul", "far/fifo", "far/fifo"),
        ]
        for link, says, lands in cases:
            os.symlink(says, self.path(link))
        for link, says, lands in cases:
            with self.subTest(link):
                received = []
                if lands.endswith("fifo"):
                    reader = threading.Thread(target=lambda: received.append(read_bytes(self.path(lands))),
                                              daemon=True)
                    reader.start()
                self.convert("--to", "ulaw", self.src, self.path(link))
                if lands.endswith("fifo"):
                    reader.join(timeout=20)
                    self.assertEqual(received, [self.expected])
                    self.assertTrue(stat.S_ISFIFO(os.stat(self.path(lands)).st_mode))
                else:
                    self.assertEqual(read_bytes(self.path(lands)), self.expected)
                self.assertEqual(os.readlink(self.path(link)), says)
                self.assertEqual(leftovers(self.dir), [])

    def test_long_names(self):
        for length in (250, 255):
            with self.subTest(length):
                name = "n" * (length - 3) + ".ul"
                self.convert("--to", "ulaw", self.src, self.path(name))
                self.assertEqual(read_bytes(self.path(name)), self.expected)
                self.assertEqual(leftovers(self.dir), [])

    def test_write_protected_output_is_refused(self):
        """As open(O_WRONLY) would decide: refused for a user, replaced for root."""
        if os.geteuid() == 0:
            write_bytes(self.path("root.ul"), b"older file")
            os.chmod(self.path("root.ul"), 0o444)
            self.convert("--to", "ulaw", self.src, self.path("root.ul"))
            self.assertEqual(read_bytes(self.path("root.ul")), self.expected)
            self.assertEqual(stat.S_IMODE(os.stat(self.path("root.ul")).st_mode), 0o444)
        with Unprivileged() as user:
            work = user.folder()
            out = os.path.join(work, "out.ul")
            write_bytes(out, b"older file")
            shutil.copy(self.src, os.path.join(work, "in.wav"))
            user.give(work)
            os.chmod(out, 0o444)
            before = sorted(os.listdir(work))
            result = user.run("convert", "-q", os.path.join(work, "in.wav"), out)
            self.assertEqual((result.returncode, result.stderr),
                             (1, "g711: cannot write %s: Permission denied\n" % out))
            self.assertEqual(sorted(os.listdir(work)), before)
            self.assertEqual(read_bytes(out), b"older file")
            # The same user may write a file that is not protected.
            result = user.run("convert", "-q", os.path.join(work, "in.wav"), os.path.join(work, "new.ul"))
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(read_bytes(os.path.join(work, "new.ul")), self.expected)


class Signals(ConvertTest):
    def test_stop_signals_mid_conversion(self):
        """Killed while reading a pipe: the older output survives, nothing else is left."""
        for sig in (signal.SIGHUP, signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig.name):
                folder = self.path(sig.name)
                os.mkdir(folder)
                out = os.path.join(folder, "out.wav")
                write_bytes(out, b"older file")
                proc = subprocess.Popen([TOOL, "convert", "-q", "--from", "s16", "--to", "wav", "-", out],
                                        stdin=subprocess.PIPE, stderr=subprocess.PIPE)
                proc.stdin.write(bytes(160000))
                proc.stdin.flush()
                self.wait_for(lambda: leftovers(folder))
                proc.send_signal(sig)
                proc.communicate(timeout=10)
                self.assertEqual(proc.returncode, -sig)
                self.assertEqual(os.listdir(folder), ["out.wav"])
                self.assertEqual(read_bytes(out), b"older file")

    @staticmethod
    def limited(args):
        """The tool under a 10000-byte file size limit, with SIGXFSZ as a shell leaves it."""
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (10000, 10000))
        return subprocess.run([TOOL, *args], capture_output=True, text=True, preexec_fn=limit, timeout=120)

    def test_file_size_limit_fails_convert(self):
        write_bytes(self.path("in.wav"), wav_bytes([1000] * 16000, 8000, 1, "s16"))
        write_bytes(self.path("out.wav"), b"older file")
        out = self.limited(["convert", "-q", "--to", "wav-alaw", self.path("in.wav"), self.path("out.wav")])
        self.assertEqual((out.returncode, out.stderr),
                         (1, "g711: cannot write %s: File too large\n" % self.path("out.wav")))
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.wav", "out.wav"])
        self.assertEqual(read_bytes(self.path("out.wav")), b"older file")

    def test_file_size_limit_fails_decode_with_a_consistent_file(self):
        write_bytes(self.path("in.al"), bytes(range(256)) * 80)
        out = self.limited(["decode", self.path("in.al"), self.path("out.wav")])
        self.assertEqual(out.returncode, 1, out.stderr)
        self.assertTrue(out.stderr.endswith("%s: File too large\n" % self.path("out.wav")), out.stderr)
        data = read_bytes(self.path("out.wav"))
        self.assertEqual(struct.unpack("<I", data[4:8])[0], len(data) - 8)
        chunks = riff_chunks(data)
        self.assertEqual(chunks[-1][0], b"data")
        self.assertEqual(chunks[-1][1], len(chunks[-1][2]))
        self.assertGreater(chunks[-1][1], 0)


if __name__ == "__main__":
    unittest.main()
