"""g711 rtp through tunnels and framings: each row of make_tunnel_captures carries one
G.711 stream, and the tool must write the same files as for the plain capture of it, with
the inner 5-tuple, while tshark finds the same stream (SSRC, packets, addresses) in the
same capture. Nesting past the bound is malformed; fragments of two tunnels with the
same inner addresses stay apart; RTP over TCP (RFC 4571) survives segments cut across
frames, reordered, sent twice and overlapping."""
import json
import os
import re
import subprocess
import unittest

from g711_testlib import TempDirTest, need, run_tool
from make_tunnel_captures import (TOO_DEEP, UDP_ROWS, V4, V6, call_for, erspan2, erspan3, eth, eth_ip, gre, in_ipv4,
                                  mpls, plain_capture, pppoe, rfc4571_capture, tcp, tunnel_capture, vxlan)
from rtp_captures import Call, ipv4_fragments, pcap, udp


class TunnelTest(TempDirTest):
    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_rtp(self, capture, out, *args):
        folder = self.path(out)
        os.makedirs(folder)
        r = run_tool("rtp", "-o", folder, "--report", "json", *args, capture)
        self.assertEqual(r.returncode, 0, r.stderr)
        report = json.loads(r.stdout)
        files = {}
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                files[name] = f.read()
        return report, files, r.stderr

    @staticmethod
    def comparable(report, timing=True):
        out = []
        for stream in report:
            stream = dict(stream)
            stream["file"] = os.path.basename(stream["file"])
            stream["files"] = [os.path.basename(f) for f in stream["files"]]
            if not timing:  # arrival times differ by how TCP carried the packets
                for key in list(stream):
                    if "jitter" in key or "delta" in key or key in ("first_time", "duration_s"):
                        del stream[key]
            out.append(stream)
        return out

    def tshark_streams(self, capture, *decode):
        out = subprocess.run(["tshark", "-q", "-r", capture, "-o", "rtp.heuristic_rtp:TRUE", *decode,
                              "-z", "rtp,streams"], capture_output=True, text=True, timeout=120).stdout
        streams = []
        for line in out.splitlines():
            m = re.match(r"\s*\S+\s+\S+\s+(\S+)\s+(\d+)\s+(\S+)\s+(\d+)\s+0x([0-9A-Fa-f]+)\s+\S+\s+(\d+)\s", line)
            if m:
                src, sport, dst, dport, ssrc, packets = m.groups()
                streams.append((src, int(sport), dst, int(dport), ssrc.upper(), int(packets)))
        return streams

    @staticmethod
    def ours(report):
        return [(r["src"], r["src_port"], r["dst"], r["dst_port"], r["ssrc"], r["packets"]) for r in report]


class Tunnels(TunnelTest):
    def test_every_tunnel_writes_what_the_plain_capture_gives(self):
        plain = {}
        for name, addresses in (("v4", V4), ("v6", V6)):
            plain[id(addresses)] = self.run_rtp(self.write(name + ".pcap", plain_capture(call_for(addresses))),
                                                "plain-" + name)
        for row in UDP_ROWS:
            with self.subTest(row[0]):
                report, files, _ = self.run_rtp(self.write(row[0] + ".pcap", tunnel_capture(row)), row[0])
                want_report, want_files, _ = plain[id(row[1])]
                self.assertEqual(len(report), 1)
                self.assertEqual(self.comparable(report), self.comparable(want_report))
                self.assertEqual(files, want_files)

    def test_nesting_past_the_bound_is_malformed(self):
        report, files, stderr = self.run_rtp(self.write("deep.pcap", tunnel_capture(TOO_DEEP)), "deep")
        self.assertEqual((report, files), ([], {}))
        self.assertIn("60 malformed frames skipped", stderr)

    def test_rtp_sent_to_the_vxlan_port_stays_rtp(self):
        call = Call(dport=4789, ssrc=0x4789)
        report, files, _ = self.run_rtp(self.write("rtp4789.pcap", plain_capture(call)), "rtp4789")
        self.assertEqual([(r["dst_port"], r["packets"]) for r in report], [(4789, 60)])

    def test_fragments_of_two_tunnels_with_the_same_inner_addresses_stay_apart(self):
        # Two calls from the same inner addresses and ports, one per GRE key, whose
        # datagrams are cut into fragments of the same identification, interleaved.
        calls = [Call(ssrc=0xA0000001), Call(ssrc=0xB0000002)]
        frames = []
        plain = []
        for i in range(40):
            pieces = []
            for key, call in enumerate(calls):
                t, data = call.packet(i)
                datagram = udp(call.sport, call.dport, data)
                plain.append((t + key * 0.001, eth_ip(call.ip(data, ident=i + 1))))
                pieces.append([eth_ip(in_ipv4(47, gre(0x0800, f, key=key + 1), ident=i + 1))
                               for f in ipv4_fragments(call.src, call.dst, datagram, 64, ident=i + 1)])
            for k, (a, b) in enumerate(zip(*pieces)):
                frames += [(calls[0].start + i * 0.02 + k * 0.0001, a), (calls[0].start + i * 0.02 + k * 0.0001, b)]
        report, files, _ = self.run_rtp(self.write("frag.pcap", pcap(frames)), "frag")
        want_report, want_files, _ = self.run_rtp(self.write("plain.pcap", pcap(plain)), "plain")
        self.assertEqual(len(files), 2)
        self.assertEqual(files, want_files)
        self.assertEqual(sorted(r["packets"] for r in report), [40, 40])


