"""g711 rtp reading captures: pcapng with interfaces of different link types, both byte
orders, timestamp resolutions and offsets, several sections and the three packet blocks,
each read as the same calls in classic pcap give them (libpcap reads those); BSD loopback
in network byte order; malformed pcapng blocks refused or skipped with a message; frames
cut by the snap length counted apart from malformed ones."""
import json
import os
import re
import struct
import subprocess
import unittest

from g711_testlib import TempDirTest, need, run_tool
from rtp_captures import (LINK_ETHERNET, LINK_LOOP, LINK_NULL, LINK_SLL2, Call, NgInterface, ethernet, frames_of, loop,
                          ng_block, ng_packet, ng_section, ng_simple, pcap, pcap_snapped, pcapng_interfaces, sll2)


def calls_on(count, first_port, src="10.0.0.1"):
    return [Call(src=src, sport=first_port + 2 * k, dport=5000 + 2 * k, ssrc=0x5000 + first_port + k, pt=8 * (k % 2))
            for k in range(count)]


def interleaved(calls, link, packets=50):
    frames = []
    for call in calls:
        frames += frames_of(call, [call.packet(i) for i in range(packets)], link=link)
    return sorted(frames, key=lambda f: f[0])


class ReadTest(TempDirTest):
    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_rtp(self, capture, *args, status=0, out="out"):
        out = os.path.join(self.dir, out)
        os.makedirs(out, exist_ok=True)
        r = run_tool("rtp", "-o", out, "--report", "json", *args, capture)
        self.assertEqual(r.returncode, status, r.stderr)
        report = json.loads(r.stdout) if r.stdout else []
        for stream in report:  # the folders differ, the names must not
            stream["file"] = os.path.basename(stream["file"])
            stream["files"] = [os.path.basename(f) for f in stream["files"]]
        return report, r

    def files(self, out="out"):
        folder = os.path.join(self.dir, out)
        result = {}
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                result[name] = f.read()
        return result


