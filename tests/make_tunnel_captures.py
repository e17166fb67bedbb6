"""Captures of G.711 RTP through the tunnels and framings of mirror ports and carriers,
each header packed with struct: GRE (plain, checksum, key and sequence number), ERSPAN
types II and III, VXLAN, IP in IP both ways, MPLS label stacks and an Ethernet
pseudowire, PPPoE, nestings of them, and RTP over TCP behind 2-byte lengths (RFC 4571).

    python3 tests/make_tunnel_captures.py DIR   writes one capture per row into DIR
"""
import os
import random
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rtp_captures import Call, ipv4, ipv6, pcap, udp  # noqa: E402

MACS = b"\x00\x11\x22\x33\x44\x55\x00\x66\x77\x88\x99\xaa"
OUTER4 = ("192.0.2.1", "192.0.2.2")
OUTER6 = ("2001:db8::1", "2001:db8::2")


def checksum(data):
    data += bytes(len(data) % 2)
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ether_type(ip):
    return 0x86DD if ip[0] >> 4 == 6 else 0x0800


def eth(ethertype, payload, vlans=()):
    out = MACS
    for vid in vlans:
        out += struct.pack("!HH", 0x8100, vid)
    return out + struct.pack("!H", ethertype) + payload


def eth_ip(ip, vlans=()):
    return eth(ether_type(ip), ip, vlans)


def gre(proto, payload, key=None, seq=None, with_checksum=False):
    flags = (0x8000 if with_checksum else 0) | (0x2000 if key is not None else 0) | (0x1000 if seq is not None else 0)
    fields = b""
    if key is not None:
        fields += struct.pack("!I", key)
    if seq is not None:
        fields += struct.pack("!I", seq)
    if with_checksum:
        head = struct.pack("!HHHH", flags, proto, 0, 0) + fields
        value = checksum(head + payload)
        return struct.pack("!HHHH", flags, proto, value, 0) + fields + payload
    return struct.pack("!HH", flags, proto) + fields + payload


def in_ipv4(proto, payload, ident=1):
    return ipv4(OUTER4[0], OUTER4[1], payload, proto=proto, ident=ident)


def in_ipv6(next_header, payload):
    return ipv6(OUTER6[0], OUTER6[1], payload, next_header=next_header)


def erspan2(frame, seq, session=5):
    header = struct.pack("!HHI", 0x1000 | 0, session & 0x3FF, 7)  # version 1, VLAN 0, index 7
    return gre(0x88BE, header + frame, seq=seq)


def erspan3(frame, seq, session=6, platform=True):
    # Version 2, session; timestamp; SGT 0, frame type 0 (Ethernet), hardware id 1, O bit.
    word3 = (0 << 16) | (0 << 15) | (0 << 10) | (1 << 4) | (1 if platform else 0)
    header = struct.pack("!HHII", 0x2000, session & 0x3FF, 123456, word3)
    if platform:
        header += struct.pack("!II", 0x0C000000, 0)  # platform 3's subheader
    return gre(0x22EB, header + frame, seq=seq)


def vxlan(frame, vni=42, sport=49152):
    return udp(sport, 4789, struct.pack("!II", 0x08000000, vni << 8) + frame)


def mpls(labels, payload):
    out = b""
    for k, label in enumerate(labels):
        bottom = 1 if k == len(labels) - 1 else 0
        out += struct.pack("!I", (label << 12) | (bottom << 8) | 64)
    return out + payload


def pppoe(ip, session=0x11):
    ppp = struct.pack("!H", 0x0057 if ip[0] >> 4 == 6 else 0x0021) + ip
    return struct.pack("!BBHH", 0x11, 0, session, len(ppp)) + ppp


def ip_in_ip(ip, ident=1):
    return in_ipv4(41 if ip[0] >> 4 == 6 else 4, ip, ident)


def gre_ipv4(ip, ident=1):
    return in_ipv4(47, gre(ether_type(ip), ip), ident)


def nested(ip, depth):
    """IP in IP and GRE in IPv4 by turns, depth encapsulations in all."""
    for k in range(depth):
        ip = ip_in_ip(ip) if k % 2 == 0 else gre_ipv4(ip)
    return eth_ip(ip)


