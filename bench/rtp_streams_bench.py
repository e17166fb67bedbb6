#!/usr/bin/env python3
"""g711 rtp against captures made to strain its stream logic, each written here with
struct, timed and measured (peak RSS) by GNU time:

  - flood N: N one-packet UDP flows that look like RTP, 20,000 a second (the candidate
    table stays full), then one G.711 call, which must be found;
  - ssrcs N: N SSRCs on one 5-tuple, 5 packets each, round robin, 20 ms a round;
  - window: one-byte packets whose timestamps descend inside the reordering window,
    --streams streams round robin, until the capture is --window-mb megabytes.

    python3 bench/rtp_streams_bench.py [--tool build/default/tools/g711] [--before OLD_G711]
        [--cases flood80000,flood160000,ssrcs65536,window] [--window-mb 1024] [--streams 2000]
        [--dir /tmp] [--repeat 1]

With --before, the same captures go through the other build too, for a before/after
table. Needs GNU time (/usr/bin/time)."""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from timing import DEFAULT_TOOL, best

ETHER = b"\x00\x11\x22\x33\x44\x55\x00\x66\x77\x88\x99\xaa\x08\x00"
START = 1700000000


def frame(src, dst, sport, dport, rtp):
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 28 + len(rtp), 0, 0, 64, 17, 0, src, dst)
    return ETHER + ip + struct.pack("!HHHH", sport, dport, 8 + len(rtp), 0) + rtp


def record(f, t, data):
    sec = int(t)
    f.write(struct.pack("<IIII", START + sec, int(round((t - sec) * 1e6)), len(data), len(data)))
    f.write(data)


def header(f):
    f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))


def make_flood(path, count):
    with open(path, "wb", buffering=1 << 22) as f:
        header(f)
        dst = bytes([10, 0, 0, 2])
        for k in range(count):
            src = bytes([10, 9 + (k >> 16), k >> 8 & 255, k & 255])
            rtp = struct.pack("!BBHII", 0x80, 0, k & 0xFFFF, k * 160 & 0xFFFFFFFF, k) + bytes(20)
            record(f, k / 20000.0, frame(src, dst, 20000 + k % 30000, 6000, rtp))
        t = count / 20000.0 + 0.5
        for i in range(50):
            rtp = struct.pack("!BBHII", 0x80, 0, 100 + i, 160 * i, 0xCA11) + bytes(range(1, 161))
            record(f, t + i * 0.02, frame(bytes([10, 0, 0, 1]), dst, 4000, 5000, rtp))
    return 1


def make_ssrcs(path, count, packets=5):
    with open(path, "wb", buffering=1 << 22) as f:
        header(f)
        src, dst = bytes([10, 0, 0, 1]), bytes([10, 0, 0, 2])
        payload = bytes(range(1, 161))
        for i in range(packets):
            for k in range(count):
                rtp = struct.pack("!BBHII", 0x80, 0, i, 160 * i, k) + payload
                record(f, i * 0.02 + k * 0.02 / count, frame(src, dst, 4000, 5000, rtp))
    return min(count, 10000)


def make_window(path, megabytes, streams):
    limit = megabytes * 1000000
    dst = bytes([10, 0, 0, 2])
    frames = [bytearray(frame(bytes([10, 1, k >> 8 & 255, k & 255]), dst, 4000 + k % 1000, 5000,
                              struct.pack("!BBHII", 0x80, 0, 0, 0, k) + b"\x55")) for k in range(streams)]
    size = 16 + len(frames[0])
    rounds = (limit - 24) // (size * streams)
    with open(path, "wb", buffering=1 << 22) as f:
        header(f)
        step = 1e-5
        for i in range(rounds):
            ts = (1 << 20) - i  # each below the last, all inside 2 s of the first
            for k, data in enumerate(frames):
                struct.pack_into("!HI", data, 14 + 28 + 2, i & 0xFFFF, ts)
                t = (i * streams + k) * step
                sec = int(t)
                f.write(struct.pack("<IIII", START + sec, int((t - sec) * 1e6), len(data), len(data)))
                f.write(data)
    return streams


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", default=DEFAULT_TOOL)
    ap.add_argument("--before", help="another g711 build to measure beside it")
    ap.add_argument("--cases", default="flood80000,flood160000,ssrcs65536,window")
    ap.add_argument("--window-mb", type=int, default=1024)
    ap.add_argument("--streams", type=int, default=2000)
    ap.add_argument("--dir", default="/tmp")
    ap.add_argument("--repeat", type=int, default=1)
    args = ap.parse_args()
    if shutil.which("/usr/bin/time") is None:
        sys.exit("not installed: /usr/bin/time (Debian: time)")
    tools = [("after", os.path.abspath(args.tool))]
    if args.before:
        tools.insert(0, ("before", os.path.abspath(args.before)))
    print("%-14s %-7s %10s %9s %12s %8s" % ("case", "build", "MB", "seconds", "peak RSS", "files"))
    for case in args.cases.split(","):
        with tempfile.TemporaryDirectory(prefix="g711-rtp-streams-bench-", dir=args.dir) as d:
            capture = os.path.join(d, "c.pcap")
            if case.startswith("flood"):
                make_flood(capture, int(case[5:]))
            elif case.startswith("ssrcs"):
                make_ssrcs(capture, int(case[5:]))
            elif case == "window":
                make_window(capture, args.window_mb, args.streams)
            else:
                sys.exit("unknown case: " + case)
            size = os.path.getsize(capture) / 1e6
            out = os.path.join(d, "out")
            for name, tool in tools:
                shutil.rmtree(out, ignore_errors=True)
                os.mkdir(out)
                # The exit status is part of what is measured (past the limit is a failure).
                cmd = ["sh", "-c", '"$0" rtp -q --gaps silence -o "$1" "$2" || true', tool, out, capture]
                seconds, rss = best(cmd, args.repeat)
                print("%-14s %-7s %10.1f %9.2f %8d KiB %8d" % (case, name, size, seconds, rss, len(os.listdir(out))))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