def _inner():
    call = call_for(V4)
    return call.ip(call.packet(0)[1])


def _lying_ipv4():
    ip = bytearray(_inner())
    ip[2:4] = (len(ip) + 40).to_bytes(2, "big")  # more than there is
    return bytes(ip)


def _gre_header(flags, proto=0x0800):
    return flags.to_bytes(2, "big") + proto.to_bytes(2, "big")


class Hostile(TunnelTest):
    """Frames whose tunnel headers lie are malformed and counted; those of a kind not read
    (another GRE version, a PPP control frame) are passed over without a count."""
    ROWS = [
        ("GRE key flag, no key", eth_ip(in_ipv4(47, _gre_header(0x2000) + b"\x00\x01")), True),
        ("GRE checksum, key and sequence cut", eth_ip(in_ipv4(47, _gre_header(0xB000) + bytes(8))), True),
        ("GRE carrying a lying IPv4", eth_ip(in_ipv4(47, gre(0x0800, _lying_ipv4()))), True),
        ("GRE version 1", eth_ip(in_ipv4(47, _gre_header(0x3001, 0x880B) + bytes(8) + _inner())), False),
        ("GRE source routing", eth_ip(in_ipv4(47, _gre_header(0x4000) + bytes(4) + _inner())), False),
        ("GRE of an unknown protocol", eth_ip(in_ipv4(47, gre(0x1234, _inner()))), False),
        ("ERSPAN II header cut", eth_ip(in_ipv4(47, gre(0x88BE, b"\x10\x00\x00", seq=1))), True),
        ("ERSPAN II of version 3", eth_ip(in_ipv4(47, gre(0x88BE, b"\x30" + bytes(7) + eth_ip(_inner()), seq=1))), False),
        ("ERSPAN III subheader cut", eth_ip(in_ipv4(47, erspan3(eth_ip(_inner()), 1)[:4 + 4 + 16])), True),
        ("ERSPAN III frame type 5", eth_ip(in_ipv4(47, gre(0x22EB, b"\x20" + bytes(9) + bytes([5 << 2, 0]) +
                                                                eth_ip(_inner()), seq=1))), False),
        ("ERSPAN II inner Ethernet cut", eth_ip(in_ipv4(47, erspan2(eth_ip(_inner())[:10], 1))), True),
        ("VXLAN carrying a lying IPv4", eth_ip(in_ipv4(17, vxlan(eth_ip(_lying_ipv4())))), True),
        ("MPLS with no bottom label", eth(0x8847, b"".join((k << 12 | 64).to_bytes(4, "big") for k in range(16)) +
                                          _inner()), True),
        ("MPLS label cut", eth(0x8847, b"\x00\x01"), True),
        ("MPLS of nothing after the label", eth(0x8847, mpls([5], b"")), True),
        ("MPLS of nibble 5", eth(0x8847, mpls([5], b"\x50" + _inner())), False),
        ("MPLS control word before no Ethernet", eth(0x8847, mpls([5], bytes(4) + bytes(20))), False),
        ("PPPoE longer than the frame", eth(0x8864, pppoe(_inner())[:-10]), True),
        ("PPPoE length under 2", eth(0x8864, b"\x11\x00\x00\x01\x00\x01\x00\x21" + _inner()), True),
        ("PPPoE LCP", eth(0x8864, b"\x11\x00\x00\x01\x00\x06\xc0\x21" + bytes(4)), False),
        ("PPPoE discovery", eth(0x8863, b"\x11\x09\x00\x00\x00\x00"), False),
        ("IP in IP carrying a lying IPv4", eth_ip(in_ipv4(4, _lying_ipv4())), True),
        ("TCP data offset under 5", eth_ip(tcp("10.0.0.1", "10.0.0.2", 1, 2, 0, 0x10, b"")[:32] + b"\x40" +
                                            bytes(7)), True),
        ("TCP data offset past the end", eth_ip(in_ipv4(6, bytes(12) + b"\xf0" + bytes(7))), True),
    ]

    def test_lying_tunnel_headers_are_malformed(self):
        for what, frame, malformed in self.ROWS:
            with self.subTest(what):
                capture = self.write("hostile.pcap", pcap([(1.0, frame), (1.02, frame)]))
                report, files, stderr = self.run_rtp(capture, "out-" + what.replace(" ", "-"))
                self.assertEqual((report, files), ([], {}))
                if malformed:
                    self.assertIn("2 malformed frames skipped", stderr)
                else:
                    self.assertNotIn("malformed", stderr)


