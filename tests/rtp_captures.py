"""Packet captures built by hand for the rtp tests: pcap and pcapng files, link layers,
IPv4 (with fragments), IPv6, UDP and RTP, each header packed with struct."""
import socket
import struct

LINK_ETHERNET, LINK_RAW, LINK_SLL, LINK_SLL2 = 1, 101, 113, 276


def rtp(seq, ts, ssrc, pt, payload, csrc=(), extension=None, padding=0, marker=False):
    first = 0x80 | len(csrc) | (0x10 if extension is not None else 0) | (0x20 if padding else 0)
    out = struct.pack("!BBHII", first, pt | (0x80 if marker else 0), seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc)
    out += b"".join(struct.pack("!I", c) for c in csrc)
    if extension is not None:
        out += struct.pack("!HH", 0xBEDE, len(extension) // 4) + extension
    out += payload
    if padding:
        out += bytes(padding - 1) + bytes([padding])
    return out


def udp(sport, dport, payload):
    return struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload


def ipv4(src, dst, payload, proto=17, ident=1, offset=0, more=False):
    flags = (0x2000 if more else 0) | (offset // 8)
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident, flags, 64, proto, 0,
                         socket.inet_aton(src), socket.inet_aton(dst))
    total = sum(struct.unpack("!10H", header))
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    header = header[:10] + struct.pack("!H", ~total & 0xFFFF) + header[12:]
    return header + payload


def ipv4_fragments(src, dst, payload, size, ident):
    """The datagram as IPv4 fragments of size bytes (a multiple of 8) each."""
    out = []
    for at in range(0, len(payload), size):
        part = payload[at:at + size]
        out.append(ipv4(src, dst, part, ident=ident, offset=at, more=at + size < len(payload)))
    return out


def ipv6(src, dst, payload, next_header=17):
    return (struct.pack("!IHBB", 0x60000000, len(payload), next_header, 64) +
            socket.inet_pton(socket.AF_INET6, src) + socket.inet_pton(socket.AF_INET6, dst) + payload)


def ethernet(ip, vlans=()):
    ethertype = 0x86DD if ip[0] >> 4 == 6 else 0x0800
    out = b"\x00\x11\x22\x33\x44\x55\x00\x66\x77\x88\x99\xaa"
    for vid in vlans:
        out += struct.pack("!HH", 0x8100, vid)
    return out + struct.pack("!H", ethertype) + ip


def sll(ip):
    ethertype = 0x86DD if ip[0] >> 4 == 6 else 0x0800
    return struct.pack("!HHH8sH", 0, 1, 6, b"\x00\x11\x22\x33\x44\x55\x00\x00", ethertype) + ip


def sll2(ip):
    ethertype = 0x86DD if ip[0] >> 4 == 6 else 0x0800
    return struct.pack("!HHIHBB8s", ethertype, 0, 2, 1, 0, 6, b"\x00\x11\x22\x33\x44\x55\x00\x00") + ip


def pcap(frames, link=LINK_ETHERNET):
    """frames: (time in seconds, bytes)."""
    out = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, link)
    for t, frame in frames:
        sec = int(t)
        usec = int(round((t - sec) * 1e6))
        out += struct.pack("<IIII", sec, usec, len(frame), len(frame)) + frame
    return out


def pcapng(frames, link=LINK_ETHERNET):
    def block(kind, body):
        body += bytes(-len(body) % 4)
        return struct.pack("<II", kind, len(body) + 12) + body + struct.pack("<I", len(body) + 12)
    out = block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    out += block(1, struct.pack("<HHI", link, 0, 65535))
    for t, frame in frames:
        stamp = int(round(t * 1e6))
        out += block(6, struct.pack("<IIIII", 0, stamp >> 32, stamp & 0xFFFFFFFF, len(frame), len(frame)) + frame)
    return out


