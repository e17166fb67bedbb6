"""g711 record beyond start and stop: another ALSA device by name (even when the user's own
configuration redefines "default"), the list of capture devices, no ALSA diagnostics,
SIGTERM and SIGHUP ending a recording like Ctrl-C, exactly the seconds asked from a device
faster than real time, and exit 1 for fewer seconds than asked or a file lost meanwhile."""
import os
import signal
import struct
import subprocess
import unittest
import wave

from g711_testlib import (SECOND, TOOL, PulseServer, PulseServerTest, TempDirTest, check_recording, fixture_bytes,
                          need, read_bytes, recorded_seconds, run_tool, wait_until, write_bytes)


def fixture_device(server, fixture_path):
    """The paced capture device "fixdev" that plays the fixture file, as a user names it."""
    return server.paced_device("fixdev", fixture_path, "g711 test fixture")


def wait_for_size(path, size, timeout=20):
    return wait_until(lambda: os.path.exists(path) and os.path.getsize(path) >= size, timeout)


@need("pulseaudio")
class Devices(PulseServerTest):
    def setUp(self):
        super().setUp()
        write_bytes(self.path("fixture.raw"), self.fixture)
        # "default" captures only zeros; the fixture is reachable only by its name.
        self.conf = self.path("alsa.conf")
        with open(self.conf, "w") as f:
            f.write("pcm.!default { type null }\n" + fixture_device(self.server, self.path("fixture.raw")))

    def test_device_by_name(self):
        tmp = self.path("tmp")
        os.mkdir(tmp)
        out = run_tool("record", "--device", "fixdev", self.path("rec.wav"), 2,
                       env=dict(os.environ, ALSA_CONFIG_PATH=self.conf, TMPDIR=tmp))
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(recorded_seconds(out.stdout), 2)
        check_recording(self, self.path("rec.wav"), 2, self.fixture)
        self.assertEqual(os.listdir(tmp), [])  # the private configuration is gone

    def test_device_wins_over_the_users_own_default(self):
        # ALSA loads ~/.asoundrc from a hook after plain definitions; the private
        # configuration must still have the last word on "default".
        home = self.path("home")
        os.mkdir(home)
        with open(os.path.join(home, ".asoundrc"), "w") as f:
            f.write(fixture_device(self.server, self.path("fixture.raw")) + "pcm.!default { type null }\n")
        # The system's ALSA configuration brings in the pulse plugin's, whose client would
        # make its runtime folder under /tmp for the temporary home and leave it there.
        runtime = self.path("run")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime)
        env.pop("ALSA_CONFIG_PATH", None)
        out = run_tool("record", "--device=fixdev", self.path("rec.wav"), 2, env=env)
        self.assertEqual(out.returncode, 0, out.stderr)
        check_recording(self, self.path("rec.wav"), 2, self.fixture)

    def test_unknown_device_says_which(self):
        out = run_tool("record", "--device", "nosuchdevice", self.path("rec.wav"), 1,
                       env=dict(os.environ, ALSA_CONFIG_PATH=self.conf))
        self.assertEqual(out.returncode, 1)
        self.assertEqual(len(out.stderr.splitlines()), 1, out.stderr)
        self.assertIn("no audio input device", out.stderr)
        self.assertIn("nosuchdevice", out.stderr)

    def test_list_devices_names_and_describes_them(self):
        out = run_tool("record", "--list-devices", env=dict(os.environ, ALSA_CONFIG_PATH=self.conf))
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("fixdev\n    g711 test fixture\n", out.stdout)

    def test_list_devices_puts_default_first_and_says_when_there_is_no_hardware(self):
        for default in ('pcm.!default { type null; hint { show on description "the default" } }\n',
                        "pcm.!default { type null }\n"):
            with self.subTest(default=default):
                conf = self.path("list.conf")
                with open(conf, "w") as f:
                    f.write('pcm.aa { type null; hint { show on description "aa" } }\n' + default)
                out = run_tool("record", "--list-devices", env=dict(os.environ, ALSA_CONFIG_PATH=conf))
                self.assertEqual(out.returncode, 0, out.stderr)
                names = [line for line in out.stdout.splitlines() if not line.startswith(" ")]
                self.assertEqual(names[:2], ["default", "aa"])
                if "capture hardware" not in out.stdout:
                    self.assertIn("no capture hardware", out.stderr)

    def test_stop_signals_finish_the_recording(self):
        env = dict(os.environ, ALSA_CONFIG_PATH=self.conf)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                path = self.path("sig-%s.wav" % sig.name)
                proc = subprocess.Popen([TOOL, "record", "--device", "fixdev", path, "60"], env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
                self.assertTrue(wait_for_size(path, 44 + SECOND))
                proc.send_signal(sig)
                stdout, stderr = proc.communicate(timeout=20)
                self.assertEqual(proc.returncode, 0, stderr)
                seconds = recorded_seconds(stdout)
                self.assertGreaterEqual(seconds, 1)
                check_recording(self, path, seconds, self.fixture)

    def test_a_recording_whose_file_is_lost_exits_1(self):
        # The recorder goes on writing through its own descriptor, so only the link count
        # or the inode behind the name shows that nobody will find those seconds.
        env = dict(os.environ, ALSA_CONFIG_PATH=self.conf)
        other = b"someone else's file"
        cases = [
            ("deleted", lambda path: os.remove(path)),
            ("replaced", lambda path: (write_bytes(path + ".new", other), os.replace(path + ".new", path))),
            ("moved away", lambda path: os.rename(path, path + ".moved")),
        ]
        for word, lose in cases:
            with self.subTest(word):
                path = self.path(word.replace(" ", "-") + ".wav")
                proc = subprocess.Popen([TOOL, "record", "--device", "fixdev", path, "6"], env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
                self.assertTrue(wait_for_size(path, 44 + SECOND))
                lose(path)
                stdout, stderr = proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, 1, stderr)
                self.assertEqual(stdout, "")
                self.assertIn("the recording file was %s" % word, stderr)
                if word == "replaced":
                    self.assertEqual(read_bytes(path), other)  # never cut or given a header
                if word == "moved away":
                    check_recording(self, path + ".moved", (os.path.getsize(path + ".moved") - 44) // SECOND,
                                    self.fixture)


class FasterThanRealTime(TempDirTest):
    """ALSA's null device, and a file plugin over it, deliver as fast as they are read: the
    recorder writes far past the seconds asked before stop returns, and the tool cuts."""

    def test_exactly_the_seconds_asked(self):
        fixture = fixture_bytes(8)
        write_bytes(self.path("fixture.raw"), fixture)
        conf = self.path("alsa.conf")
        with open(conf, "w") as f:
            f.write('pcm.null { type null }\n'
                    'pcm.fastfix { type file; slave.pcm "null"; file "/dev/null"; infile "%s"; format "raw" }\n'
                    % self.path("fixture.raw"))
        seconds = 3
        for device, audio in (("null", bytes(seconds * SECOND)), ("fastfix", fixture[:seconds * SECOND])):
            with self.subTest(device):
                path = self.path(device + ".wav")
                out = run_tool("record", "--device", device, path, seconds,
                               env=dict(os.environ, ALSA_CONFIG_PATH=conf))
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertEqual(recorded_seconds(out.stdout), seconds)
                data = read_bytes(path)
                self.assertEqual(len(data), 44 + seconds * SECOND)
                self.assertEqual(struct.unpack_from("<I", data, 4)[0], 36 + seconds * SECOND)
                self.assertEqual(struct.unpack_from("<I", data, 40)[0], seconds * SECOND)
                with wave.open(path) as w:
                    self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate()), (1, 2, 8000))
                    self.assertEqual(w.readframes(w.getnframes() + 1), audio)


