"""g711 at a terminal (a pseudo-terminal, as tmux gives it): a progress bar and a summary
instead of the library's lines, which still pass through when standard output is not a
terminal; and a recording's level line with its warnings."""
import os
import pty
import select
import subprocess
import time
import unittest

from g711_testlib import TOOL, PulseServer, TempDirTest, need, pcm_bytes, read_bytes, write_bytes

LINE = b"G711a encode start......"


def on_terminal(args, stdout_to_terminal=True, env=None, timeout=60):
    """Runs the tool with standard error (and standard output, unless told otherwise) on a
    pseudo-terminal. Returns (exit status, terminal bytes, piped standard output)."""
    master, slave = pty.openpty()
    proc = subprocess.Popen([TOOL, *args], stdin=subprocess.DEVNULL,
                            stdout=slave if stdout_to_terminal else subprocess.PIPE, stderr=slave, env=env)
    os.close(slave)
    screen = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal's last writer has gone
                break
            if not chunk:
                break
            screen += chunk
        elif proc.poll() is not None:
            # Drain what is left, then stop.
            try:
                while select.select([master], [], [], 0.05)[0]:
                    chunk = os.read(master, 65536)
                    if not chunk:
                        break
                    screen += chunk
            except OSError:
                pass
            break
    os.close(master)
    piped = b""
    if proc.stdout:
        piped = proc.stdout.read()
        proc.stdout.close()
    proc.wait(timeout=30)
    return proc.returncode, screen, piped


class ConversionAtATerminal(TempDirTest):
    def setUp(self):
        super().setUp()
        write_bytes(self.path("in.raw"), pcm_bytes([((i * 7919) % 65536) - 32768 for i in range(80000)]))  # 10 s
        self.chunks = (160000 + 999) // 1000

    def test_bar_and_summary_instead_of_lines(self):
        start = time.monotonic()
        status, screen, _ = on_terminal(["encode", self.path("in.raw"), self.path("out.alaw")])
        elapsed = time.monotonic() - start
        self.assertEqual(status, 0, screen)
        self.assertNotIn(LINE, screen)
        self.assertRegex(screen, rb"encoding .*in\.raw \[#* *\] +\d+%")
        # At most ten redraws a second (and the last one), not one per library line.
        self.assertLessEqual(screen.count(b"encoding "), 10 * elapsed + 2)
        summary = screen.replace(b"\r\n", b"\n").rstrip().split(b"\n")[-1]
        self.assertRegex(summary, rb"\rencoded .*in\.raw into .*out\.alaw .*80000 samples, 10\.0 s of audio, in "
                                  rb"\d+\.\d\d s$".replace(b"\\r", b"(\\r\\x1b\\[K)?"))
        # The same bytes as without a terminal.
        subprocess.run([TOOL, "encode", self.path("in.raw"), self.path("plain.alaw")], capture_output=True,
                       check=True)
        self.assertEqual(read_bytes(self.path("out.alaw")), read_bytes(self.path("plain.alaw")))

    def test_decode_summary(self):
        subprocess.run([TOOL, "encode", self.path("in.raw"), self.path("in.alaw")], capture_output=True, check=True)
        status, screen, _ = on_terminal(["decode", self.path("in.alaw"), self.path("out.wav")])
        self.assertEqual(status, 0, screen)
        self.assertNotIn(b"decode start", screen)
        self.assertIn(b"80000 samples, 10.0 s of audio", screen)

    def test_verbose_and_quiet(self):
        status, screen, _ = on_terminal(["--verbose", "encode", self.path("in.raw"), self.path("v.alaw")])
        self.assertEqual(status, 0)
        self.assertEqual(screen.count(LINE + b"\r\n"), self.chunks)
        self.assertIn(b"10.0 s of audio", screen)
        status, screen, _ = on_terminal(["encode", "--quiet", self.path("in.raw"), self.path("q.alaw")])
        self.assertEqual((status, screen), (0, b""))

    def test_lines_pass_through_when_standard_output_is_not_a_terminal(self):
        status, screen, piped = on_terminal(["encode", self.path("in.raw"), self.path("out.alaw")],
                                            stdout_to_terminal=False)
        self.assertEqual(status, 0)
        self.assertEqual(piped, (LINE + b"\n") * self.chunks)
        self.assertEqual(screen, b"")

    def test_other_library_lines_still_reach_the_terminal(self):
        status, screen, _ = on_terminal(["encode", self.path("in.raw"), self.path("missing/out.alaw")])
        self.assertEqual(status, 1)
        self.assertIn(b"open file failed\r\n", screen)
        self.assertIn(b"g711: cannot create", screen)


def second(value):
    return pcm_bytes([value] * 8000)


@need("pulseaudio")
class RecordingAtATerminal(TempDirTest):
    def test_level_line_and_warnings(self):
        # One loud second that clips, then digital silence.
        loud = pcm_bytes([32767 if i % 2 else -32768 for i in range(8000)])
        fixture = loud + second(0) * 9
        server = PulseServer()
        try:
            env = dict(os.environ, ALSA_CONFIG_PATH=server.paced_alsa_config(fixture))
            status, screen, _ = on_terminal(["record", self.path("rec.wav"), "5"], env=env)
        finally:
            server.stop()
        self.assertEqual(status, 0, screen)
        text = screen.decode()
        self.assertRegex(text, r"\rrecording .*rec\.wav  \d/5 s  peak +0\.0 dBFS  rms +0\.0 dBFS  \[#{20}\]")
        self.assertRegex(text, r"peak +-inf dBFS")
        self.assertIn("g711: warning: the input clips (8000 samples at full scale", text)
        self.assertIn("g711: warning: the input has been digital silence for 3 seconds: is it muted?", text)
        self.assertIn("recorded 5 s into", text)


if __name__ == "__main__":
    unittest.main()
