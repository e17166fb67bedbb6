"""The Windows DLL and g711.exe under wine: the module's exports and imports, the same
bytes as the Linux build for the same inputs, and recording through wine's audio."""
import os
import random
import re
import subprocess
import unittest

from g711_testlib import (TOOL, PulseServer, TempDirTest, check_recording, fixture_bytes, need, wine_path,
                          pcm_bytes, recorded_seconds, wine_alsa_env)

WINDOWS_TOOL = os.environ.get("G711_WINDOWS_TOOL", "")
WINDOWS_DLL = os.environ.get("G711_WINDOWS_DLL", "")
OBJDUMP = os.environ.get("G711_OBJDUMP", "objdump")
# Exactly the system DLLs docs/windows.md promises; anything else (a MinGW runtime DLL such as
# libstdc++-6.dll or libwinpthread-1.dll, say) would have to ship beside ours.
PROMISED_DLLS = {"kernel32.dll", "msvcrt.dll", "winmm.dll"}


def export_ordinals(table):
    """Ordinal -> name from objdump -p's "[Ordinal/Name Pointer] Table". Older binutils print
    "[   6] G711ALawDecode" (the index from the ordinal base, 1 here); 2.43 and later print
    "[   6] +base[   7]  0000 G711ALawDecode", the ordinal itself and the hint."""
    names = {}
    for index, ordinal, name in re.findall(r"\[\s*(\d+)\]\s+(?:\+base\[\s*(\d+)\]\s+[0-9a-fA-F]+\s+)?(\w+)", table):
        names[int(ordinal) if ordinal else int(index) + 1] = name
    return names


def run_windows(*args, env=None, timeout=120):
    env = dict(os.environ if env is None else env, WINEDEBUG="-all")
    return subprocess.run(["wine", WINDOWS_TOOL, *args], capture_output=True, text=True, env=env,
                          stdin=subprocess.DEVNULL, timeout=timeout)


class Module(unittest.TestCase):
    def test_name_ordinals_and_exactly_the_promised_imports(self):
        dump = subprocess.run([OBJDUMP, "-p", WINDOWS_DLL], capture_output=True, text=True, check=True).stdout
        self.assertRegex(dump, r"Name\s+\S+\s+KestromAudioG711EVC\.dll")
        table = dump.split("[Ordinal/Name Pointer] Table")[1].split("\n\n")[0]
        names = export_ordinals(table)
        self.assertEqual(names, {1: "G711Decoder", 2: "G711Encoder", 3: "G711SoundRecorderStop",
                                 4: "G711SoundRecorderStart", 5: "G711ALawEncode", 6: "G711MuLawEncode",
                                 7: "G711ALawDecode", 8: "G711MuLawDecode", 9: "G711ALawToMuLaw",
                                 10: "G711MuLawToALaw", 11: "G711PlcCreate", 12: "G711PlcDestroy",
                                 13: "G711PlcGoodFrame", 14: "G711PlcLostFrame", 15: "G711PlcReceive",
                                 16: "G711PlcConceal", 17: "G711PlcFlush"})
        imports = {m.lower() for m in re.findall(r"DLL Name:\s*(\S+)", dump)}
        self.assertEqual(imports, PROMISED_DLLS)


class SameBytesAsLinux(TempDirTest):
    def test_encoder_and_decoder_write_identical_files(self):
        rng = random.Random(5)
        inputs = {
            "all-samples": pcm_bytes(list(range(-32768, 32768))),
            "odd": bytes(rng.getrandbits(8) for _ in range(2001)),
            "empty": b"",
            "speechlike": pcm_bytes([int(rng.gauss(0, 3000)) for _ in range(24000)]),
        }
        for name, data in inputs.items():
            src = self.path(name + ".in")
            with open(src, "wb") as f:
                f.write(data)
            for command in ("encode", "decode"):
                linux_out, windows_out = self.path(name + ".linux"), self.path(name + ".windows")
                self.assertEqual(subprocess.run([TOOL, command, src, linux_out], capture_output=True).returncode, 0)
                result = run_windows(command, wine_path(src), wine_path(windows_out))
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(linux_out, "rb") as a, open(windows_out, "rb") as b:
                    self.assertEqual(a.read(), b.read(), "%s %s" % (command, name))
                # Progress lines match too (wine's text mode ends them with CR LF).
                self.assertEqual(result.stdout.replace("\r\n", "\n").count("start......\n"),
                                 (len(data) + 999) // 1000)


class Recorder(TempDirTest):
    def test_without_a_device_start_returns_1(self):
        conf = self.path("empty.conf")
        with open(conf, "w") as f:
            f.write("\n")
        result = run_windows("record", wine_path(self.path("rec.wav")), "1", env=wine_alsa_env(conf))
        self.assertEqual(result.returncode, 1)
        self.assertIn("no audio input device", result.stderr)

    @need("pulseaudio")
    def test_recording_through_wine_holds_the_fixture(self):
        server = PulseServer()
        try:
            fixture = fixture_bytes(8)
            result = run_windows("record", wine_path(self.path("rec.wav")), "3",
                                 env=wine_alsa_env(server.paced_alsa_config(fixture)))
        finally:
            server.stop()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(recorded_seconds(result.stdout), 3)
        check_recording(self, self.path("rec.wav"), 3, fixture, result.stderr)


if __name__ == "__main__":
    unittest.main()