class Pcapng(ReadTest):
    """Each pcapng form against the same frames in classic pcap: the same report and the
    same files, byte for byte."""

    def setUp(self):
        super().setUp()
        self.eth_calls = calls_on(4, 4000)
        self.sll2_calls = calls_on(4, 6000, src="10.0.0.3")
        self.eth = interleaved(self.eth_calls, ethernet)
        self.sll2 = interleaved(self.sll2_calls, sll2)
        self.report_eth, _ = self.run_rtp(self.write("eth.pcap", pcap(self.eth)), out="eth")
        self.report_sll2, _ = self.run_rtp(self.write("sll2.pcap", pcap(self.sll2, link=LINK_SLL2)), out="sll2")
        self.assertEqual(len(self.report_eth), 4)
        self.assertEqual(len(self.report_sll2), 4)

    def mixed(self, interfaces, order="<", kind=6):
        packets = [(0, t, f) for t, f in self.eth] + [(1, t, f) for t, f in self.sll2]
        packets.sort(key=lambda p: p[1])
        return pcapng_interfaces(interfaces, packets, order, kind)

    def assert_same_as_pcap(self, report, out):
        key = lambda r: r["ssrc"]
        self.assertEqual(sorted(report, key=key), sorted(self.report_eth + self.report_sll2, key=key))
        expected = dict(self.files("eth"))
        expected.update(self.files("sll2"))
        self.assertEqual(self.files(out), expected)

    def test_interfaces_of_different_link_types(self):
        interfaces = [NgInterface(LINK_ETHERNET), NgInterface(LINK_SLL2)]
        cases = (("little-endian", "<", 6), ("big-endian", ">", 6), ("obsolete packet blocks", "<", 2))
        for name, order, kind in cases:
            with self.subTest(name):
                out = name.replace(" ", "-")
                report, r = self.run_rtp(self.write(out + ".pcapng", self.mixed(interfaces, order, kind)), out=out)
                self.assertIn("8 G.711 streams in 400 frames", r.stderr)
                self.assert_same_as_pcap(report, out)

    def test_standard_input(self):
        # A pipe gives back only the one byte the formats are told apart by.
        data = self.mixed([NgInterface(LINK_ETHERNET), NgInterface(LINK_SLL2)], ">")
        r = subprocess.run([os.environ["G711_TOOL"], "rtp", "-o", self.path("stdin"), "-"], input=data,
                           capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        expected = dict(self.files("eth"))
        expected.update(self.files("sll2"))
        self.assertEqual(self.files("stdin"), expected)

    def test_timestamp_resolutions_and_offsets(self):
        cases = (("nanoseconds", NgInterface(LINK_ETHERNET, tsresol=9), NgInterface(LINK_SLL2, tsresol=9)),
                 ("milliseconds and 2^-20", NgInterface(LINK_ETHERNET, tsresol=3), NgInterface(LINK_SLL2, tsresol=0x94)),
                 ("offset", NgInterface(LINK_ETHERNET, tsoffset=1700000000, tsresol=9), NgInterface(LINK_SLL2)))
        for name, *interfaces in cases:
            with self.subTest(name):
                out = name.replace(" ", "-").replace("^", "")
                report, r = self.run_rtp(self.write(out + ".pcapng", self.mixed(interfaces)), out=out)
                self.assertIn("8 G.711 streams in 400 frames", r.stderr)
                if name != "milliseconds and 2^-20":
                    self.assert_same_as_pcap(report, out)
                else:
                    # 20 ms is no whole number of 2^-20 s: arrival times round, so only
                    # the audio, placed by RTP timestamps, must be the same.
                    expected = dict(self.files("eth"))
                    expected.update(self.files("sll2"))
                    self.assertEqual(self.files(out), expected)

    def test_sections_number_their_interfaces_anew(self):
        # Interface 0 is Ethernet in the first section and SLL2 in the second.
        first = [NgInterface(LINK_ETHERNET)]
        second = [NgInterface(LINK_SLL2), NgInterface(LINK_ETHERNET)]
        data = ng_section() + first[0].block() + b"".join(ng_packet(first, 0, t, f) for t, f in self.eth)
        data += ng_section(">") + b"".join(i.block(">") for i in second)
        data += b"".join(ng_packet(second, 0, t, f, ">") for t, f in self.sll2)
        report, _ = self.run_rtp(self.write("sections.pcapng", data), out="sections")
        self.assert_same_as_pcap(report, "sections")

    def test_unknown_blocks_are_skipped_by_length(self):
        interfaces = [NgInterface(LINK_ETHERNET), NgInterface(LINK_SLL2)]
        data = ng_section() + b"".join(i.block() for i in interfaces)
        data += ng_block(4, b"\x01\x00\x04\x00\x0a\x00\x00\x01name\x00\x00\x00\x00")  # name resolution
        data += ng_block(0x0BAD, bytes(37))  # a type no one knows
        data += self.mixed(interfaces)[len(ng_section()) + sum(len(i.block()) for i in interfaces):]
        report, _ = self.run_rtp(self.write("unknown.pcapng", data), out="unknown")
        self.assert_same_as_pcap(report, "unknown")

    def test_simple_packet_blocks_belong_to_the_first_interface(self):
        call = self.eth_calls[0]
        data = ng_section() + NgInterface(LINK_ETHERNET).block()
        data += b"".join(ng_simple(f) for _, f in frames_of(call, [call.packet(i) for i in range(50)]))
        report, _ = self.run_rtp(self.write("simple.pcapng", data), out="simple")
        self.assertEqual([(r["ssrc"], r["packets"], r["lost"]) for r in report], [("%08X" % call.ssrc, 50, 0)])
        self.assertEqual(self.files("simple")[call.name()], self.files("eth")[call.name()])

    def test_interfaces_of_other_link_types_are_said(self):
        interfaces = [NgInterface(LINK_ETHERNET), NgInterface(147)]
        packets = [(0, t, f) for t, f in self.eth] + [(1, t, f) for t, f in self.sll2[:5]]
        report, r = self.run_rtp(self.write("other.pcapng", pcapng_interfaces(interfaces, packets)), out="other")
        self.assertEqual(sorted(x["ssrc"] for x in report), sorted(x["ssrc"] for x in self.report_eth))
        self.assertIn("5 frames skipped of interfaces whose link type is not read, the first 147", r.stderr)

    def test_simple_packet_blocks_take_the_time_before_them(self):
        # An enhanced block with the time, then simple ones: the stream starts then.
        call = self.eth_calls[0]
        interfaces = [NgInterface(LINK_ETHERNET)]
        frames = frames_of(call, [call.packet(i) for i in range(10)])
        data = ng_section() + interfaces[0].block() + ng_packet(interfaces, 0, *frames[0])
        data += b"".join(ng_simple(f) for _, f in frames[1:])
        report, _ = self.run_rtp(self.write("time.pcapng", data), out="time")
        # All arrive at the first one's time: each 20 ms early against the one before, so
        # the jitter stays under 20 ms (a time of 0 would put it past 10^11).
        self.assertEqual([(r["packets"], r["first_time"]) for r in report], [(10, call.start)])
        self.assertLess(report[0]["max_jitter_ms"], 20)

    @need("tshark")
    def test_stream_count_against_tshark(self):
        capture = self.write("mixed.pcapng", self.mixed([NgInterface(LINK_ETHERNET), NgInterface(LINK_SLL2)]))
        report, _ = self.run_rtp(capture, out="mixed")
        out = subprocess.run(["tshark", "-q", "-r", capture, "-o", "rtp.heuristic_rtp:TRUE", "-z", "rtp,streams"],
                             capture_output=True, text=True, timeout=120).stdout
        theirs = sorted(m.group(1).upper() for m in re.finditer(r"\s0x([0-9A-Fa-f]{8})\s", out))
        self.assertEqual(len(theirs), 8, out)
        self.assertEqual(sorted(r["ssrc"] for r in report), theirs)


class Loopback(ReadTest):
    """DLT_LOOP's address family is in network byte order, DLT_NULL's in the host's."""

    def test_loop_in_pcap_and_pcapng(self):
        v4 = Call()
        v6 = Call(src="2001:db8::1", dst="2001:db8::2", ssrc=0x66)
        frames = sorted(interleaved([v4], loop) + interleaved([v6], loop), key=lambda f: f[0])
        reference = sorted(interleaved([v4], ethernet) + interleaved([v6], ethernet), key=lambda f: f[0])
        self.run_rtp(self.write("eth.pcap", pcap(reference)), out="eth")
        for name, data in (("loop.pcap", pcap(frames, link=LINK_LOOP)),
                           ("loop.pcapng", pcapng_interfaces([NgInterface(LINK_LOOP)], [(0, t, f) for t, f in frames]))):
            with self.subTest(name):
                report, r = self.run_rtp(self.write(name, data), out="o-" + name)
                self.assertIn("2 G.711 streams in 100 frames", r.stderr)
                self.assertEqual(self.files("o-" + name), self.files("eth"))

    def test_null_is_still_read_in_either_order(self):
        call = Call()
        for order in "<>":
            with self.subTest(order):
                frames = frames_of(call, [call.packet(i) for i in range(20)],
                                   link=lambda ip: struct.pack(order + "I", 2) + ip)
                report, _ = self.run_rtp(self.write("null.pcap", pcap(frames, link=LINK_NULL)), out="null" + order)
                self.assertEqual([r["packets"] for r in report], [20])


class MalformedPcapng(ReadTest):
    """Each fault in a block after a good call's first half: the half already read is
    written; a block whose framing is broken ends the capture (exit 1, a message naming the
    offset), a packet block that is only wrong inside is skipped with a message."""

    def good(self):
        call = Call()
        self.interfaces = [NgInterface(LINK_ETHERNET)]
        frames = frames_of(call, [call.packet(i) for i in range(20)])
        head = ng_section() + self.interfaces[0].block()
        first = b"".join(ng_packet(self.interfaces, 0, t, f) for t, f in frames[:10])
        rest = b"".join(ng_packet(self.interfaces, 0, t, f) for t, f in frames[11:])
        return head + first, rest, frames

    def test_table(self):
        head, rest, frames = self.good()
        t, frame = frames[10]
        epb = ng_packet(self.interfaces, 0, t, frame)
        cases = (
            # name, bytes in place of the 11th packet's block (the rest follows), status, message, packets
            ("length too small", struct.pack("<II", 6, 8), 1, "gives its length as 8, too small for a block", 10),
            ("length not a multiple of 4", epb[:4] + struct.pack("<I", len(epb) + 2) + epb[8:], 1,
             "not a multiple of 4", 10),
            ("trailing length differs", epb[:-4] + struct.pack("<I", len(epb) + 4), 1,
             "ends with a length of %d different from its first, %d" % (len(epb) + 4, len(epb)), 10),
            ("block past the end of the file", epb[:40], 1, "runs past the end of the file", 10),
            ("length past the end of the file", epb[:4] + struct.pack("<I", 1 << 20) + epb[8:], 1,
             "runs past the end of the file", 10),
            ("block too large to read", epb[:4] + struct.pack("<I", 1 << 30) + epb[8:], 1,
             "is larger than this reader takes", 10),
            ("interface that does not exist", epb[:8] + struct.pack("<I", 3) + epb[12:], 0,
             "1 packet block skipped, the first because a packet block at byte %d names interface 3" % len(head), 19),
            ("captured length past the block", epb[:20] + struct.pack("<I", len(frame) + 4) + epb[24:], 0,
             "gives a captured length of %d bytes, more than the block holds" % (len(frame) + 4), 19),
            ("section of another version", ng_block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 2, 0, -1)), 1,
             "is of pcapng version 2, not 1", 10),
            ("section without byte-order magic", ng_block(0x0A0D0D0A, struct.pack("<IHHq", 0x12345678, 1, 0, -1)), 1,
             "has no byte-order magic", 10),
        )
        for name, block, status, message, packets in cases:
            with self.subTest(name):
                data = head + block + (b"" if "end of the file" in name else rest)
                out = name.replace(" ", "-")
                report, r = self.run_rtp(self.write(out + ".pcapng", data), status=status, out=out)
                self.assertIn(message, r.stderr)
                self.assertEqual([x["packets"] for x in report], [packets])
                if status:
                    self.assertRegex(r.stderr, r"ends early: .*at byte %d" % len(head))

    def test_not_pcapng_after_all(self):
        r = run_tool("rtp", "-o", self.path("out"), self.write("x.pcapng", b"\x0a" + bytes(40)))
        self.assertEqual(r.returncode, 1)
        self.assertIn("not a pcapng file", r.stderr)
        self.assertFalse(os.path.exists(self.path("out")))


