"""g711 rtp against captures with known content: every received payload must come back
byte for byte at the place its timestamp gives, lost ones as silence (--gaps silence) or
concealed (the default), in files as long as the timestamps say; the report's figures
against the ground truth and against tshark."""
import array
import json
import math
import os
import random
import re
import struct
import subprocess
import unittest
import wave

import audioop_answers as audioop
from g711_testlib import TempDirTest, need, pcm_bytes, run_tool
from rtp_captures import (LINK_RAW, LINK_SLL, LINK_SLL2, Call, ethernet, frames_of, ipv4, ipv4_fragments, pcap,
                          pcapng, rtp, sll, sll2, udp)

ULAW_SILENCE, ALAW_SILENCE = 0xFF, 0xD5
# G.711's mu-law as audioop has it: its code for every 16-bit sample, its value for every code.
ULAW_CODES = audioop.table("lin2ulaw", pcm_bytes(range(-32768, 32768)), 2)
ULAW_VALUES = array.array("h", audioop.table("ulaw2lin", bytes(range(256)), 2))


def lin2ulaw(samples):
    return bytes(ULAW_CODES[s + 32768] for s in samples)


def ulaw2lin(codes):
    return [ULAW_VALUES[c] for c in codes]


def rms(samples):
    return math.sqrt(sum(s * s for s in samples) / len(samples))


def expected_codes(call, packets, silence=ULAW_SILENCE):
    """The codes a stream's received packets make: each payload at its timestamp, silence
    between; packets are (ts, payload)."""
    first = min(ts for ts, _ in packets)
    end = max(ts + len(p) for ts, p in packets)
    out = bytearray([silence]) * (end - first)
    for ts, p in packets:
        out[ts - first:ts - first + len(p)] = p
    return bytes(out)


def placed(call, indexes):
    return [(call.ts + i * call.samples, call.payload(i)) for i in indexes]


class RtpTest(TempDirTest):
    def capture(self, frames, name="c.pcap", link=None, writer=pcap):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(writer(frames) if link is None else writer(frames, link=link))
        return path

    def run_rtp(self, capture, *args, status=0):
        out = os.path.join(self.dir, "out")
        os.makedirs(out, exist_ok=True)
        r = run_tool("rtp", "-o", out, "--report", "json", *args, capture)
        self.assertEqual(r.returncode, status, r.stderr)
        return json.loads(r.stdout) if r.stdout else [], r

    def codes(self, name):
        with open(os.path.join(self.dir, "out", name), "rb") as f:
            return f.read()