# Each row: (name, the call's addresses, how one inner IP packet (n from 0) becomes a frame).
V4 = {}
V6 = {"src": "2001:db8:1::10", "dst": "2001:db8:1::20"}
UDP_ROWS = [
    ("gre", V4, lambda ip, n: eth_ip(in_ipv4(47, gre(0x0800, ip)))),
    ("gre-checksum", V4, lambda ip, n: eth_ip(in_ipv4(47, gre(0x0800, ip, with_checksum=True)))),
    ("gre-key-seq", V4, lambda ip, n: eth_ip(in_ipv4(47, gre(0x0800, ip, key=0x1234, seq=n)))),
    ("gre-ethernet", V4, lambda ip, n: eth_ip(in_ipv4(47, gre(0x6558, eth_ip(ip), key=9)))),
    ("erspan2", V4, lambda ip, n: eth_ip(in_ipv4(47, erspan2(eth_ip(ip, vlans=(10,)), n)))),
    ("erspan3", V4, lambda ip, n: eth_ip(in_ipv4(47, erspan3(eth_ip(ip), n)))),
    ("erspan3-no-platform", V4, lambda ip, n: eth_ip(in_ipv4(47, erspan3(eth_ip(ip), n, platform=False)))),
    ("vxlan", V4, lambda ip, n: eth_ip(in_ipv4(17, vxlan(eth_ip(ip))))),
    ("ipv4-in-ipv4", V4, lambda ip, n: eth_ip(in_ipv4(4, ip))),
    ("ipv6-in-ipv4", V6, lambda ip, n: eth_ip(in_ipv4(41, ip))),
    ("ipv4-in-ipv6", V4, lambda ip, n: eth_ip(in_ipv6(4, ip))),
    ("ipv6-in-ipv6", V6, lambda ip, n: eth_ip(in_ipv6(41, ip))),
    ("gre-in-ipv6", V4, lambda ip, n: eth_ip(in_ipv6(47, gre(0x0800, ip)))),
    ("mpls-one-label", V4, lambda ip, n: eth(0x8847, mpls([100], ip))),
    ("mpls-two-labels", V6, lambda ip, n: eth(0x8847, mpls([100, 200], ip))),
    ("mpls-pseudowire", V4, lambda ip, n: eth(0x8847, mpls([300], struct.pack("!I", n & 0xFFFF) + eth_ip(ip)))),
    ("pppoe", V4, lambda ip, n: eth(0x8864, pppoe(ip))),
    ("pppoe-ipv6", V6, lambda ip, n: eth(0x8864, pppoe(ip), vlans=(7,))),
    ("vlan-in-vxlan-in-gre", V4,
     lambda ip, n: eth_ip(in_ipv4(47, gre(0x0800, ipv4("198.51.100.1", "198.51.100.2", vxlan(eth_ip(ip, vlans=(100,)))))))),
    ("mpls-in-gre", V4, lambda ip, n: eth_ip(in_ipv4(47, gre(0x8847, mpls([16, 17], ip))))),
    ("nested-at-the-bound", V4, lambda ip, n: nested(ip, 8)),
]
# Past the bound: every frame malformed, no stream.
TOO_DEEP = ("nested-past-the-bound", V4, lambda ip, n: nested(ip, 9))


def call_for(addresses):
    return Call(ssrc=0x7E57A000, pt=8, **addresses)


def packets(call, count=60):
    return [call.packet(i) for i in range(count)]


def plain_capture(call, count=60):
    return pcap([(t, eth_ip(call.ip(data, ident=n + 1))) for n, (t, data) in enumerate(packets(call, count))])


def tunnel_capture(row, count=60):
    _, addresses, wrap = row
    call = call_for(addresses)
    return pcap([(t, wrap(call.ip(data, ident=n + 1), n)) for n, (t, data) in enumerate(packets(call, count))])


def tcp(src, dst, sport, dport, seq, flags, payload, v6=False):
    header = struct.pack("!HHIIBBHHH", sport, dport, seq & 0xFFFFFFFF, 0, 5 << 4, flags, 65535, 0, 0)
    family = socket.AF_INET6 if v6 else socket.AF_INET
    pseudo = socket.inet_pton(family, src) + socket.inet_pton(family, dst)
    pseudo += struct.pack("!IxxxB", len(header) + len(payload), 6) if v6 else struct.pack("!xBH", 6, len(header) + len(payload))
    value = checksum(pseudo + header + payload)
    segment = header[:16] + struct.pack("!H", value) + header[18:] + payload
    return ipv6(src, dst, segment, next_header=6) if v6 else ipv4(src, dst, segment, proto=6)


SYN, FIN, ACK, PSH = 0x02, 0x01, 0x10, 0x08


def rfc4571_capture(call, count=60, seed=4571, wrap=eth_ip, isn=0xFFFFF000):
    """The call's packets as one TCP byte stream of 2-byte lengths and RTP, from a SYN:
    cut into segments that ignore the frames' bounds, some pairs swapped, some segments
    sent twice, one overlapping the next. The sequence numbers wrap."""
    rng = random.Random(seed)
    v6 = ":" in call.src
    stream = b""
    times = []
    for t, data in packets(call, count):
        stream += struct.pack("!H", len(data)) + data
        times.append((len(stream), t))
    segments = []
    at = 0
    while at < len(stream):
        size = rng.choice([37, 100, 173, 174, 300, 521])
        segments.append((at, stream[at:at + size]))
        at += size

    def when(end):  # a segment leaves once its last byte's packet exists
        return next(t for e, t in times if e >= end)

    frames = [(call.start - 0.01, wrap(tcp(call.src, call.dst, call.sport, call.dport, isn - 1, SYN, b"", v6)))]
    order = list(range(len(segments)))
    for k in range(1, len(order) - 1, 5):
        order[k], order[k + 1] = order[k + 1], order[k]
    last = call.start
    for k in order:
        offset, data = segments[k]
        last = max(last, when(offset + len(data))) + 0.0001
        frame = wrap(tcp(call.src, call.dst, call.sport, call.dport, isn + offset, ACK | PSH, data, v6))
        frames.append((last, frame))
        if k % 7 == 3:  # a retransmission
            frames.append((last + 0.00005, frame))
        if k % 11 == 5 and k + 1 < len(segments):  # one running into the next segment
            more = stream[offset:offset + len(data) + 10]
            frames.append((last + 0.00007, wrap(tcp(call.src, call.dst, call.sport, call.dport, isn + offset,
                                                      ACK, more, v6))))
    end = isn + len(stream)
    frames.append((last + 0.001, wrap(tcp(call.src, call.dst, call.sport, call.dport, end, FIN | ACK, b"", v6))))
    return pcap(frames)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for row in UDP_ROWS + [TOO_DEEP]:
        with open(os.path.join(folder, row[0] + ".pcap"), "wb") as f:
            f.write(tunnel_capture(row))
    with open(os.path.join(folder, "rfc4571.pcap"), "wb") as f:
        f.write(rfc4571_capture(call_for(V4)))


if __name__ == "__main__":
    main()