class SnapLength(ReadTest):
    """Frames the capture kept only the first 96 bytes of are not malformed: their audio is
    lost to the capture, which is said, and the run fails once what was read is written."""

    def test_cut_frames_are_counted_apart(self):
        call = Call()
        frames = frames_of(call, [call.packet(i) for i in range(30)])
        for name, data in (("cut.pcap", pcap_snapped(frames, 96)), ("cut.pcapng", None)):
            with self.subTest(name):
                if name.endswith("pcapng"):
                    # The wire length the frames had, in each block's original-length field.
                    interfaces = [NgInterface(LINK_ETHERNET, snaplen=96)]
                    data = ng_section() + interfaces[0].block() + b"".join(
                        ng_packet(interfaces, 0, t, f[:96], wire=len(f)) for t, f in frames)
                _, r = self.run_rtp(self.write(name, data), status=1, out="o-" + name)
                self.assertIn("30 frames cut at 96 bytes by the capture: their audio is lost", r.stderr)
                self.assertNotIn("malformed", r.stderr)

    def test_malformed_frames_are_still_malformed(self):
        call = Call()
        frames = frames_of(call, [call.packet(i) for i in range(30)])
        frames[3] = (frames[3][0], frames[3][1][:60])  # short, but captured whole as it was sent
        _, r = self.run_rtp(self.write("bad.pcap", pcap(frames)))
        self.assertIn("1 malformed frames skipped", r.stderr)
        self.assertNotIn("cut at", r.stderr)


if __name__ == "__main__":
    unittest.main()


class IdleStreams(ReadTest):
    """A stream quiet for more than 10 s of capture time gives its buffers back; what comes
    after must still be written, however short (the concealer may pass nothing of it yet)."""

    def test_table(self):
        call = Call()
        start = [call.packet(i) for i in range(6)]
        cases = (
            # name, the packet after the pause (samples), options, samples in the file
            ("short packet, concealed", 40, (), 6 * 160 + 40),
            ("short packet, silence", 40, ("--gaps", "silence"), 6 * 160 + 40),
            ("short packet, mu-law", 40, ("--to", "wav-ulaw"), 6 * 160 + 40),
            ("whole packet, concealed", 160, (), 7 * 160),
        )
        for name, samples, options, expected in cases:
            with self.subTest(name):
                t, data = call.packet(6, payload=bytes(range(1, samples + 1)))
                frames = frames_of(call, start + [(t + 11.0, data)])
                out = name.replace(" ", "-").replace(",", "")
                report, _ = self.run_rtp(self.write(out + ".pcap", pcap(frames)), *options, out=out)
                self.assertEqual([(r["packets"], r["samples"]) for r in report], [(7, expected)])
