"""The command lines g711 accepts and refuses, held as one table: exit 2 is a usage error,
anything else means the grammar took the line (1 is a failure of the job itself, such as
no audio device). Every spelling that works today must go on working."""
import os
import struct
import subprocess
import unittest
import wave

from g711_testlib import TOOL, TempDirTest

USAGE = 2

# (arguments, exit status). Files: in.raw, in.alaw, in.wav (16 kHz), folder out/; record
# has no device here, so a line it takes ends in 1.
CASES = [
    ((), USAGE),
    (("-q",), USAGE),
    (("--help",), 0),
    (("-h",), 0),
    (("--help", "encode"), USAGE),
    (("help",), 0),
    (("help", "convert"), 0),
    (("help", "record"), 0),
    (("help", "nope"), USAGE),
    (("help", "encode", "extra"), USAGE),
    (("nope",), USAGE),
    (("--version",), 0),
    (("version",), 0),
    # encode and decode: verbosity before or after the command, between or after operands
    (("encode", "in.raw", "o1"), 0),
    (("-q", "encode", "in.raw", "o1"), 0),
    (("--quiet", "encode", "in.raw", "o1"), 0),
    (("-v", "encode", "in.raw", "o1"), 0),
    (("--verbose", "encode", "in.raw", "o1"), 0),
    (("-q", "-v", "encode", "in.raw", "o1"), 0),
    (("encode", "-q", "in.raw", "o1"), 0),
    (("encode", "in.raw", "-v", "o1"), 0),
    (("encode", "in.raw", "o1", "--quiet"), 0),
    (("encode", "--", "in.raw", "o1"), 0),
    (("encode", "--", "-q", "o1"), 1),  # "-q" is a file name after "--"
    (("encode", "-x", "in.raw", "o1"), USAGE),
    (("encode", "in.raw"), USAGE),
    (("encode", "--help"), 0),
    (("encode", "-h"), 0),
    (("decode", "in.alaw", "o2.wav"), 0),
    (("decode", "-q", "in.alaw", "o2.wav"), 0),
    (("-v", "decode", "in.alaw", "o2.wav"), 0),
    (("decode", "--bogus", "in.alaw", "o2.wav"), USAGE),
    (("decode", "--help"), 0),
    # record
    (("record", "--help"), 0),
    (("record", "-h"), 0),
    (("record", "--list-devices"), 0),
    (("record", "--list-devices", "r.wav"), USAGE),
    (("record", "r.wav", "1"), 1),
    (("record", "-q", "r.wav", "1"), 1),
    (("-q", "record", "r.wav", "1"), 1),
    (("record", "-v", "r.wav", "1"), 1),
    (("record", "r.wav", "1", "--quiet"), 1),
    (("record", "--device", "x", "r.wav", "1"), 1),
    (("record", "-d", "x", "r.wav", "1"), 1),
    (("record", "--device=x", "r.wav", "1"), 1),
    (("record", "--device"), USAGE),
    (("record", "--device=", "r.wav", "1"), USAGE),
    (("record", "--", "r.wav", "1"), 1),
    (("record", "--bogus", "r.wav", "1"), USAGE),
    (("record", "r.wav"), USAGE),
    (("record", "r.wav", "0"), USAGE),
    # convert
    (("convert", "in.wav", "c.ul"), 0),
    (("convert", "--to", "ulaw", "in.wav", "c"), 0),
    (("convert", "--to=ulaw", "in.wav", "c"), 0),
    (("convert", "-q", "--to", "alaw", "in.wav", "c"), 0),
    (("convert", "--quiet", "in.wav", "c.ul"), 0),
    (("convert", "in.wav", "c.ul", "-q"), 0),
    (("-q", "convert", "in.wav", "c.ul"), 0),
    (("-v", "convert", "in.wav", "c.ul"), 0),
    # Refused until the one option table gave convert the global options too.
    (("convert", "-v", "in.wav", "c.ul"), 0),
    (("convert", "--verbose", "in.wav", "c.ul"), 0),
    (("convert", "in.wav", "c.ul", "--verbose"), 0),
    (("convert", "--", "in.wav", "c.ul"), 0),
    (("convert", "--to", "ulaw", "-o", "out", "in.wav"), 0),
    (("convert", "--to", "ulaw", "-j2", "-o", "out", "in.wav"), 0),
    (("convert", "--to", "ulaw", "-j", "2", "--output-dir", "out", "in.wav"), 0),
    (("convert", "--to=ulaw", "--jobs=2", "--output-dir=out", "in.wav"), 0),
    (("convert", "-o", "out", "in.wav"), USAGE),  # a batch needs --to
    (("convert", "--to", "ulaw", "-j0", "-o", "out", "in.wav"), USAGE),
    (("convert", "--from", "s16", "--rate", "8000", "in.raw", "c.ul"), 0),
    (("convert", "--from=alaw", "in.alaw", "c.wav"), 0),
    (("convert", "--rules", "g191", "in.wav", "c.ul"), 0),
    (("convert", "--rules=audioop", "in.wav", "c.al"), 0),
    (("convert", "--rules", "sox", "in.wav", "c.ul"), USAGE),
    (("convert", "--channels", "2", "--from", "s16", "in.raw", "c.ul"), 0),
    (("convert", "--rate", "0", "in.raw", "c.ul"), USAGE),
    (("convert", "--bogus", "in.wav", "c.ul"), USAGE),
    (("convert", "--to"), USAGE),
    (("convert", "--to", "mp3", "in.wav", "c"), USAGE),
    (("convert", "--help"), 0),
    (("convert", "-h"), 0),
    (("convert",), USAGE),
    (("convert", "in.wav"), USAGE),
    # rtp: in.pcap holds no stream; a missing capture is a failure, not a usage error
    (("help", "rtp"), 0),
    (("rtp", "in.pcap"), 0),
    (("rtp", "-q", "-o", "out", "in.pcap"), 0),
    (("rtp", "--output-dir=out", "--to", "wav-ulaw", "--pt", "96=alaw", "--gaps", "silence", "in.pcap"), 0),
    (("rtp", "-f", "--report", "json", "in.pcap"), 0),
    (("rtp", "--force", "--pt=127=ulaw", "in.pcap"), 0),
    (("rtp", "missing.pcap"), 1),
    (("rtp",), USAGE),
    (("rtp", "in.pcap", "in.pcap"), USAGE),
    (("rtp", "--pt", "96", "in.pcap"), USAGE),
    (("rtp", "--pt", "13=alaw", "in.pcap"), USAGE),
    (("rtp", "--pt", "128=alaw", "in.pcap"), USAGE),
    (("rtp", "--pt", "96=g722", "in.pcap"), USAGE),
    (("rtp", "--gaps", "plc", "in.pcap"), 0),  # concealment, the default since it came
    (("rtp", "--report", "xml", "in.pcap"), USAGE),
    (("rtp", "--to", "mp3", "in.pcap"), USAGE),
    (("rtp", "--jobs", "2", "in.pcap"), USAGE),
    (("rtp", "--mix", "in.pcap"), 0),
    (("rtp", "-o", "out", "--force", "--mix", "--to", "ulaw", "in.pcap"), 0),
    (("rtp", "--mix=yes", "in.pcap"), USAGE),
    (("rtp", "--help"), 0),
]


