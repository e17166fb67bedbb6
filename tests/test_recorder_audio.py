"""Recording through a real audio path: a private PulseAudio server paces a fixture in
real time, and ALSA's "default" device (from ALSA_CONFIG_PATH) reads it through the
pulse plugin, the way a user's desktop reaches its sound server."""
import os
import signal
import subprocess
import time
import unittest
import wave

from g711_testlib import (Host, PulseServer, PulseServerTest, TempDirTest, check_recording, fixture_bytes, need,
                          read_bytes, recorded_seconds, run_tool, wait_until, whole_seconds, write_bytes)


@need("pulseaudio")
class RealAudio(PulseServerTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.alsa_conf = cls.server.paced_alsa_config(cls.fixture)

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
            server.kill()
            time.sleep(1.5)
            proc.send_signal(signal.SIGINT)
            stdout, stderr = proc.communicate(timeout=20)
        finally:
            server.stop()
        self.assertEqual(proc.returncode, 0, stderr)
        seconds = recorded_seconds(stdout)
        self.assertGreaterEqual(seconds, 1)
        self.check_recording(self.path("lost.wav"), seconds)


@need("pulseaudio")
class HostEndsMidRecording(TempDirTest):
    """A host that exits, unloads the library or meets a stalled sound server while a
    recording runs still gets a valid WAV whose header matches its whole seconds."""

    def setUp(self):
        super().setUp()
        self.server = PulseServer()
        self.fixture = fixture_bytes(10)
        self.env = dict(os.environ, ALSA_CONFIG_PATH=self.server.paced_alsa_config(self.fixture))

    def tearDown(self):
        self.server.send_signal(signal.SIGCONT)
        self.server.stop()
        super().tearDown()

    def test_a_host_that_exits_or_unloads_without_stopping_gets_a_finished_file(self):
        for ending in ("exit", "unload"):
            with self.subTest(ending=ending):
                path = self.path(ending + ".wav")
                host = Host(self.env)
                self.assertEqual(host.ask("start " + path)[0], 999)
                time.sleep(4.5)
                if ending == "unload":
                    self.assertEqual(host.ask("unload"), ["unloaded"])
                    # Finished at the unload itself, while the host lives on.
                    seconds = whole_seconds(path)
                    self.assertGreaterEqual(seconds, 1)
                    check_recording(self, path, seconds, self.fixture)
                code, stderr = host.finish()
                self.assertEqual(code, 0, stderr)
                seconds = whole_seconds(path)
                self.assertGreaterEqual(seconds, 1)
                check_recording(self, path, seconds, self.fixture)

    def test_a_forked_child_that_exits_or_stops_leaves_the_parents_recording_alone(self):
        for action in ("exit", "stop"):
            with self.subTest(action=action):
                path = self.path("fork-%s.wav" % action)
                # LeakSanitizer, at the child's exit, meets what the parent's threads (which
                # the child lacks) hold in the sound server's client library.
                host = Host(dict(self.env, ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"))
                self.assertEqual(host.ask("start " + path)[0], 999)
                self.assertTrue(wait_until(lambda: whole_seconds(path) >= 1))
                self.assertEqual(host.ask("fork " + action)[0], 0)
                # The answer comes once the child has acted, 1.5 s after the fork: two more
                # seconds from here, however long a busy machine takes to deliver them.
                after = whole_seconds(path)
                self.assertTrue(wait_until(lambda: whole_seconds(path) >= max(3, after + 2), 30))
                seconds, _ = host.ask("stop")
                self.assertGreaterEqual(seconds, 3)
                check_recording(self, path, seconds, self.fixture)
                code, stderr = host.finish()
                self.assertEqual(code, 0, stderr)

    def test_stop_and_start_are_bounded_while_the_server_stalls(self):
        host = Host(self.env)
        first = self.path("first.wav")
        self.assertEqual(host.ask("start " + first)[0], 999)
        time.sleep(4.5)
        self.server.send_signal(signal.SIGSTOP)
        time.sleep(0.5)
        seconds, took = host.ask("stop")
        # It blocked until the server came back (27 s in one try) before the device calls
        # were given a time limit of their own; about 2 s is the promise.
        self.assertLess(took, 4.0)
        self.assertGreaterEqual(seconds, 1)
        check_recording(self, first, seconds, self.fixture)
        kept = read_bytes(first)

        stalled = self.path("stalled.wav")
        result, took = host.ask("start " + stalled)
        self.assertLess(took, 4.0)
        self.assertEqual(result, 1)  # no device within the time limit
        self.assertEqual(host.ask("stop")[0], 0)
        check_recording(self, stalled, 0, self.fixture)

        # Once the server is back, recording works again, and the threads given up on
        # wrote nothing into the new recording or the old one.
        self.server.send_signal(signal.SIGCONT)
        time.sleep(1.0)
        second = self.path("second.wav")
        self.assertEqual(host.ask("start " + second)[0], 999)
        time.sleep(4.5)
        seconds, _ = host.ask("stop")
        self.assertGreaterEqual(seconds, 1)
        check_recording(self, second, seconds, self.fixture)
        self.assertEqual(read_bytes(first), kept)
        code, stderr = host.finish()
        self.assertEqual(code, 0, stderr)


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
            # A user's earlier recording of that name is left as it was.
            earlier = fixture_bytes(1)
            write_bytes(self.path("earlier.wav"), earlier)
            out = run_tool("record", self.path("earlier.wav"), 1, env=dict(os.environ, ALSA_CONFIG_PATH=config))
            self.assertEqual(out.returncode, 1)
            self.assertEqual(read_bytes(self.path("earlier.wav")), earlier)


if __name__ == "__main__":
    unittest.main()
