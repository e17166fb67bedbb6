"""The Windows DLL's recorder under wine, recording from the paced private sound server
through wine's ALSA driver: a host that returns from main, or unloads the library, while
a recording runs still leaves a valid WAV whose header matches its whole seconds."""
import os
import subprocess
import time
import unittest

from g711_testlib import SECOND, PulseServer, TempDirTest, check_recording, fixture_bytes, need


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def whole_seconds(path):
    return (os.path.getsize(path) - 44) // SECOND


@need("pulseaudio", "wine")
class HostEndsMidRecording(TempDirTest):
    def test_exit_or_unload_without_stop(self):
        server = PulseServer()
        fixture = fixture_bytes(12)
        env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="winepulse.drv=d",
                   ALSA_CONFIG_PATH=server.paced_alsa_config(fixture))
        try:
            for ending in ("exit", "unload"):
                with self.subTest(ending=ending):
                    path = self.path(ending + ".wav")
                    host = subprocess.Popen(
                        ["wine", os.environ["G711_RECORDER_HOST"], wine_path(os.environ["G711_WINDOWS_DLL"])],
                        env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL, text=True)
                    commands = "start %s\n" % wine_path(path)
                    host.stdin.write(commands)
                    host.stdin.flush()
                    self.assertEqual(host.stdout.readline().split()[:2], ["start", "999"])
                    time.sleep(4.5)
                    if ending == "unload":
                        # The recording holds the module: the capture thread keeps running.
                        host.stdin.write("unload\n")
                        host.stdin.flush()
                        self.assertEqual(host.stdout.readline().split(), ["unloaded"])
                        at_unload = whole_seconds(path)
                        time.sleep(2.5)
                        self.assertGreater(whole_seconds(path), at_unload)
                    host.stdin.write("exit\n")
                    host.stdin.close()
                    host.wait(timeout=60)
                    host.stdout.close()
                    self.assertEqual(host.returncode, 0)
                    seconds = whole_seconds(path)
                    self.assertGreaterEqual(seconds, 1)
                    check_recording(self, path, seconds, fixture)
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main()
