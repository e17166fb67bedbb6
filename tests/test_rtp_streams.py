"""g711 rtp's stream logic at its edges: a flood of one-packet flows before a call, a
sequence jump, packets that overlap, the arrival figures of calls with telephone events,
comfort noise, markers and pauses against tshark, and what is not decoded."""
import os
import random
import re
import struct
import subprocess
import unittest

from g711_testlib import need
from rtp_captures import Call, ethernet, frames_of, ipv4, pcap, rtp, udp
from test_rtp import RtpTest, expected_codes, lin2ulaw, placed


def one_packet_flows(count, start, seconds):
    """count UDP flows of one RTP-looking packet each, spread over seconds from start."""
    frames = []
    for k in range(count):
        src = "10.9.%d.%d" % (k >> 8 & 255, k & 255)
        data = rtp(k & 0xFFFF, k * 160, 0x7000000 + k, 0, bytes(20))
        frames.append((start + seconds * k / count, ethernet(ipv4(src, "10.0.0.2", udp(20000 + k % 30000, 6000, data)))))
    return frames


class Candidates(RtpTest):
    def test_a_call_after_a_flood_of_one_packet_flows_is_found(self):
        call = Call(start=1700000004.5)
        frames = one_packet_flows(21000, 1700000000.0, 4.0) + frames_of(call, [call.packet(i) for i in range(30)])
        report, _ = self.run_rtp(self.capture(frames), "--to", "ulaw")
        self.assertEqual([(r["ssrc"], r["packets"]) for r in report], [("%08X" % call.ssrc, 30)])
        self.assertEqual(self.codes(call.name()[:-4] + ".ul"), expected_codes(call, placed(call, range(30))))

    def test_many_ssrcs_on_one_flow_are_each_a_stream(self):
        # 300 SSRCs of one 5-tuple, their packets interleaved: each its own stream.
        calls = [Call(ssrc=0x100 + k, seq=k * 7) for k in range(300)]
        frames = []
        for i in range(5):
            for k, call in enumerate(calls):
                t, data = call.packet(i)
                frames.append((t + k * 1e-5, ethernet(call.ip(data))))
        report, _ = self.run_rtp(self.capture(frames), "--to", "ulaw")
        self.assertEqual(len(report), 300)
        self.assertEqual({r["packets"] for r in report}, {5})


class Sequence(RtpTest):
    def test_a_jump_starts_a_new_sequence(self):
        """A jump of the sequence numbers with the same SSRC and timestamps that go on:
        nothing is late or lost, every payload where its timestamp says."""
        cases = {
            # name: (the jump, after which packet, packets)
            "forward 40000": (40000, 50, 150),
            "backward 30000": (-30000, 70, 150),
            "forward 3000": (3000, 20, 60),
            "through the wrap": (65000, 30, 90),
        }
        for name, (jump, after, n) in cases.items():
            with self.subTest(name):
                call = Call(seq=2000)
                packets = [call.packet(i, seq=call.seq + i + (jump if i >= after else 0)) for i in range(n)]
                report, _ = self.run_rtp(self.capture(frames_of(call, packets)), "--to", "ulaw", "--gaps", "silence",
                                         "--force")
                self.assertEqual([(r["packets"], r["late"], r["lost"], r["missing"], r["duplicates"]) for r in report],
                                 [(n, 0, 0, 0, 0)])
                self.assertEqual(report[0]["samples"], n * 160)
                self.assertEqual(self.codes(call.name()[:-4] + ".ul"), expected_codes(call, placed(call, range(n))))

    def test_losses_on_each_side_of_a_jump_add_up(self):
        call = Call(seq=100)
        kept = [i for i in range(100) if i not in (10, 11, 70)]
        packets = [call.packet(i, seq=call.seq + i + (20000 if i >= 40 else 0)) for i in kept]
        report, _ = self.run_rtp(self.capture(frames_of(call, packets)), "--to", "ulaw", "--force")
        self.assertEqual((report[0]["lost"], report[0]["missing"], report[0]["late"]), (3, 3, 0))

    def test_a_stray_number_is_no_jump(self):
        """One packet with a wild sequence number: the numbers around it stay the stream's."""
        call = Call(seq=500)
        packets = [call.packet(i, seq=call.seq + i + (30000 if i == 25 else 0)) for i in range(50)]
        report, _ = self.run_rtp(self.capture(frames_of(call, packets)), "--to", "ulaw", "--gaps", "silence", "--force")
        # Its number was never seen in sequence: missing, and lost as RFC 3550 counts it.
        self.assertEqual((report[0]["packets"], report[0]["late"], report[0]["lost"], report[0]["missing"]), (50, 0, 1, 1))
        self.assertEqual(self.codes(call.name()[:-4] + ".ul"), expected_codes(call, placed(call, range(50))))