class Placement(RtpTest):
    """One stream at a time, its raw mu-law codes against the packets that arrived."""

    def test_timestamps_place_the_audio(self):
        n = 60
        late_call = Call()
        cases = {
            # name: (call, arrival order of packet indexes, packets that make it, report figures)
            "in order": (Call(), list(range(n)), range(n), dict(lost=0, missing=0, duplicates=0, late=0)),
            "reordered": (Call(), [0, 1, 2, 4, 3, 5, 9, 6, 7, 8] + list(range(10, n)), range(n),
                          dict(lost=0, missing=0, duplicates=0)),
            "duplicates": (Call(), list(range(30)) + [12, 29, 29] + list(range(30, n)), range(n),
                           dict(lost=-3, missing=0, duplicates=3, packets=n + 3)),
            "losses": (Call(), [i for i in range(n) if i not in (7, 20, 21, 22)],
                       [i for i in range(n) if i not in (7, 20, 21, 22)], dict(lost=4, missing=4)),
            "sequence wrap": (Call(seq=65500), list(range(n)), range(n), dict(lost=0, missing=0)),
            "timestamp wrap": (Call(ts=2**32 - 1000), list(range(n)), range(n), dict(lost=0)),
            "both wrap with a loss": (Call(seq=65530, ts=2**32 - 500), [i for i in range(n) if i != 6],
                                      [i for i in range(n) if i != 6], dict(lost=1, missing=1)),
            # A place already waiting keeps its first audio: the same timestamp again under a
            # new sequence number, and a packet half over two others, are late.
            "timestamp again": (Call(), list(range(30)) + [(12, dict(seq=1000 + 500))] + list(range(30, n)), range(n),
                                dict(late=1, duplicates=0)),
            "overlapping": (Call(), list(range(30)) + [(12, dict(seq=1000 + 500, ts=160000 + 12 * 160 + 80))] +
                            list(range(30, n)), range(n), dict(late=1, duplicates=0)),
            # Packet 10 arrives 150 packets (3 s) late: past the window, dropped.
            "late": (late_call, [i for i in range(200) if i != 10][:160] + [10] + list(range(161, 200)),
                     [i for i in range(200) if i != 10], dict(late=1, lost=0, missing=0)),
        }
        for name, (call, order, kept, figures) in cases.items():
            with self.subTest(name):
                for f in os.listdir(self.dir):
                    if f.endswith(".pcap"):
                        os.remove(self.path(f))
                packets = []
                for k, i in enumerate(order):
                    i, changes = i if isinstance(i, tuple) else (i, {})
                    t, data = call.packet(i, **changes)
                    packets.append((call.start + k * 0.02, data))
                report, _ = self.run_rtp(self.capture(frames_of(call, packets)), "--to", "ulaw", "--gaps", "silence",
                                         "--force")
                self.assertEqual(len(report), 1, report)
                got = self.codes(call.name()[:-4] + ".ul")
                self.assertEqual(got, expected_codes(call, placed(call, kept)))
                figures.setdefault("packets", len(order))
                for key, value in figures.items():
                    self.assertEqual(report[0][key], value, key)

    def test_header_parts_and_payload_types(self):
        """CSRC lists, extensions and padding are not audio; telephone events are skipped
        without a split; a dynamic type decodes as --pt says."""
        call = Call(pt=96)
        packets = []
        for i in range(40):
            extra = {}
            if i % 3 == 0:
                extra["csrc"] = (0xAAAA0000 + i, 0xBBBB0000)
            if i % 4 == 1:
                extra["extension"] = bytes(range(8))
            if i % 5 == 2:
                extra["padding"] = 7
            packets.append(call.packet(i, **extra))
            if i in (15, 16):  # telephone events of the same SSRC, between the audio
                packets.append((packets[-1][0] + 0.001, rtp(9000 + i, call.ts + i * 160, call.ssrc, 101, b"\x05\x0a\x00\xa0")))
        for k, (t, data) in enumerate(packets):  # keep the sequence numbers rising
            packets[k] = (t, data[:2] + struct.pack("!H", 2000 + k) + data[4:])
        report, _ = self.run_rtp(self.capture(frames_of(call, packets)), "--pt", "96=alaw", "--to", "alaw")
        self.assertEqual([(r["payload_type"], r["codec"], r["packets"]) for r in report], [(96, "alaw", 42)])
        self.assertEqual(self.codes(call.name()[:-4] + ".al"), expected_codes(call, placed(call, range(40)), ALAW_SILENCE))
        # Without the mapping there is no audio, and no file: the stream is reported as not
        # G.711, with its payload types.
        report, _ = self.run_rtp(self.capture(frames_of(call, packets), name="d.pcap"), "--force")
        self.assertEqual([(r["codec"], r["not_written"], r["files"], r["payload_types"]) for r in report],
                         [(None, "not G.711", [], [[96, 40], [101, 2]])])

    def test_new_files_for_a_jump_or_a_payload_type_change(self):
        call = Call()
        packets = [call.packet(i) for i in range(20)]
        # A pause of 5 s that the capture saw too, sequence numbers go on: silence, the same
        # file.
        later = lambda p: (p[0] + 5, p[1])  # noqa: E731
        packets += [later(call.packet(i, ts=call.ts + i * 160 + 40000)) for i in range(20, 30)]
        # 61 s on: a new file.
        packets += [later(call.packet(i, ts=call.ts + i * 160 + 40000 + 488000)) for i in range(30, 40)]
        # A-law from here: another.
        packets += [later(call.packet(i, pt=8, ts=call.ts + i * 160 + 40000 + 488000)) for i in range(40, 50)]
        report, _ = self.run_rtp(self.capture(frames_of(call, packets)), "--to", "ulaw", "--gaps", "silence")
        self.assertEqual(len(report), 1)
        stem = call.name()[:-4]
        self.assertEqual(report[0]["files"], [os.path.join(self.dir, "out", stem + s + ".ul") for s in ("", "-2", "-3")])
        first = placed(call, range(20)) + [(call.ts + i * 160 + 40000, call.payload(i)) for i in range(20, 30)]
        self.assertEqual(self.codes(stem + ".ul"), expected_codes(call, first))
        self.assertEqual(self.codes(stem + "-2.ul"), b"".join(call.payload(i) for i in range(30, 40)))
        alaw = b"".join(call.payload(i) for i in range(40, 50))
        self.assertEqual(len(self.codes(stem + "-3.ul")), len(alaw))
        report, _ = self.run_rtp(self.capture(frames_of(call, packets), name="d.pcap"), "--to", "wav-alaw", "--force")
        with open(os.path.join(self.dir, "out", stem + "-3.wav"), "rb") as f:
            data = f.read()
        self.assertEqual(data[data.index(b"data") + 8:][:len(alaw)], alaw)  # byte for byte

    def test_comfort_noise_fills_at_its_level(self):
        call = Call()
        packets = [call.packet(i) for i in range(10)]
        # Comfort noise at -40 dBov for 1 s, then speech again.
        packets.append(call.packet(10, pt=13, payload=bytes([40])))
        packets += [call.packet(i, ts=call.ts + 10 * 160 + 8000 + (i - 11) * 160) for i in range(11, 20)]
        self.run_rtp(self.capture(frames_of(call, packets)))
        with wave.open(os.path.join(self.dir, "out", call.name()), "rb") as w:
            self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate()), (1, 2, 8000))
            pcm = w.readframes(w.getnframes())
        self.assertEqual(len(pcm) // 2, 19 * 160 + 8000)
        noise = struct.unpack("<8000h", pcm[10 * 160 * 2:(10 * 160 + 8000) * 2])
        level = 20 * math.log10(rms(noise) / 32767)
        self.assertAlmostEqual(level, -40, delta=2)
        # The speech around it decodes exactly (16-bit PCM by G.711's expander).
        self.assertEqual(pcm[:10 * 160 * 2], pcm_bytes(ulaw2lin(b"".join(call.payload(i) for i in range(10)))))


def voiced_call(samples=160):
    """A call whose audio is a steady voiced sound (a pitch period of 73 samples), mu-law
    coded; returns the call and its 16-bit signal."""
    period = [int(9000 * math.sin(2 * math.pi * k / 73) + 3000 * math.sin(2 * math.pi * 3 * k / 73))
              for k in range(73)]
    signal = [period[n % 73] for n in range(100 * 160)]
    call = Call(samples=samples)
    codes = lin2ulaw(signal)
    call.payload = lambda i: codes[i * samples:(i + 1) * samples]
    return call, signal


class Concealment(RtpTest):
    """Lost packets are concealed by default: received codes stay as they came, the
    concealed span is close to what was lost, and nothing moves from its timestamp."""

    def test_losses_are_concealed_where_they_were(self):
        for samples, lost in ((160, (20, 40, 41)), (240, (13, 30)), (100, (25, 26, 27))):
            with self.subTest(samples=samples):
                call, signal = voiced_call(samples)
                count = len(signal) // samples
                kept = [i for i in range(count) if i not in lost]
                packets = [call.packet(i) for i in kept]
                capture = self.capture(frames_of(call, packets), name="c%d.pcap" % samples)
                stem = call.name()[:-4]
                # Coded output: every received code where its timestamp says, and no
                # silence where packets were lost.
                self.run_rtp(capture, "--to", "ulaw", "--force")
                got = self.codes(stem + ".ul")
                want = expected_codes(call, placed(call, kept))
                self.assertEqual(len(got), len(want))
                for i in kept:
                    self.assertEqual(got[i * samples:(i + 1) * samples], call.payload(i), i)
                # PCM output: far from a loss, every sample as G.711 decodes it; in a loss,
                # the concealment is much nearer the signal than silence would be.
                self.run_rtp(capture, "--force")
                with wave.open(os.path.join(self.dir, "out", call.name()), "rb") as w:
                    pcm = struct.unpack("<%dh" % w.getnframes(), w.readframes(w.getnframes()))
                decoded = ulaw2lin(b"".join(call.payload(i) for i in range(count)))
                self.assertEqual(len(pcm), len(decoded))
                near = set()
                for i in lost:
                    near.update(range(i * samples - 40, (i + 1) * samples + 200))
                for n in range(len(pcm)):
                    if n not in near:
                        self.assertEqual(pcm[n], decoded[n], n)
                span = [n for i in lost for n in range(i * samples, (i + 1) * samples)]
                error = sum((pcm[n] - decoded[n]) ** 2 for n in span)
                energy = sum(decoded[n] ** 2 for n in span)
                self.assertGreater(10 * math.log10(energy / max(error, 1)), 6.0)
                # The coded output's concealment is the same samples, quantized.
                coded = ulaw2lin(got)
                for n in span:
                    self.assertLessEqual(abs(coded[n] - pcm[n]), abs(pcm[n]) // 16 + 16, n)
                # --gaps silence: silence there instead.
                self.run_rtp(capture, "--to", "ulaw", "--gaps", "silence", "--force")
                self.assertEqual(self.codes(stem + ".ul"), want)


class Captures(RtpTest):
    def test_link_types_and_ip_versions(self):
        v4, v6 = Call(), Call(src="2001:db8::1", dst="2001:db8::2", ssrc=0xDEADBEEF)
        cases = [
            ("ethernet", v4, ethernet, pcap, None),
            ("vlan", v4, lambda ip: ethernet(ip, vlans=(100, 200)), pcap, None),
            ("sll", v4, sll, pcap, LINK_SLL),
            ("sll2", v4, sll2, pcap, LINK_SLL2),
            ("raw", v4, lambda ip: ip, pcap, LINK_RAW),
            ("ipv6", v6, ethernet, pcap, None),
            ("ipv6 sll2", v6, sll2, pcap, LINK_SLL2),
            ("pcapng", v4, ethernet, pcapng, None),
        ]
        for name, call, link, writer, linktype in cases:
            with self.subTest(name):
                packets = [call.packet(i) for i in range(30)]
                report, _ = self.run_rtp(self.capture(frames_of(call, packets, link=link), writer=writer, link=linktype),
                                         "--to", "ulaw", "--force")
                self.assertEqual([(r["src"], r["dst"], r["ssrc"]) for r in report],
                                 [(call.src, call.dst, "%08X" % call.ssrc)])
                self.assertEqual(self.codes(call.name()[:-4] + ".ul"), expected_codes(call, placed(call, range(30))))

    def test_fragments_in_any_order(self):
        call = Call(samples=480)
        frames = []
        for i in range(20):
            t, data = call.packet(i)
            parts = ipv4_fragments(call.src, call.dst, udp(call.sport, call.dport, data), 200, ident=100 + i)
            if i % 2:
                parts.reverse()
            if i % 3 == 0:
                parts = parts[1:] + parts[:1]
            frames += [(t, ethernet(p)) for p in parts]
        report, _ = self.run_rtp(self.capture(frames), "--to", "ulaw")
        self.assertEqual(report[0]["packets"], 20)
        self.assertEqual(self.codes(call.name()[:-4] + ".ul"), expected_codes(call, placed(call, range(20))))

    def test_other_udp_is_not_audio(self):
        """DNS whose first bytes look like RTP, SIP, and RTCP with the stream's own SSRC."""
        call = Call()
        rng = random.Random(5)
        frames = frames_of(call, [call.packet(i) for i in range(30)])
        for i in range(200):
            t = call.start + i * 0.01
            dns = bytes([0x80, 0x00]) + struct.pack("!H", rng.randrange(65536)) + bytes(rng.randrange(256) for _ in range(30))
            frames.append((t, ethernet(ipv4("10.0.0.9", "10.0.0.53", udp(40000 + i % 7, 53, dns)))))
            if i % 10 == 0:
                sip = b"INVITE sip:bob@example.com SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1\r\n\r\n"
                frames.append((t, ethernet(ipv4("10.0.0.1", "10.0.0.2", udp(5060, 5060, sip)))))
                rtcp = struct.pack("!BBHI", 0x80, 200, 6, call.ssrc) + bytes(20)
                frames.append((t, ethernet(ipv4(call.src, call.dst, udp(call.sport + 1, call.dport + 1, rtcp)))))
                frames.append((t, ethernet(ipv4(call.src, call.dst, udp(call.sport, call.dport, rtcp)))))  # muxed
        frames.sort(key=lambda f: f[0])
        report, _ = self.run_rtp(self.capture(frames), "--to", "ulaw")
        self.assertEqual([(r["ssrc"], r["packets"]) for r in report], [("%08X" % call.ssrc, 30)])
        self.assertEqual(os.listdir(os.path.join(self.dir, "out")), [call.name()[:-4] + ".ul"])

    def test_damaged_captures(self):
        call = Call()
        frames = frames_of(call, [call.packet(i) for i in range(40)])
        # A frame whose IP header claims more than there is, and one with a bad header length.
        bad = bytearray(frames[5][1])
        bad[14 + 2:14 + 4] = struct.pack("!H", 1500)
        worse = bytearray(frames[6][1])
        worse[14] = 0x4F
        good = self.capture(frames[:5] + [(frames[5][0], bytes(bad)), (frames[6][0], bytes(worse))] + frames[5:])
        report, r = self.run_rtp(good, "--to", "ulaw")
        self.assertEqual(report[0]["packets"], 40)
        self.assertIn("2 malformed", r.stderr)
        # Cut short inside a frame: the streams so far are written, and the exit says why.
        with open(good, "rb") as f:
            whole = f.read()
        cut = self.path("cut.pcap")
        with open(cut, "wb") as f:
            f.write(whole[:len(whole) // 2 + 50])
        report, r = self.run_rtp(cut, "--to", "ulaw", "--force", status=1)
        self.assertIn("ends early", r.stderr)
        got = self.codes(call.name()[:-4] + ".ul")
        self.assertTrue(len(got) > 0 and expected_codes(call, placed(call, range(40))).startswith(got))
        for content in (b"", b"not a capture at all, just some text", whole[:10]):
            with open(cut, "wb") as f:
                f.write(content)
            r = run_tool("rtp", "-o", self.dir, cut)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertRegex(r.stderr, r"^g711: cannot read .*cut\.pcap: ")

    def test_existing_files_are_kept_unless_forced(self):
        call = Call()
        capture = self.capture(frames_of(call, [call.packet(i) for i in range(10)]))
        out = os.path.join(self.dir, "out")
        os.makedirs(out)
        target = os.path.join(out, call.name())
        with open(target, "wb") as f:
            f.write(b"keep me")
        r = run_tool("rtp", "-o", out, capture)
        self.assertEqual(r.returncode, 1)
        self.assertIn("--force", r.stderr)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        r = run_tool("rtp", "-o", out, "--force", capture)
        self.assertEqual(r.returncode, 0, r.stderr)
        with wave.open(target, "rb") as w:
            self.assertEqual(w.getnframes(), 1600)
        self.assertEqual(sorted(os.listdir(out)), [call.name()])  # no temporary file left

    def test_output_folder_is_made_and_named_once(self):
        call = Call()
        capture = self.capture(frames_of(call, [call.packet(i) for i in range(10)]))
        # A missing folder is made, as convert -o makes it; a trailing slash gives no "//".
        r = run_tool("rtp", "-o", self.path("calls") + "/", capture)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.listdir(self.path("calls")), [call.name()])
        self.assertIn("calls/" + call.name(), r.stderr)
        self.assertNotIn("//", r.stderr)
        # A file in the folder's place, or a folder that cannot be made, is refused; a
        # capture that cannot be read makes no folder.
        with open(self.path("plain"), "wb"):
            pass
        for folder, message, made in (("plain", "not a folder", False),
                                      ("no/such/parent", "No such file or directory", False),
                                      ("unread", "No such file or directory", False)):
            target = capture if folder != "unread" else self.path("missing.pcap")
            r = run_tool("rtp", "-o", self.path(folder), target)
            self.assertEqual(r.returncode, 1, folder)
            self.assertIn(message, r.stderr, folder)
            self.assertEqual(os.path.isdir(self.path(folder)), made, folder)


def two_sides(gap=0.05, lost=(5,)):
    """One call, both directions: 10.0.0.1:4000 speaks mu-law for 50 packets, 10.0.0.2:5000
    answers in A-law gap seconds later for 30."""
    a = Call()
    b = Call(src="10.0.0.2", sport=5000, dst="10.0.0.1", dport=4000, ssrc=0xABCDEF01, pt=8, start=a.start + gap)
    frames = frames_of(a, [a.packet(i) for i in range(50) if i not in lost]) + frames_of(b, [b.packet(i) for i in range(30)])
    frames.sort(key=lambda f: f[0])
    return a, b, frames


class ReportAtATerminal(RtpTest):
    def test_a_table_at_a_terminal_and_lines_elsewhere(self):
        from test_tool_terminal import on_terminal
        a, b, frames = two_sides()
        capture = self.capture(frames)
        status, screen, _ = on_terminal(["rtp", "-o", self.dir, capture])
        self.assertEqual(status, 0, screen)
        rows = screen.decode().replace("\r\n", "\n").rstrip("\n").split("\n")
        self.assertEqual(rows[-1], "g711: 2 G.711 streams in 79 frames")
        table = rows[:-1]
        # A header, then per stream a row of figures and, indented below it, its endpoints
        # and file (on two lines where one would pass 100 columns); no line wider but a
        # file's name alone on its line.
        names = {self.path(a.name()), self.path(b.name())}
        self.assertTrue(all(len(row) <= 100 or row.strip() in names for row in table), rows)
        head = table[0].split()
        self.assertEqual(head[:4], ["SSRC", "PT", "codec", "packets"])
        figures = [row for row in table[1:] if not row.startswith(" ")]
        details = []
        for row in table[1:]:
            if row.startswith(" "):
                details[-1] += row.split()
            else:
                details.append([])
        cells = [row.split() for row in figures]
        self.assertEqual([c[:5] for c in cells], [["11223344", "0", "ulaw", "49", "1"],
                                                  ["ABCDEF01", "8", "alaw", "30", "0"]])
        self.assertEqual(details, [["10.0.0.1:4000", "->", "10.0.0.2:5000", self.path(a.name())],
                                   ["10.0.0.2:5000", "->", "10.0.0.1:4000", self.path(b.name())]])
        # Aligned: text columns start, number columns end, where their heading does.
        for c, name in enumerate(["SSRC", "PT", "codec", "packets", "lost"]):
            start = table[0].index(name)
            for row, fields in zip(figures, cells):
                at = row.index(" " + fields[c] + " ", start - 1) + 1 if c else 0
                if c in (0, 2):
                    self.assertEqual(at, start, (name, row))
                else:
                    self.assertEqual(at + len(fields[c]), start + len(name), (name, row))
        # Piped, the lines stay as they were.
        r = run_tool("rtp", "-o", self.dir, "--force", capture)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stderr.splitlines()
        self.assertEqual(len(lines), 3, r.stderr)
        self.assertRegex(lines[0], r"^g711: %s: 10\.0\.0\.1:4000 -> 10\.0\.0\.2:5000 SSRC 11223344 PT 0 ulaw, 49 packets, "
                                   r"1 lost, 1 missing, 0 duplicates, 0 late, " % re.escape(self.path(a.name())))


def wav_samples(path):
    with wave.open(path, "rb") as w:
        params = (w.getnchannels(), w.getsampwidth(), w.getframerate())
        data = w.readframes(w.getnframes())
    return params, list(struct.unpack("<%dh" % (len(data) // 2), data))


class Mix(RtpTest):
    def test_each_channel_is_its_side_shifted_by_the_start_difference(self):
        # (gap of the answering side in seconds, --to of the mono files)
        for gap, to in ((0.05, "wav"), (-0.3, "wav"), (0.125, "wav-alaw")):
            with self.subTest(gap=gap, to=to):
                a, b, frames = two_sides(gap)
                capture = self.capture(frames)
                report, r = self.run_rtp(capture, "--mix", "--force", "--to", to)
                self.assertIn("1 call mixed", r.stderr)
                out = os.path.join(self.dir, "out")
                mix = os.path.join(out, "10.0.0.1.4000-10.0.0.2.5000-mix.wav")
                params, stereo = wav_samples(mix)
                self.assertEqual(params, (2, 2, 8000))
                sides = []
                for call in (a, b):  # each mono file, as 16-bit samples
                    mono = os.path.join(out, call.name())
                    if to != "wav":
                        subprocess.run(["sox", mono, "-b", "16", "-e", "signed", mono + ".s16.wav"], check=True)
                        mono += ".s16.wav"
                    sides.append(wav_samples(mono)[1])
                shift = round(abs(gap) * 8000)
                left, right = [0] * (shift if gap < 0 else 0) + sides[0], [0] * (shift if gap > 0 else 0) + sides[1]
                length = max(len(left), len(right))
                self.assertEqual(len(stereo), 2 * length)
                self.assertEqual(stereo[0::2], left + [0] * (length - len(left)))
                self.assertEqual(stereo[1::2], right + [0] * (length - len(right)))
                self.assertEqual(sorted(f for f in os.listdir(out) if not f.endswith(".s16.wav")),
                                 sorted([a.name(), b.name(), os.path.basename(mix)]))

    def test_sides_far_apart_in_the_capture_are_not_one_call(self):
        # The answer 20,000 s after the first side has ended would make hours of silence
        # in a stereo file; 9 s after it is still the same call.
        for gap, mixed in ((20000, "0 calls mixed"), (10.0, "1 call mixed")):
            with self.subTest(gap=gap):
                _, _, frames = two_sides(gap)
                _, r = self.run_rtp(self.capture(frames), "--mix", "--force")
                self.assertIn(mixed, r.stderr)
                mix = os.path.join(self.dir, "out", "10.0.0.1.4000-10.0.0.2.5000-mix.wav")
                self.assertEqual(os.path.exists(mix), gap < 100)
                if os.path.exists(mix):
                    self.assertLess(os.path.getsize(mix), 44 + 4 * 8000 * 12)
                    os.remove(mix)

    def test_only_calls_are_mixed_and_files_are_kept(self):
        a, b, frames = two_sides()
        lone = Call(sport=4002, ssrc=0x55)  # one direction only: no call
        frames = sorted(frames + frames_of(lone, [lone.packet(i) for i in range(20)]), key=lambda f: f[0])
        capture = self.capture(frames)
        _, r = self.run_rtp(capture, "--mix")
        self.assertIn("1 call mixed", r.stderr)
        mix = os.path.join(self.dir, "out", "10.0.0.1.4000-10.0.0.2.5000-mix.wav")
        with open(mix, "r+b") as f:
            f.write(b"mine")
        # Without --force an existing mix is refused and kept, like the mono files.
        for call in (a, b, lone):
            os.remove(os.path.join(self.dir, "out", call.name()))
        _, r = self.run_rtp(capture, "--mix", status=1)
        self.assertIn("refusing to replace " + mix, r.stderr)
        with open(mix, "rb") as f:
            self.assertEqual(f.read(4), b"mine")
        self.assertEqual(len([f for f in os.listdir(os.path.join(self.dir, "out")) if "mix" in f]), 1)


@need("tshark")
class AgainstTshark(RtpTest):
    def test_streams_packets_lost_and_jitter(self):
        rng = random.Random(3)
        frames = []
        for k in range(4):
            # Losses, duplicates and arrival jitter; one stream through a sequence wrap.
            call = Call(ssrc=0x1000 + k, sport=4000 + 2 * k, pt=8 if k == 1 else 0, seq=65400 if k == 2 else 100 * k)
            packets = []
            for i in range(300):
                if rng.random() < 0.03:
                    continue
                t, data = call.packet(i)
                packets.append((t + rng.uniform(0, 0.015), data))
                if rng.random() < 0.01:
                    packets.append((t + 0.016, data))
            frames += frames_of(call, packets)
        frames.sort(key=lambda f: f[0])
        capture = self.capture(frames)
        report, _ = self.run_rtp(capture)
        out = subprocess.run(["tshark", "-o", "rtp.heuristic_rtp:TRUE", "-d", "udp.port==5000,rtp", "-z", "rtp,streams",
                              "-q", "-r", capture], capture_output=True, text=True, timeout=120).stdout
        theirs = {}
        for line in out.splitlines():
            m = re.match(r"\s*\S+\s+\S+\s+(\S+)\s+(\d+)\s+(\S+)\s+(\d+)\s+0x([0-9A-Fa-f]+)\s+\S+\s+(\d+)\s+(-?\d+) \(.*?\)"
                         r"\s+\S+\s+\S+\s+(\S+)\s+\S+\s+(\S+)\s+(\S+)", line)
            if m:
                theirs[m.group(5).upper()] = m.groups()
        self.assertEqual(len(theirs), 4, out)
        self.assertEqual(sorted(r["ssrc"] for r in report), sorted(theirs))
        for r in report:
            src, sport, dst, dport, _, packets, lost, max_delta, mean_jitter, max_jitter = theirs[r["ssrc"]]
            self.assertEqual((r["src"], r["src_port"], r["dst"], r["dst_port"]), (src, int(sport), dst, int(dport)))
            self.assertEqual((r["packets"], r["lost"]), (int(packets), int(lost)))
            for key, value in (("max_delta_ms", max_delta), ("mean_jitter_ms", mean_jitter),
                               ("max_jitter_ms", max_jitter)):
                self.assertAlmostEqual(r[key], float(value), delta=0.002, msg=key)
