"""What g711 rtp leaves behind: nothing temporary after a stop signal, files bounded by
what the capture carries, as many files as the descriptor limit allows, and a line for
every stream it does not write."""
import json
import os
import random
import resource
import signal
import struct
import subprocess
import unittest
import wave

from g711_testlib import TOOL, TempDirTest, wait_until
from rtp_captures import LINK_ETHERNET, Call, ethernet, frames_of, ipv4, rtp, udp

TEMPORARY = ".g711-"


def pcap(frames, snap=65535):
    """The pcap of rtp_captures, joined once rather than grown a frame at a time (captures
    of many streams take seconds to build, not minutes), each frame cut at snap bytes."""
    parts = [struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, snap, LINK_ETHERNET)]
    for t, frame in frames:
        sec = int(t)
        kept = frame[:snap]
        parts.append(struct.pack("<IIII", sec, int(round((t - sec) * 1e6)), len(kept), len(frame)))
        parts.append(kept)
    return b"".join(parts)


def many_calls(count, packets, start=1700000000.0, jump=0):
    """count streams of `packets` 20 ms packets each, interleaved by arrival time. jump
    samples of timestamps pass between each stream's second and third packets."""
    frames = []
    for n in range(count):
        call = Call(src="10.%d.%d.1" % (n // 250, n % 250), sport=4000 + n % 1000, ssrc=0x1000 + n, start=start)
        frames += frames_of(call, [call.packet(i, ts=call.ts + i * 160 + (jump if i >= 2 else 0))
                                   for i in range(packets)])
    frames.sort(key=lambda f: f[0])
    return frames


class OutputTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.out = self.path("out")

    def capture(self, frames, name="c.pcap", snap=65535):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(pcap(frames, snap))
        return path

    def run_rtp(self, capture, *args, status=0, **popen):
        r = subprocess.run([TOOL, "rtp", "-o", self.out, "--report", "json", *args, capture], capture_output=True,
                           text=True, timeout=280, **popen)
        if status is not None:
            self.assertEqual(r.returncode, status, r.stderr[-3000:])
        return json.loads(r.stdout) if r.stdout else [], r

    def outputs(self):
        return sorted(os.listdir(self.out)) if os.path.isdir(self.out) else []


class Interruption(OutputTest):
    """A stop signal in the middle of a capture of many streams: the files already renamed
    into place stay, no temporary file does, and the process ends by the signal."""

    def test_stop_signals_leave_no_temporary_file(self):
        start = 1700000000.0
        finished = Call(src="10.9.9.9", ssrc=0xF1, start=start)
        # A payload type change ends the first file of this stream early on.
        frames = frames_of(finished, [finished.packet(i) for i in range(10)] +
                           [finished.packet(i, pt=8) for i in range(10, 20)])
        # Each stream's first file appears once 2 s of its audio are in: the first part of
        # the capture has 2.6 s of 400 streams.
        frames = sorted(many_calls(400, 200) + frames, key=lambda f: f[0])
        cut = next(k for k, (t, _) in enumerate(frames) if t >= start + 2.6)
        first, rest = pcap(frames[:cut]), pcap(frames[cut:])[24:]  # the rest without a file header
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal.Signals(sig).name):
                proc = subprocess.Popen([TOOL, "rtp", "-o", self.out, "--force", "-"], stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                self.addCleanup(proc.wait)
                self.addCleanup(proc.kill)
                # The tool waits for the rest of the capture with the streams of the first
                # part in their temporary files.
                proc.stdin.write(first)
                proc.stdin.flush()
                self.assertTrue(wait_until(lambda: finished.name() in self.outputs() and
                                           any(TEMPORARY in n for n in self.outputs()), timeout=120),
                                self.outputs()[:5])
                proc.send_signal(sig)
                try:
                    proc.stdin.write(rest[:len(rest) // 2])
                    proc.stdin.close()
                except BrokenPipeError:
                    pass
                _, err = proc.communicate(timeout=120)
                self.assertEqual(proc.returncode, -sig, err[-2000:])
                left = self.outputs()
                self.assertEqual([n for n in left if TEMPORARY in n], [])
                self.assertIn(finished.name(), left)
                with wave.open(os.path.join(self.out, finished.name())) as w:
                    self.assertEqual(w.getnframes(), 10 * 160)


class Bounds(OutputTest):
    """No stream writes more than its capture carries: a timestamp gap is filled only as far
    as capture time passed, plus the 2 s window; a larger one starts the stream's next file,
    and a stream gets at most 1,000 files."""

    def test_gaps_follow_capture_time(self):
        def jumps(steps):
            """Packets 20 ms apart in capture time; steps: (packet index, timestamp advance in
            samples, capture time advance in seconds) replacing the usual 160 and 0.02."""
            call = Call()
            ts, t, out = call.ts, call.start, []
            for i in range(40):
                advance, waited = steps.get(i, (160, 0.02)) if i else (0, 0)
                ts += advance
                t += waited
                out.append((t, call.packet(i, ts=ts)[1]))
            return call, frames_of(call, out)

        filled = 40 * 160 + 30 * 8000 - 160
        cases = {
            # name: (jumps, samples of each file)
            "a pause the capture saw": ({20: (30 * 8000, 30.0)}, [filled]),
            "within capture time and 2 s": ({20: (5 * 8000, 3.5)}, [40 * 160 + 5 * 8000 - 160]),
            "past capture time and 2 s": ({20: (6 * 8000, 3.5)}, [20 * 160, 20 * 160]),
            "59 s a packet, 20 ms apart": ({i: (59 * 8000, 0.02) for i in range(1, 40)}, [160] * 40),
        }
        for name, (steps, lengths) in cases.items():
            with self.subTest(name):
                call, frames = jumps(steps)
                report, _ = self.run_rtp(self.capture(frames), "--force", "--gaps", "silence")
                got = []
                for f in report[0]["files"]:
                    with wave.open(f) as w:
                        got.append(w.getnframes())
                    os.remove(f)
                self.assertEqual(got, lengths)

    def test_at_most_1000_files_a_stream(self):
        call = Call()
        rng = random.Random(26)
        packets = [call.packet(i, ts=rng.randrange(2 ** 32)) for i in range(2000)]
        report, r = self.run_rtp(self.capture(frames_of(call, packets)), "--to", "ulaw", status=1)
        self.assertEqual(len(report[0]["files"]), 1000)
        self.assertEqual(len(self.outputs()), 1000)
        self.assertEqual(r.stderr.count("1000 files, the most a stream gets"), 1, r.stderr[-2000:])

    def test_a_stream_idle_then_a_short_packet(self):
        """Idle for more than 10 s of capture gives back the concealer's buffers; a packet too
        short to complete its frame then passes nothing on."""
        call = Call()
        packets = [call.packet(i) for i in range(20)]
        t = packets[-1][0] + 11
        ts = call.ts + 20 * 160
        packets.append((t, rtp(call.seq + 20, ts, call.ssrc, 0, bytes(range(1, 41)))))
        for i in range(21, 30):
            packets.append((t + (i - 20) * 0.02, rtp(call.seq + i, ts + 40 + (i - 21) * 160, call.ssrc, 0,
                                                     call.payload(i))))
        report, _ = self.run_rtp(self.capture(frames_of(call, packets)))
        with wave.open(report[0]["file"]) as w:
            self.assertEqual(w.getnframes(), 20 * 160 + 40 + 9 * 160)


class OpenFiles(OutputTest):
    def test_descriptor_limit_of_40_with_6000_streams(self):
        def limit():
            _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
            resource.setrlimit(resource.RLIMIT_NOFILE, (40, hard))

        # 2 s of timestamps after the second packet: each stream's file opens while the
        # capture is read, and all 6,000 are open at once.
        jump = 16000 - 160
        report, r = self.run_rtp(self.capture(many_calls(6000, 3, jump=jump)), "--to", "ulaw", "--gaps", "silence",
                                 preexec_fn=limit)
        self.assertEqual(len(report), 6000)
        names = self.outputs()
        self.assertEqual(len([n for n in names if n.endswith(".ul")]), 6000, r.stderr[-2000:])
        self.assertEqual({os.path.getsize(os.path.join(self.out, n)) for n in names}, {3 * 160 + jump})


class Unwritten(OutputTest):
    """Every RTP stream that gets no file is named, with its payload types."""

    def test_streams_that_are_not_g711(self):
        g711 = Call()
        others = {9: Call(sport=4002, ssrc=0x922), 111: Call(sport=4004, ssrc=0x111), 13: Call(sport=4006, ssrc=0xC0)}
        frames = frames_of(g711, [g711.packet(i) for i in range(30)])
        for pt, call in others.items():
            frames += frames_of(call, [call.packet(i, pt=pt, payload=bytes(20 if pt == 13 else 160))
                                       for i in range(25)])
        frames.sort(key=lambda f: f[0])
        report, r = self.run_rtp(self.capture(frames))
        # The G.711 stream first, then the others, each saying why it has no file.
        self.assertEqual([(s["ssrc"], s["codec"], s["not_written"], s["payload_types"], s["files"]) for s in report],
                         [("11223344", "ulaw", None, [[0, 30]], [os.path.join(self.dir, "out", g711.name())]),
                          ("00000922", None, "not G.711", [[9, 25]], []),
                          ("00000111", None, "not G.711", [[111, 25]], []),
                          ("000000C0", None, "comfort noise only", [[13, 25]], [])])
        self.assertIn("SSRC 00000111 is RTP but not G.711, not written: PT 111 (25 packets)", r.stderr)
        self.assertIn("10.0.0.1:4002 -> 10.0.0.2:5000 SSRC 00000922 is RTP but not G.711, not written: "
                      "PT 9 (25 packets)", r.stderr)
        self.assertIn("SSRC 000000C0 carries only comfort noise (PT 13 (25 packets)), not written", r.stderr)
        self.assertEqual(self.outputs(), [g711.name()])

    def test_frames_cut_by_the_snap_length(self):
        """Frames of 94 bytes fit a snap length of 96; those of 214 lose their audio, and
        the run fails once the rest is written."""
        short, long = Call(samples=40, ssrc=0x40), Call(sport=4002, ssrc=0x160)
        frames = sorted(frames_of(short, [short.packet(i) for i in range(20)]) +
                        frames_of(long, [long.packet(i) for i in range(30)]), key=lambda f: f[0])
        report, r = self.run_rtp(self.capture(frames, snap=96), status=1)
        self.assertEqual([(s["ssrc"], s["packets"]) for s in report], [("00000040", 20)])
        self.assertIn("g711: 30 frames cut at 96 bytes by the capture: their audio is lost", r.stderr)
        self.assertNotIn("malformed", r.stderr)
        self.assertEqual(self.outputs(), [short.name()])

    def test_full_tables(self):
        """Streams past the 10,000 fail the run; candidate flows pushed out of a full table
        are counted."""
        report, r = self.run_rtp(self.capture(many_calls(10010, 3)), "--to", "ulaw", status=1)
        self.assertEqual(len(report), 10000)
        self.assertIn("streams past the limit of 10000 skipped", r.stderr)
        one_packet = []
        for n in range(21000):
            data = rtp(1, 0, 0x5000 + n, 0, bytes(160))
            one_packet.append((1700000000.0 + n * 0.0002,
                               ethernet(ipv4("10.1.%d.%d" % (n // 250, n % 250), "10.0.0.2", udp(30000, 5000, data)))))
        report, r = self.run_rtp(self.capture(one_packet, name="d.pcap"), "--force", status=None)
        self.assertRegex(r.stderr, r"g711: \d+ candidate flows dropped: more than 20,000 at once")


if __name__ == "__main__":
    unittest.main()
