#!/usr/bin/env python3
"""g711 rtp beside the least a program can do with the same capture, in one run: a
capture of a few thousand two-way G.711 calls (written here with struct, 200 MB or more)
goes through

  - g711 rtp -o DIR: every stream found, placed by timestamp, concealed and written as
    16-bit WAV (the defaults);
  - a minimal libpcap program, built here with cc: it reads every packet and appends each
    UDP payload, as it is, to a file per 5-tuple;

both writing into an empty folder in a tmpfs (emptied untimed), the fastest of --repeat
runs counting, the two taking turns.
It prints their seconds and peak memory and the ratio; ours should take at most twice
the peer's time. With --sip the same calls are also written with their SIP (INVITE with
SDP, 200 with SDP, ACK, BYE, 200 over UDP), and g711 rtp on that capture, a folder per
call, is timed beside it: it should take at most 1.2 times its time without SIP.

    python3 bench/rtp_bench.py [--tool build/default/tools/g711] [--calls 3000]
                               [--seconds 3.6] [--repeat 3] [--dir /dev/shm] [--sip]
                               [-- more g711 rtp options, such as --gaps silence]

Needs cc, libpcap's headers (libpcap-dev) and GNU time (/usr/bin/time)."""
import argparse
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import tempfile

from timing import DEFAULT_TOOL, side_by_side

PEER = r"""
#include <errno.h>
#include <pcap/pcap.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

/* Each UDP payload of an Ethernet/IPv4 capture appended to a file per 5-tuple. */
struct flow { unsigned char key[13]; FILE *f; int used; };
static struct flow *table;
static size_t slots = 1 << 16, count;

static size_t hash(const unsigned char *k) {
  size_t h = 1469598103934665603ull;
  for (int i = 0; i < 13; ++i) h = (h ^ k[i]) * 1099511628211ull;
  return h & (slots - 1);
}

static void close_all(void) {
  for (size_t i = 0; i < slots; ++i)
    if (table[i].used && table[i].f) { fclose(table[i].f); table[i].f = NULL; }
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  struct rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) == 0) { r.rlim_cur = r.rlim_max; setrlimit(RLIMIT_NOFILE, &r); }
  table = calloc(slots, sizeof *table);
  char err[PCAP_ERRBUF_SIZE];
  pcap_t *p = pcap_open_offline(argv[1], err);
  if (!p) { fprintf(stderr, "%s\n", err); return 1; }
  struct pcap_pkthdr *h;
  const unsigned char *d;
  int rc;
  while ((rc = pcap_next_ex(p, &h, &d)) == 1) {
    if (h->caplen < 42 || d[12] != 8 || d[13] != 0 || d[23] != 17) continue;
    const unsigned char *ip = d + 14;
    size_t ihl = (ip[0] & 15) * 4;
    if (h->caplen < 14 + ihl + 8) continue;
    const unsigned char *udp = ip + ihl;
    unsigned char key[13];
    memcpy(key, ip + 12, 8);
    memcpy(key + 8, udp, 4);
    key[12] = 17;
    size_t i = hash(key);
    while (table[i].used && memcmp(table[i].key, key, 13) != 0) i = (i + 1) & (slots - 1);
    if (!table[i].used) {
      if (++count > slots / 2) { fprintf(stderr, "too many flows\n"); return 1; }
      table[i].used = 1;
      memcpy(table[i].key, key, 13);
    }
    if (!table[i].f) {
      char name[4096];
      snprintf(name, sizeof name, "%s/%u.%u.%u.%u.%u-%u.%u.%u.%u.%u", argv[2], key[0], key[1], key[2], key[3],
               key[8] << 8 | key[9], key[4], key[5], key[6], key[7], key[10] << 8 | key[11]);
      table[i].f = fopen(name, "ab");
      if (!table[i].f && errno == EMFILE) { close_all(); table[i].f = fopen(name, "ab"); }
      if (!table[i].f) { perror(name); return 1; }
    }
    size_t n = h->caplen - 14 - ihl - 8;
    if (fwrite(udp + 8, 1, n, table[i].f) != n) { perror("write"); return 1; }
  }
  close_all();
  if (rc != PCAP_ERROR_BREAK) { fprintf(stderr, "%s\n", pcap_geterr(p)); return 1; }
  pcap_close(p);
  return 0;
}
"""


