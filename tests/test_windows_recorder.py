"""The Windows DLL's recorder under wine, recording from the paced private sound server
through wine's ALSA driver: a host that returns from main, or unloads the library, while
a recording runs still leaves a valid WAV whose header matches its whole seconds."""
import os
import unittest

from g711_testlib import (Host, PulseServer, TempDirTest, check_recording, fixture_bytes, need, wait_until,
                          whole_seconds, wine_alsa_env, wine_path)


@need("pulseaudio", "wine")
class HostEndsMidRecording(TempDirTest):
    def test_exit_or_unload_without_stop(self):
        server = PulseServer()
        fixture = fixture_bytes(12)
        env = wine_alsa_env(server.paced_alsa_config(fixture))
        try:
            for ending in ("exit", "unload"):
                with self.subTest(ending=ending):
                    path = self.path(ending + ".wav")
                    host = Host(env, ["wine"], wine_path(os.environ["G711_WINDOWS_DLL"]))
                    self.assertEqual(host.ask("start " + wine_path(path))[0], 999)
                    # Seconds of capture, however long a busy machine takes to deliver them.
                    self.assertTrue(wait_until(lambda: os.path.exists(path) and whole_seconds(path) >= 3, 60),
                                    "no 3 seconds recorded")
                    if ending == "unload":
                        # The recording holds the module: the capture thread keeps running.
                        self.assertEqual(host.ask("unload"), ["unloaded"])
                        at_unload = whole_seconds(path)
                        self.assertTrue(wait_until(lambda: whole_seconds(path) > at_unload, 30),
                                        "the recording stopped at the unload")
                    code, stderr = host.finish(timeout=60)
                    self.assertEqual(code, 0, stderr)
                    seconds = whole_seconds(path)
                    self.assertGreaterEqual(seconds, 1)
                    check_recording(self, path, seconds, fixture, stderr)
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main()