class OverTcp(TunnelTest):
    CASES = [
        ("IPv4", V4, eth_ip),
        ("IPv6 in GRE", V6, lambda ip: eth_ip(in_ipv4(47, gre(0x86DD, ip, key=3)))),
    ]

    def test_framed_rtp_over_tcp_writes_what_udp_gives(self):
        for what, addresses, wrap in self.CASES:
            with self.subTest(what):
                call = call_for(addresses)
                tag = what.replace(" ", "-")
                report, files, _ = self.run_rtp(self.write(tag + ".pcap", rfc4571_capture(call, wrap=wrap)), tag)
                want_report, want_files, _ = self.run_rtp(self.write(tag + "-udp.pcap", plain_capture(call)),
                                                          tag + "-udp")
                self.assertEqual(self.comparable(report, timing=False), self.comparable(want_report, timing=False))
                self.assertEqual(files, want_files)

    def test_tcp_that_carries_something_else_is_ignored(self):
        # HTTP-like text and binary on a flow: neither SIP nor framed RTP.
        frames = []
        for k in range(20):
            frames.append((1.0 + k * 0.01, eth_ip(tcp("10.0.0.1", "10.0.0.2", 80, 5555, 1000 + 200 * k, 0x18,
                                                       b"GET /x HTTP/1.1\r\nHost: y\r\n\r\n".ljust(200, b"z")))))
        report, files, stderr = self.run_rtp(self.write("http.pcap", pcap(frames)), "http")
        self.assertEqual((report, files), ([], {}))
        self.assertNotIn("malformed", stderr)


@need("tshark")
class AgainstTshark(TunnelTest):
    def test_tshark_finds_the_same_stream_in_every_tunnel(self):
        for row in UDP_ROWS:
            with self.subTest(row[0]):
                capture = self.write(row[0] + ".pcap", tunnel_capture(row))
                report, _, _ = self.run_rtp(capture, row[0])
                theirs = self.tshark_streams(capture, "-d", "udp.port==5000,rtp")
                self.assertEqual(self.ours(report), theirs)
                self.assertEqual(theirs[0][4], "7E57A000")

    def test_tshark_finds_the_same_stream_over_tcp(self):
        for what, addresses, wrap in OverTcp.CASES:
            with self.subTest(what):
                call = call_for(addresses)
                tag = what.replace(" ", "-")
                capture = self.write(tag + ".pcap", rfc4571_capture(call, wrap=wrap))
                report, _, _ = self.run_rtp(capture, tag)
                theirs = self.tshark_streams(capture, "-o", "tcp.reassemble_out_of_order:TRUE", "-d",
                                             "tcp.port==5000,rtp")
                self.assertEqual(self.ours(report), theirs)
                self.assertEqual([t[5] for t in theirs], [60])


if __name__ == "__main__":
    unittest.main()
