"""Recording through a real audio path: a private PulseAudio server paces a fixture in
real time, and ALSA's "default" device (from ALSA_CONFIG_PATH) reads it through the
pulse plugin, the way a user's desktop reaches its sound server."""
import os
import signal
import subprocess
import time
import unittest
import wave

from g711_testlib import (PulseServer, TempDirTest, check_recording, fixture_bytes, need,
                          recorded_seconds, run_tool)


@need("pulseaudio")
class RealAudio(TempDirTest):
    @classmethod
    def setUpClass(cls):
        cls.server = PulseServer()
        cls.fixture = fixture_bytes(8)
        cls.alsa_conf = cls.server.paced_alsa_config(cls.fixture)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def env(self, conf):
        return dict(os.environ, ALSA_CONFIG_PATH=conf)

    def check_recording(self, path, seconds):
        check_recording(self, path, seconds, self.fixture)

    def test_recording_holds_the_fixtures_first_seconds(self):
        out = run_tool("record", self.path("rec.wav"), 3, env=self.env(self.alsa_conf))
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(recorded_seconds(out.stdout), 3)
        self.check_recording(self.path("rec.wav"), 3)

    def test_ctrl_c_stops_early_and_leaves_a_valid_wav(self):
        proc = subprocess.Popen([os.environ["G711_TOOL"], "record", self.path("int.wav"), "60"],
                                env=self.env(self.alsa_conf), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        time.sleep(4.5)
        proc.send_signal(signal.SIGINT)
        stdout, stderr = proc.communicate(timeout=20)
        self.assertEqual(proc.returncode, 0, stderr)
        seconds = recorded_seconds(stdout)
        self.assertGreaterEqual(seconds, 1)
        self.check_recording(self.path("int.wav"), seconds)

    def test_a_device_that_disappears_keeps_the_seconds_already_written(self):
        server = PulseServer()  # its own server, to be killed
        try:
            proc = subprocess.Popen([os.environ["G711_TOOL"], "record", self.path("lost.wav"), "60"],
                                    env=self.env(server.paced_alsa_config(self.fixture)),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            time.sleep(4.5)
            server._process.kill()
            server._process.wait()
            time.sleep(1.5)
            proc.send_signal(signal.SIGINT)
            stdout, stderr = proc.communicate(timeout=20)
        finally:
            server.stop()
        self.assertEqual(proc.returncode, 0, stderr)
        seconds = recorded_seconds(stdout)
        self.assertGreaterEqual(seconds, 1)
        self.check_recording(self.path("lost.wav"), seconds)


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