class Call:
    """One RTP stream of 20 ms packets: payloads from a pattern that differs per packet, so
    that each lands where the test can find it."""

    def __init__(self, src="10.0.0.1", sport=4000, dst="10.0.0.2", dport=5000, ssrc=0x11223344, pt=0,
                 seq=1000, ts=160000, start=1700000000.0, samples=160):
        self.src, self.sport, self.dst, self.dport = src, sport, dst, dport
        self.ssrc, self.pt, self.seq, self.ts, self.start, self.samples = ssrc, pt, seq, ts, start, samples

    def payload(self, i):
        return bytes(((i * 37 + k * 11) % 251) + 1 for k in range(self.samples))

    def packet(self, i, payload=None, pt=None, ts=None, seq=None, **rtp_args):
        """(arrival time, RTP bytes) of packet i."""
        data = rtp(self.seq + i if seq is None else seq, self.ts + i * self.samples if ts is None else ts,
                   self.ssrc, self.pt if pt is None else pt, self.payload(i) if payload is None else payload,
                   **rtp_args)
        return self.start + i * 0.02, data

    def ip(self, data, ident=1):
        datagram = udp(self.sport, self.dport, data)
        if ":" in self.src:
            return ipv6(self.src, self.dst, datagram)
        return ipv4(self.src, self.dst, datagram, ident=ident)

    def name(self, suffix=""):
        return "%s.%d-%s.%d-%08X%s.wav" % (self.src.replace(":", "_"), self.sport, self.dst.replace(":", "_"),
                                           self.dport, self.ssrc, suffix)


def frames_of(call, packets, link=ethernet):
    return [(t, link(call.ip(data, ident=n + 1))) for n, (t, data) in enumerate(packets)]


LINK_NULL, LINK_LOOP = 0, 108


def loop(ip):
    """BSD loopback as DLT_LOOP has it: the address family in network byte order."""
    return struct.pack("!I", 24 if ip[0] >> 4 == 6 else 2) + ip


def ng_block(kind, body, order="<"):
    body += bytes(-len(body) % 4)
    return struct.pack(order + "II", kind, len(body) + 12) + body + struct.pack(order + "I", len(body) + 12)


def ng_section(order="<"):
    return ng_block(0x0A0D0D0A, struct.pack(order + "IHHq", 0x1A2B3C4D, 1, 0, -1), order)


def ng_option(code, value, order="<"):
    return struct.pack(order + "HH", code, len(value)) + value + bytes(-len(value) % 4)


class NgInterface:
    """A pcapng interface: its link type, snap length and timestamp units (if_tsresol's
    byte: 10^-n seconds, or 2^-n with the top bit set) past if_tsoffset seconds."""

    def __init__(self, link=LINK_ETHERNET, snaplen=65535, tsresol=None, tsoffset=None):
        self.link, self.snaplen, self.tsresol, self.tsoffset = link, snaplen, tsresol, tsoffset

    def block(self, order="<"):
        options = b""
        if self.tsresol is not None:
            options += ng_option(9, bytes([self.tsresol]), order)
        if self.tsoffset is not None:
            options += ng_option(14, struct.pack(order + "q", self.tsoffset), order)
        if options:
            options += ng_option(0, b"", order)
        return ng_block(1, struct.pack(order + "HHI", self.link, 0, self.snaplen) + options, order)

    def stamp(self, t):
        t -= self.tsoffset or 0
        resol = 6 if self.tsresol is None else self.tsresol
        units = 2 ** (resol & 0x7F) if resol & 0x80 else 10 ** resol
        return int(round(t * units))


def ng_packet(interfaces, index, t, frame, order="<", kind=6, wire=None):
    """An enhanced (6) or obsolete (2) packet block of the interface."""
    stamp = interfaces[index].stamp(t)
    wire = len(frame) if wire is None else wire
    head = struct.pack(order + "I", index) if kind == 6 else struct.pack(order + "HH", index, 0)
    return ng_block(kind, head + struct.pack(order + "IIII", stamp >> 32, stamp & 0xFFFFFFFF, len(frame), wire) + frame,
                    order)


def ng_simple(frame, order="<"):
    return ng_block(3, struct.pack(order + "I", len(frame)) + frame, order)


def pcapng_interfaces(interfaces, packets, order="<", kind=6):
    """One section with the interfaces; packets: (interface index, time, frame)."""
    out = ng_section(order) + b"".join(i.block(order) for i in interfaces)
    for index, t, frame in packets:
        out += ng_packet(interfaces, index, t, frame, order, kind)
    return out


def pcap_snapped(frames, snaplen, link=LINK_ETHERNET):
    """A classic pcap whose frames were cut at snaplen bytes, as a capture with -s cuts them."""
    out = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, snaplen, link)
    for t, frame in frames:
        sec = int(t)
        usec = int(round((t - sec) * 1e6))
        kept = frame[:snaplen]
        out += struct.pack("<IIII", sec, usec, len(kept), len(frame)) + kept
    return out
