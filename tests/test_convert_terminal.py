"""g711 convert at a terminal: audio is not written to one, and a single conversion ends
with a summary line as encode and decode do."""
import unittest

from g711_testlib import TempDirTest, pcm_bytes, read_bytes, write_bytes
from test_tool_terminal import on_terminal


class ConvertAtATerminal(TempDirTest):
    def setUp(self):
        super().setUp()
        write_bytes(self.path("in.raw"), pcm_bytes([((i * 7919) % 65536) - 32768 for i in range(16000)]))  # 2 s

    def test_audio_to_a_terminal_is_refused(self):
        for to in ("alaw", "wav", "s16"):
            with self.subTest(to):
                status, screen, _ = on_terminal(["convert", "--to", to, self.path("in.raw"), "-"])
                self.assertEqual(status, 1)
                self.assertEqual(screen, b"g711: refusing to write audio to a terminal; redirect it or name a file\r\n")
        # Not a terminal: the codes come as asked.
        status, screen, piped = on_terminal(["convert", "--to", "alaw", self.path("in.raw"), "-"],
                                            stdout_to_terminal=False)
        self.assertEqual((status, len(piped)), (0, 16000), screen)

    def test_summary_line(self):
        status, screen, _ = on_terminal(["convert", self.path("in.raw"), self.path("out.al")])
        self.assertEqual(status, 0, screen)
        self.assertEqual(len(read_bytes(self.path("out.al"))), 16000)
        last = screen.replace(b"\r\n", b"\n").rstrip().split(b"\n")[-1].split(b"\x1b[K")[-1]
        self.assertRegex(last, rb"^converted .*in\.raw into .*out\.al \(alaw\): 16000 samples, 2\.0 s of audio, "
                               rb"in \d+\.\d\d s$")
        status, screen, _ = on_terminal(["convert", "-q", self.path("in.raw"), self.path("q.al")])
        self.assertEqual((status, screen), (0, b""))


if __name__ == "__main__":
    unittest.main()