class Overlaps(RtpTest):
    def test_every_sample_keeps_its_timestamp(self):
        """Packet 10 carries 200 samples between 160-sample packets: its last 40 overlap
        packet 11's first. The first arrival keeps each sample; the rest of the later
        packet lands; the file is as long as the timestamps."""
        n = 20
        call = Call()
        big = bytes((k * 7 + 3) % 250 + 1 for k in range(200))
        cases = {
            # name: (arrival order, which packet's codes win the overlap)
            "in order": (list(range(n)), 10),
            "11 before 10": (list(range(10)) + [11, 10] + list(range(12, n)), 11),
        }
        for name, (order, winner) in cases.items():
            with self.subTest(name):
                packets = []
                for k, i in enumerate(order):
                    _, data = call.packet(i, payload=big if i == 10 else None)
                    packets.append((call.start + k * 0.02, data))
                report, _ = self.run_rtp(self.capture(frames_of(call, packets)), "--to", "ulaw", "--gaps", "silence",
                                         "--force")
                self.assertEqual((report[0]["late"], report[0]["samples"]), (0, n * 160))
                want = bytearray(expected_codes(call, placed(call, [i for i in range(n) if i != 10])))
                at = 10 * 160
                if winner == 10:
                    want[at:at + 200] = big
                else:
                    want[at:at + 160] = big[:160]
                self.assertEqual(self.codes(call.name()[:-4] + ".ul"), bytes(want))

    def test_a_packet_wholly_covered_is_late(self):
        call = Call()
        order = list(range(20)) + [(5, dict(seq=900, ts=call.ts + 5 * 160 + 20, payload=bytes(100)))]
        packets = []
        for k, i in enumerate(order):
            i, changes = i if isinstance(i, tuple) else (i, {})
            packets.append((call.start + k * 0.02, call.packet(i, **changes)[1]))
        report, _ = self.run_rtp(self.capture(frames_of(call, packets)), "--to", "ulaw", "--gaps", "silence", "--force")
        self.assertEqual(report[0]["late"], 1)
        self.assertEqual(self.codes(call.name()[:-4] + ".ul"), expected_codes(call, placed(call, range(20))))


def noise_payload(rng, samples):
    return bytes(rng.randrange(256) for _ in range(samples))


class Encrypted(RtpTest):
    def test_random_payloads_are_not_written(self):
        """A stream whose payloads are random bytes (as a cipher makes them, with an
        authentication tag on each) is not written; loud noise in A-law, and a cycle
        through every code, are."""
        rng = random.Random(9)
        srtp = Call(ssrc=0x5EC, sport=4100)
        srtp.payload = lambda i: noise_payload(random.Random(i), 170)
        loud = Call(ssrc=0x10D, sport=4200)
        loud_codes = lin2ulaw([max(-32768, min(32767, int(rng.gauss(0, 12000)))) for _ in range(100 * 160)])
        loud.payload = lambda i: loud_codes[i * 160:(i + 1) * 160]
        plain = Call(ssrc=0xC1C, sport=4300)  # the pattern of every other test: a cycle of codes
        frames = []
        for call in (srtp, loud, plain):
            frames += frames_of(call, [call.packet(i) for i in range(100)])
        frames.sort(key=lambda f: f[0])
        report, _ = self.run_rtp(self.capture(frames), "--to", "ulaw")
        files = {r["ssrc"]: r["files"] for r in report}
        self.assertEqual(files["000005EC"], [])
        self.assertEqual({r["ssrc"]: r["not_written"] for r in report},
                         {"000005EC": "looks encrypted", "0000010D": None, "00000C1C": None})
        self.assertEqual(len(files["0000010D"]), 1)
        self.assertEqual(len(files["00000C1C"]), 1)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "out", srtp.name()[:-4] + ".ul")))


class Undecoded(RtpTest):
    def test_other_codecs_are_streams_without_audio(self):
        """G.722, G.729 and GSM streams beside a G.711 one: one G.711 stream, with a file;
        the others are none of the report's G.711 streams and leave no file."""
        g711 = Call()
        frames = frames_of(g711, [g711.packet(i) for i in range(30)])
        for k, (pt, size) in enumerate(((9, 160), (18, 20), (3, 33), (96, 80), (13, 1))):
            call = Call(ssrc=0x900 + k, sport=4400 + 2 * k, pt=pt, samples=size)
            frames += frames_of(call, [call.packet(i) for i in range(30)])
        frames.sort(key=lambda f: f[0])
        report, r = self.run_rtp(self.capture(frames), "--to", "ulaw")
        self.assertEqual([(x["ssrc"], x["not_written"]) for x in report],
                         [("%08X" % g711.ssrc, None)] + [("%08X" % (0x900 + k), "not G.711") for k in range(4)] +
                         [("00000904", "comfort noise only")])
        self.assertEqual(os.listdir(os.path.join(self.dir, "out")), [g711.name()[:-4] + ".ul"])


