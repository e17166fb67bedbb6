#!/usr/bin/env python3
"""Writes the seed corpus of g711 rtp's fuzzer and replay test into tests/data/rtp-corpus:
small valid captures, one for each link type and for fragments, IPv6, comfort noise,
telephone events, both directions of a call, reordering and loss, a stream that idles and
comes back with a short packet, and the pcapng forms (several link types, big-endian,
nanosecond and binary timestamps, obsolete and simple packet blocks, several sections),
the tunnels (GRE, ERSPAN, VXLAN, IP in IP, MPLS, PPPoE, nested to the bound), RTP framed
over TCP, and SIP over TCP and UDP.
Run it again after changing it; the files are committed."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rtp_captures import (LINK_ETHERNET, LINK_LOOP, LINK_NULL, LINK_RAW, LINK_SLL, LINK_SLL2, Call, NgInterface,  # noqa: E402
                          ethernet, frames_of, ipv4_fragments, loop, ng_packet, ng_section, ng_simple, pcap,
                          pcapng_interfaces, sll, sll2, udp)

import make_tunnel_captures as tunnels  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "rtp-corpus")
PACKETS = 8


def packets(call, count=PACKETS, **kwargs):
    return [call.packet(i, **kwargs) for i in range(count)]


def null(ip):
    return struct.pack("<I", 24 if ip[0] >> 4 == 6 else 2) + ip


def raw(ip):
    return ip


def fragments():
    call = Call(samples=480)
    frames = []
    for n, (t, data) in enumerate(packets(call, 4)):
        parts = ipv4_fragments(call.src, call.dst, udp(call.sport, call.dport, data), 208, ident=n + 1)
        if n % 2:
            parts.reverse()
        frames += [(t, ethernet(p)) for p in parts]
    return pcap(frames)


def comfort_noise():
    call = Call(pt=8)
    out = []
    for i in range(PACKETS):
        if 3 <= i < 5:
            out.append(call.packet(i, pt=13, payload=bytes([40])))
        else:
            out.append(call.packet(i))
    return pcap(frames_of(call, out))


def events():
    # Two telephone events (payload type 101) between the audio, with the same SSRC and
    # sequence numbers of their own.
    call = Call()
    out = packets(call, 4)
    out += [call.packet(4, pt=101, seq=call.seq + 4 + k, payload=struct.pack("!BBH", 5, 10, 160 * (k + 1)),
                        marker=k == 0) for k in range(2)]
    out += [call.packet(i, seq=call.seq + i + 2) for i in range(4, PACKETS)]
    return pcap(frames_of(call, out))


def both_ways():
    a = Call()
    b = Call(src=a.dst, sport=a.dport, dst=a.src, dport=a.sport, ssrc=0x99, pt=8)
    frames = frames_of(a, packets(a)) + frames_of(b, [(t + 0.005, d) for t, d in packets(b)])
    return pcap(sorted(frames, key=lambda f: f[0]))


def reorder_loss_duplicate():
    call = Call()
    p = packets(call, 12)
    order = [0, 1, 3, 2, 4, 4, 7, 8, 6, 10, 11]  # 5 and 9 lost, 4 twice, 6 late
    return pcap(frames_of(call, [p[i] for i in order]))


def idle_then_short():
    # Idle for more than 10 s of capture time, then a 40-sample packet right after the
    # last one's timestamps; its last byte (the fuzzer's options) asks for PCM WAV with
    # concealment.
    call = Call()
    p = packets(call, 6)
    t, data = call.packet(6, payload=bytes(range(1, 40)) + b"\xc0")
    p.append((t + 11.0, data))
    return pcap(frames_of(call, p))


def mixed_interfaces(order="<", kind=6, interfaces=None):
    a, b = Call(), Call(src="10.0.0.3", sport=6000, ssrc=0x77, pt=8)
    interfaces = interfaces or [NgInterface(LINK_ETHERNET), NgInterface(LINK_SLL2)]
    frames = [(0, t, f) for t, f in frames_of(a, packets(a))] + [(1, t, f) for t, f in frames_of(b, packets(b), sll2)]
    frames.sort(key=lambda f: f[1])
    return pcapng_interfaces(interfaces, frames, order, kind)


def simple_and_sections():
    a, b = Call(), Call(src="2001:db8::1", dst="2001:db8::2", ssrc=0x66)
    first = [NgInterface(LINK_ETHERNET)]
    data = ng_section() + first[0].block() + b"".join(ng_simple(f) for _, f in frames_of(a, packets(a)))
    second = [NgInterface(LINK_LOOP, tsresol=9)]
    data += ng_section(">") + second[0].block(">")
    data += b"".join(ng_packet(second, 0, t, f, ">") for t, f in frames_of(b, packets(b), loop))
    return data


def tunnel(name):
    row = next(r for r in tunnels.UDP_ROWS if r[0] == name)
    return lambda: tunnels.tunnel_capture(row, PACKETS)


def sip_over_tcp_and_udp():
    # An INVITE with a body cut across TCP segments (one arriving early), then a reply
    # over UDP and RTP between.
    sdp = b"v=0\r\nc=IN IP4 10.0.0.1\r\nm=audio 4000 RTP/AVP 8\r\na=sendrecv\r\n"
    invite = (b"INVITE sip:bob@10.0.0.2 SIP/2.0\r\nCall-ID: seed@x\r\nFrom: <sip:alice@x>;tag=1\r\n"
              b"To: <sip:bob@x>\r\nCSeq: 1 INVITE\r\nContent-Type: application/sdp\r\nl: %d\r\n\r\n" % len(sdp) + sdp)
    ok = b"SIP/2.0 200 OK\r\nCall-ID: seed@x\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n"
    seg = lambda seq, data, flags=0x18: ethernet(tunnels.tcp("10.0.0.1", "10.0.0.2", 5060, 5060, seq, flags, data))
    frames = [(1.0, seg(99, b"", 0x02)), (1.001, seg(100 + 60, invite[60:])), (1.002, seg(100, invite[:60])),
              (1.003, ethernet(tunnels.ipv4("10.0.0.2", "10.0.0.1", udp(5060, 5060, ok))))]
    call = Call(pt=8)
    frames += frames_of(call, packets(call))
    return pcap(sorted(frames, key=lambda f: f[0]))


CORPUS = {
    "tunnel-gre-key-seq.pcap": tunnel("gre-key-seq"),
    "tunnel-erspan2.pcap": tunnel("erspan2"),
    "tunnel-erspan3.pcap": tunnel("erspan3"),
    "tunnel-vlan-in-vxlan-in-gre.pcap": tunnel("vlan-in-vxlan-in-gre"),
    "tunnel-ipv6-in-ipv4.pcap": tunnel("ipv6-in-ipv4"),
    "tunnel-ipv4-in-ipv6.pcap": tunnel("ipv4-in-ipv6"),
    "tunnel-mpls-two-labels.pcap": tunnel("mpls-two-labels"),
    "tunnel-mpls-pseudowire.pcap": tunnel("mpls-pseudowire"),
    "tunnel-pppoe.pcap": tunnel("pppoe"),
    "tunnel-nested-at-the-bound.pcap": tunnel("nested-at-the-bound"),
    "tcp-rfc4571.pcap": lambda: tunnels.rfc4571_capture(tunnels.call_for(tunnels.V4), 12),
    "tcp-and-udp-sip.pcap": sip_over_tcp_and_udp,
    "ethernet-vlan.pcap": lambda: pcap(frames_of(Call(), packets(Call()), lambda ip: ethernet(ip, vlans=(10, 20)))),
    "sll.pcap": lambda: pcap(frames_of(Call(pt=8), packets(Call(pt=8)), sll), link=LINK_SLL),
    "sll2.pcap": lambda: pcap(frames_of(Call(), packets(Call()), sll2), link=LINK_SLL2),
    "raw.pcap": lambda: pcap(frames_of(Call(), packets(Call()), raw), link=LINK_RAW),
    "null.pcap": lambda: pcap(frames_of(Call(), packets(Call()), null), link=LINK_NULL),
    "loop.pcap": lambda: pcap(frames_of(Call(), packets(Call()), loop), link=LINK_LOOP),
    "ipv6.pcap": lambda: pcap(frames_of(Call(src="2001:db8::1", dst="2001:db8::2"),
                                        packets(Call(src="2001:db8::1", dst="2001:db8::2")))),
    "ipv4-fragments.pcap": fragments,
    "comfort-noise.pcap": comfort_noise,
    "events.pcap": events,
    "both-ways.pcap": both_ways,
    "reorder-loss-duplicate.pcap": reorder_loss_duplicate,
    "idle-then-short.pcap": idle_then_short,
    "pcapng-two-links.pcapng": mixed_interfaces,
    "pcapng-big-endian.pcapng": lambda: mixed_interfaces(">"),
    "pcapng-obsolete-blocks.pcapng": lambda: mixed_interfaces(kind=2),
    "pcapng-nanoseconds.pcapng": lambda: mixed_interfaces(
        interfaces=[NgInterface(LINK_ETHERNET, tsresol=9), NgInterface(LINK_SLL2, tsresol=0x94, tsoffset=1700000000)]),
    "pcapng-simple-sections.pcapng": simple_and_sections,
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, make in sorted(CORPUS.items()):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(make())


if __name__ == "__main__":
    main()