class NoDevice(TempDirTest):
    def test_only_the_tools_own_line(self):
        conf = self.path("empty.conf")
        with open(conf, "w") as f:
            f.write("\n")
        out = run_tool("record", self.path("rec.wav"), 1, env=dict(os.environ, ALSA_CONFIG_PATH=conf))
        self.assertEqual(out.returncode, 1)
        self.assertEqual(out.stderr.splitlines(),
                         ["g711: no audio input device could be opened (ALSA's \"default\"; "
                          "'g711 record --list-devices' shows others)"])


@need("pulseaudio")
class FewerSeconds(PulseServerTest):
    def test_a_device_that_stops_delivering_exits_1(self):
        server = PulseServer()  # its own server, to be killed
        fixture = self.fixture
        try:
            path = self.path("short.wav")
            proc = subprocess.Popen([TOOL, "record", path, "30"],
                                    env=dict(os.environ, ALSA_CONFIG_PATH=server.paced_alsa_config(fixture)),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True)
            self.assertTrue(wait_for_size(path, 44 + 2 * SECOND))
            server.kill()
            stdout, stderr = proc.communicate(timeout=30)
        finally:
            server.stop()
        self.assertEqual(proc.returncode, 1, stderr)
        seconds = recorded_seconds(stdout)
        self.assertGreaterEqual(seconds, 2)
        self.assertLess(seconds, 30)
        self.assertIn("only %d of 30 seconds were recorded" % seconds, stderr)
        check_recording(self, path, seconds, fixture)

    @unittest.skipIf(os.geteuid() != 0, "needs root: mounts a small file system in a private mount namespace")
    def test_a_full_disk_exits_1_and_says_so(self):
        # A 40 KiB file system of its own, in a private mount namespace: two seconds fit,
        # the third append fails part-way. The file is copied out before the namespace ends.
        disk, kept = self.path("disk"), self.path("kept.wav")
        os.mkdir(disk)
        script = ('mount -t tmpfs -o size=40k g711-test "$1" || exit 77; '
                  '"$2" record "$1/rec.wav" 30; rc=$?; cp "$1/rec.wav" "$3"; exit $rc')
        out = subprocess.run(["unshare", "--mount", "sh", "-c", script, "sh", disk, TOOL, kept],
                             env=dict(os.environ, ALSA_CONFIG_PATH=self.server.paced_alsa_config(self.fixture)),
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        if out.returncode == 77 or "unshare:" in out.stderr:
            self.skipTest("no private mount namespace here: " + out.stderr.strip())
        self.assertEqual(out.returncode, 1, out.stderr)
        self.assertEqual(recorded_seconds(out.stdout), 2)
        self.assertEqual(out.stderr.splitlines()[-1],
                         "g711: only 2 of 30 seconds were recorded: the disk is full")
        check_recording(self, kept, 2, self.fixture)


if __name__ == "__main__":
    unittest.main()