def ip_checksum(header):
    total = sum(struct.unpack("!10H", header))
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def sip_message(first_line, method, call, k, cseq, sender, sdp=None):
    """One SIP message of bench call k; sender is (address, RTP port) for its SDP."""
    a, b = ("10.1.%d.%d" % (k >> 8 & 255, k & 255)), ("10.2.%d.%d" % (k >> 8 & 255, k & 255))
    body = b""
    if sdp:
        address, port = sender
        body = ("v=0\r\no=- %d 1 IN IP4 %s\r\ns=-\r\nc=IN IP4 %s\r\nt=0 0\r\n"
                "m=audio %d RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
                % (k, address, address, port)).encode()
    head = ("%s\r\nVia: SIP/2.0/UDP %s:5060;branch=z9hG4bK%d-%d\r\nFrom: <sip:caller%d@%s>;tag=f%d\r\n"
            "To: <sip:callee%d@%s>%s\r\nCall-ID: %s\r\nCSeq: %s\r\nContact: <sip:caller%d@%s:5060>\r\n"
            "Max-Forwards: 70\r\n%sContent-Length: %d\r\n\r\n"
            % (first_line, a, k, cseq, k, a, k, k, b, "" if first_line.startswith("INVITE") else ";tag=t%d" % k,
               call, "%d %s" % (cseq, method),
               k, a, "Content-Type: application/sdp\r\n" if sdp else "", len(body)))
    return head.encode() + body