def talking_call(rng, ssrc, sport, pt=0, events=True, noise=True, markers=True, reorder=True):
    """(call, packets): 20 ms packets with arrival jitter; telephone events (payload type
    101, their timestamp the event's start, the first marked) in the middle; comfort noise
    then a pause of 1 s, the talk spurt after it marked; two packets swapped."""
    call = Call(ssrc=ssrc, sport=sport, pt=pt, seq=rng.randrange(65536), ts=rng.randrange(2 ** 32))
    packets = []
    seq = call.seq
    t = call.start
    ts = call.ts
    for i in range(260):
        t += 0.02
        ts += 160
        jitter = rng.uniform(0, 0.012)
        if events and 60 <= i < 70:
            event = struct.pack("!BBH", 5, 0x0A | (0x80 if i == 69 else 0), (i - 59) * 160)
            start_ts = call.ts + 61 * 160
            packets.append((t + jitter, rtp(seq, start_ts, ssrc, 101, event, marker=markers and i == 60)))
        elif noise and i == 120:
            packets.append((t + jitter, rtp(seq, ts, ssrc, 13, bytes([50]))))
        elif noise and 120 < i < 170:
            continue  # the pause: no packets, no sequence numbers
        else:
            packets.append((t + jitter, rtp(seq, ts, ssrc, pt, call.payload(i), marker=markers and i == 170)))
        seq += 1
    packets.sort(key=lambda p: p[0])
    if reorder:  # two packets swapped: one behind in timestamp
        packets[200], packets[201] = (packets[200][0], packets[201][1]), (packets[201][0], packets[200][1])
    return call, packets


@need("tshark")
class AgainstTshark(RtpTest):
    def test_events_comfort_noise_markers_and_pauses(self):
        rng = random.Random(11)
        cases = [
            (0x2001, 4000, dict()),
            (0x2002, 4002, dict(pt=8)),
            (0x2003, 4004, dict(noise=False)),
            (0x2004, 4006, dict(events=False, markers=False)),
            (0x2005, 4008, dict(markers=False)),
            (0x2006, 4010, dict(reorder=False)),
            (0x2007, 4012, dict(events=False, reorder=False)),
        ]
        # After 4.0 the analyser moves the jitter's timestamp reference with telephone
        # events too, and judges a packet behind in timestamp against the last packet
        # rather than the first (its jitter and deltas then differ): there only the
        # stream that has neither is compared.
        version = subprocess.run(["tshark", "--version"], capture_output=True, text=True).stdout
        m = re.search(r"(\d+)\.(\d+)\.\d+", version)
        later = m is None or (int(m.group(1)), int(m.group(2))) > (4, 0)
        frames = []
        for ssrc, sport, options in cases:
            call, packets = talking_call(rng, ssrc, sport, **options)
            frames += frames_of(call, packets)
        frames.sort(key=lambda f: f[0])
        capture = self.capture(frames)
        report, _ = self.run_rtp(capture)
        out = subprocess.run(["tshark", "-q", "-r", capture, "-o", "rtp.heuristic_rtp:TRUE", "-z", "rtp,streams"],
                             capture_output=True, text=True, timeout=120).stdout
        theirs = {}
        for line in out.splitlines():
            # The payload column may hold several names ("g711U, CN, rtpevent").
            m = re.search(r"0x([0-9A-Fa-f]{8})\s+.*?\s(\d+)\s+(-?\d+) \([^)]*\)\s+\S+\s+\S+\s+(\S+)\s+\S+\s+(\S+)"
                          r"\s+(\S+)", line)
            if m:
                theirs[m.group(1).upper()] = m.groups()[1:]
        self.assertEqual(sorted(theirs), sorted(r["ssrc"] for r in report), out)
        for r in report:
            if later and r["ssrc"] != "00002007":
                continue
            with self.subTest(r["ssrc"]):
                packets, lost, max_delta, mean_jitter, max_jitter = theirs[r["ssrc"]]
                self.assertEqual((r["packets"], r["lost"]), (int(packets), int(lost)))
                for key, value in (("max_delta_ms", max_delta), ("mean_jitter_ms", mean_jitter),
                                   ("max_jitter_ms", max_jitter)):
                    self.assertAlmostEqual(r[key], float(value), delta=0.002, msg=key)


if __name__ == "__main__":
    unittest.main()
