"""Recording through a real audio path: a private PulseAudio server paces a fixture in
real time, and ALSA's "default" device (from ALSA_CONFIG_PATH) reads it through the
pulse plugin, the way a user's desktop reaches its sound server."""
import os
import random
import signal
import subprocess
import tempfile
import time
import unittest
import wave

from g711_testlib import TempDirTest, need, run_tool

SECOND = 16000  # bytes of 16-bit mono audio at 8000 Hz


def fixture_bytes(seconds):
    rng = random.Random(711)
    return bytes(rng.getrandbits(8) for _ in range(seconds * SECOND))


@need("pulseaudio")
class RealAudio(TempDirTest):
    @classmethod
    def setUpClass(cls):
        cls._server_dir = tempfile.TemporaryDirectory(prefix="g711-pulse-")
        base = cls._server_dir.name
        for sub in ("home", "run"):
            os.makedirs(os.path.join(base, sub))
        socket = os.path.join(base, "native")
        with open(os.path.join(base, "fake.pa"), "w") as f:
            f.write("load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n" % socket)
            f.write("load-module module-null-sink sink_name=nullsink rate=8000 channels=1 format=s16le\n")
        env = dict(os.environ, HOME=os.path.join(base, "home"), XDG_RUNTIME_DIR=os.path.join(base, "run"))
        cls._server = subprocess.Popen(
            ["pulseaudio", "-n", "-F", os.path.join(base, "fake.pa"), "--daemonize=no",
             "--exit-idle-time=-1"], env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(socket):
            if time.monotonic() > deadline or cls._server.poll() is not None:
                cls.tearDownClass()
                raise RuntimeError("the private PulseAudio server did not start")
            time.sleep(0.05)

        cls.fixture = fixture_bytes(8)
        cls.fixture_path = os.path.join(base, "fixture.raw")
        with open(cls.fixture_path, "wb") as f:
            f.write(cls.fixture)
        cls.alsa_conf = os.path.join(base, "asound.conf")
        with open(cls.alsa_conf, "w") as f:
            f.write('pcm.!default { type file; slave.pcm "pacer"; file "/dev/null"; '
                    'infile "%s"; format "raw" }\n' % cls.fixture_path)
            f.write('pcm.pacer { type pulse; server "unix:%s"; device "nullsink.monitor" }\n' % socket)

    @classmethod
    def tearDownClass(cls):
        cls._server.send_signal(signal.SIGTERM)
        try:
            cls._server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            cls._server.kill()
            cls._server.wait()
        cls._server_dir.cleanup()

    def env(self, conf):
        return dict(os.environ, ALSA_CONFIG_PATH=conf)

    def check_recording(self, path, seconds):
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(len(data), 44 + seconds * SECOND)
        with wave.open(path) as w:
            self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()),
                             (1, 2, 8000, seconds * 8000))
        # Byte for byte the fixture's first whole seconds.
        self.assertEqual(data[44:], self.fixture[:seconds * SECOND])

    def test_recording_holds_the_fixtures_first_seconds(self):
        out = run_tool("record", self.path("rec.wav"), 4, env=self.env(self.alsa_conf))
        self.assertEqual(out.returncode, 0, out.stderr)
        seconds = int(out.stdout.split("recorded ")[1].split()[0])
        # The first buffer takes one to three seconds to arrive through the server.
        self.assertGreaterEqual(seconds, 1)
        self.assertLessEqual(seconds, 4)
        self.check_recording(self.path("rec.wav"), seconds)

    def test_ctrl_c_stops_early_and_leaves_a_valid_wav(self):
        proc = subprocess.Popen([os.environ["G711_TOOL"], "record", self.path("int.wav"), "60"],
                                env=self.env(self.alsa_conf), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        time.sleep(4.5)
        proc.send_signal(signal.SIGINT)
        stdout, stderr = proc.communicate(timeout=20)
        self.assertEqual(proc.returncode, 0, stderr)
        seconds = int(stdout.split("recorded ")[1].split()[0])
        self.assertGreaterEqual(seconds, 1)
        self.check_recording(self.path("int.wav"), seconds)


class NoDevice(TempDirTest):
    def test_without_a_capture_device_record_says_so_and_exits_1(self):
        conf = self.path("empty.conf")
        with open(conf, "w") as f:
            f.write("\n")
        for config in (conf, self.path("missing-infile.conf")):
            if config != conf:
                with open(config, "w") as f:
                    f.write('pcm.!default { type file; slave.pcm "n"; file "/dev/null"; '
                            'infile "%s"; format "raw" }\npcm.n { type null }\n' % self.path("nope.raw"))
            out = run_tool("record", self.path("rec.wav"), 1, env=dict(os.environ, ALSA_CONFIG_PATH=config))
            self.assertEqual(out.returncode, 1)
            self.assertIn("no audio input device", out.stderr)
            # The file that start created is closed with a valid, empty WAV.
            with wave.open(self.path("rec.wav")) as w:
                self.assertEqual(w.getnframes(), 0)


if __name__ == "__main__":
    unittest.main()