def make_capture(path, calls, seconds, sip=False):
    """Calls starting every 40 ms, each two streams of 20 ms mu-law packets, in time order,
    so that some hundreds of streams are open at once, as on a busy trunk; with sip, each
    call's SIP too: set up in the 20 ms before its first packet, ended after its last."""
    rng = random.Random(1)
    ticks = int(seconds * 50)
    # Codes of moderate level, 6 bits of entropy a byte as speech has about: uniform bytes
    # would be taken for a cipher and not written.
    payloads = [bytes(0x60 + rng.randrange(32) | rng.randrange(2) << 7 for _ in range(160)) for _ in range(64)]
    sides = []  # per call: two (ip header less length/checksum, udp ports, ssrc, seq, ts)
    for k in range(calls):
        a = socket.inet_aton("10.1.%d.%d" % (k >> 8 & 255, k & 255))
        b = socket.inet_aton("10.2.%d.%d" % (k >> 8 & 255, k & 255))
        pa, pb = 10000 + 2 * (k % 20000), 30000 + 2 * (k % 15000)
        sides.append(((a, b, pa, pb, rng.getrandbits(32), rng.randrange(65536), rng.getrandbits(32)),
                      (b, a, pb, pa, rng.getrandbits(32), rng.randrange(65536), rng.getrandbits(32))))
    ether = b"\x00\x11\x22\x33\x44\x55\x00\x66\x77\x88\x99\xaa\x08\x00"
    start = 1700000000
    with open(path, "wb", buffering=1 << 22) as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        ident = 0

        def write(src, dst, sport, dport, data, usec):
            nonlocal ident
            ident = (ident + 1) & 0xFFFF
            header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 28 + len(data), ident, 0, 64, 17, 0, src, dst)
            header = header[:10] + struct.pack("!H", ip_checksum(header)) + header[12:]
            frame = ether + header + struct.pack("!HHHH", sport, dport, 8 + len(data), 0) + data
            f.write(struct.pack("<IIII", start + usec // 1000000, usec % 1000000, len(frame), len(frame)))
            f.write(frame)

        def signal(k, tick, setup):
            (a, b, pa, pb, *_), _ = sides[k]
            call = "bench-%d@%s" % (k, socket.inet_ntoa(a))
            invite = "INVITE sip:callee%d@%s SIP/2.0" % (k, socket.inet_ntoa(b))
            bye = "BYE sip:callee%d@%s SIP/2.0" % (k, socket.inet_ntoa(b))
            base = tick * 20000 + k % 1000
            if setup:
                write(a, b, 5060, 5060, sip_message(invite, "INVITE", call, k, 1, (socket.inet_ntoa(a), pa), True), base - 15000)
                write(b, a, 5060, 5060, sip_message("SIP/2.0 200 OK", "INVITE", call, k, 1, (socket.inet_ntoa(b), pb), True),
                      base - 10000)
                write(a, b, 5060, 5060, sip_message("ACK sip:callee%d@%s SIP/2.0" % (k, socket.inet_ntoa(b)),
                                                    "ACK", call, k, 1, None), base - 5000)
            else:
                write(a, b, 5060, 5060, sip_message(bye, "BYE", call, k, 2, None), base + 5000)
                write(b, a, 5060, 5060, sip_message("SIP/2.0 200 OK", "BYE", call, k, 2, None), base + 10000)

        for tick in range(2 * (calls - 1) + ticks + 1):
            first = max(0, (tick - ticks) // 2 + 1)
            if sip and tick % 2 == 0 and tick // 2 < calls:
                signal(tick // 2, tick, True)
            for k in range(first, min(calls, tick // 2 + 1)):
                i = tick - 2 * k  # this call's packet number
                for side, (src, dst, sport, dport, ssrc, seq, ts) in enumerate(sides[k]):
                    rtp = struct.pack("!BBHII", 0x80, 0, (seq + i) & 0xFFFF, (ts + 160 * i) & 0xFFFFFFFF, ssrc)
                    data = rtp + payloads[(k + i + side) % 64]
                    write(src, dst, sport, dport, data, tick * 20000 + side * 1000 + k % 1000)
            if sip and (tick - ticks) % 2 == 0 and 0 <= (tick - ticks) // 2 < calls:
                signal((tick - ticks) // 2, tick, False)
    return 2 * calls, 2 * calls * ticks


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", default=DEFAULT_TOOL)
    ap.add_argument("--calls", type=int, default=3000)
    ap.add_argument("--seconds", type=float, default=3.6)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    ap.add_argument("--sip", action="store_true", help="time a capture with the calls' SIP beside it too")
    ap.add_argument("options", nargs="*", help="more options for g711 rtp, after --")
    args = ap.parse_args()
    tool = os.path.abspath(args.tool)
    for program in ("cc", "/usr/bin/time"):
        if shutil.which(program) is None:
            sys.exit("not installed: %s" % program)

    with tempfile.TemporaryDirectory(prefix="g711-rtp-bench-", dir=args.dir) as d:
        peer_c, peer = os.path.join(d, "peer.c"), os.path.join(d, "peer")
        with open(peer_c, "w") as f:
            f.write(PEER)
        subprocess.run(["cc", "-O2", "-o", peer, peer_c, "-lpcap"], check=True)
        capture = os.path.join(d, "calls.pcap")
        streams, packets = make_capture(capture, args.calls, args.seconds)
        size = os.path.getsize(capture)
        ours_out, peer_out = os.path.join(d, "ours"), os.path.join(d, "peer-out")

        def fresh(folder):  # every run starts from an empty folder, emptied untimed
            def empty():
                shutil.rmtree(folder, ignore_errors=True)
                os.mkdir(folder)
            return empty

        commands = [
            (" ".join(["g711 rtp -o DIR"] + args.options), [tool, "rtp", "-q", "-o", ours_out, *args.options, capture],
             fresh(ours_out)),
            ("libpcap, payload per 5-tuple", [peer, capture, peer_out], fresh(peer_out)),
        ]
        if args.sip:
            sip_capture, sip_out = os.path.join(d, "calls-sip.pcap"), os.path.join(d, "ours-sip")
            make_capture(sip_capture, args.calls, args.seconds, sip=True)
            commands.append((" ".join(["g711 rtp -o DIR"] + args.options + ["(with SIP)"]),
                             [tool, "rtp", "-q", "-o", sip_out, *args.options, sip_capture], fresh(sip_out)))
        results = side_by_side(commands, args.repeat)
        written = len(os.listdir(ours_out))
        if written != streams or len(os.listdir(peer_out)) != streams:
            sys.exit("expected %d streams, ours wrote %d files, the peer %d" %
                     (streams, written, len(os.listdir(peer_out))))
        if args.sip:
            folders = os.listdir(sip_out)
            files = sum(len(files) for _, _, files in os.walk(sip_out))
            if len(folders) != args.calls or files != streams:
                sys.exit("with SIP, expected %d call folders and %d files, ours wrote %d and %d" %
                         (args.calls, streams, len(folders), files))
        print("capture: %d calls, %d streams, %d packets, %.0f MB in %s" %
              (args.calls, streams, packets, size / 1e6, d))
        width = max(30, *(len(name) for name, _, _ in results))
        print("  %-*s %9s %9s %12s" % (width, "program", "seconds", "MB/s", "peak RSS"))
        for name, seconds, rss in results:
            print("  %-*s %9.3f %9.0f %8d KiB" % (width, name, seconds, size / 1e6 / seconds, rss))
        ratio = results[0][1] / results[1][1]
        print("ours / peer: %.2fx (at most 2x wanted)" % ratio)
        if args.sip:
            print("with SIP / without: %.2fx (at most 1.2x wanted)" % (results[2][1] / results[0][1]))


if __name__ == "__main__":
    main()