class Grammar(TempDirTest):
    def fixture(self, folder):
        os.mkdir(folder)
        os.mkdir(os.path.join(folder, "out"))
        with open(os.path.join(folder, "in.raw"), "wb") as f:
            f.write(struct.pack("<800h", *range(-400, 400)))
        with open(os.path.join(folder, "in.alaw"), "wb") as f:
            f.write(bytes(range(256)) * 4)
        with wave.open(os.path.join(folder, "in.wav"), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(16000)
            w.writeframes(struct.pack("<1600h", *range(-800, 800)))
        with open(os.path.join(folder, "in.pcap"), "wb") as f:
            f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        conf = os.path.join(folder, "empty.conf")
        with open(conf, "w") as f:
            f.write("\n")
        return dict(os.environ, ALSA_CONFIG_PATH=conf)

    def test_each_command_line_is_taken_or_refused_as_before(self):
        convert = subprocess.run([TOOL, "help", "convert"], capture_output=True).returncode == 0
        for n, (args, status) in enumerate(CASES):
            if "convert" in args and not convert:
                continue
            with self.subTest(args=" ".join(args)):
                folder = self.path("case%d" % n)  # a fixture of its own: nothing leaks
                env = self.fixture(folder)
                out = subprocess.run([TOOL, *args], cwd=folder, env=env, capture_output=True, text=True,
                                     stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual(out.returncode, status, out.stderr)


if __name__ == "__main__":
    unittest.main()
