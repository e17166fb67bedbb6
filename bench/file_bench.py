#!/usr/bin/env python3
"""Whole-file conversion: our g711 beside sox and ffmpeg doing the same job, in one run,
as ratios of wall time, with each process's peak resident memory; then ours alone on a
small and a huge input to show that memory does not grow with the file.

    python3 bench/file_bench.py [--tool build/default/tools/g711] [--mb 200] [--huge-mb 2048]

Console output of every command is discarded. Each command runs --repeat times; the
fastest run counts (the machine is shared and noisy)."""
import argparse
import os
import shutil
import subprocess
import tempfile

from timing import DEFAULT_TOOL, best


def make_pcm(path, mb):
    # Speech-level noise; a 1 MiB block repeated keeps generation quick.
    block = bytearray(os.urandom(1 << 20))
    for i in range(1, len(block), 2):
        block[i] = (block[i] & 0x1F) - 0x10 & 0xFF  # high byte within +-16: about -40 dBFS
    with open(path, "wb") as f:
        for _ in range(mb):
            f.write(block)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", default=DEFAULT_TOOL)
    ap.add_argument("--mb", type=int, default=200)
    ap.add_argument("--small-mb", type=int, default=20)
    ap.add_argument("--huge-mb", type=int, default=2048)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    tool = os.path.abspath(args.tool)

    with tempfile.TemporaryDirectory(prefix="g711-bench-", dir=os.environ.get("TMPDIR", "/tmp")) as d:
        pcm, alaw, out = (os.path.join(d, n) for n in ("in.raw", "in.alaw", "out"))
        make_pcm(pcm, args.mb)
        subprocess.run([tool, "encode", pcm, alaw], stdout=subprocess.DEVNULL, check=True)

        jobs = {
            "encode": [
                ("g711 encode", [tool, "encode", pcm, out]),
                ("sox -D", ["sox", "-D", "-t", "s16", "-r", "8000", "-c", "1", pcm, "-t", "al", out]),
                ("ffmpeg", ["ffmpeg", "-y", "-v", "error", "-f", "s16le", "-ar", "8000", "-ac", "1", "-i", pcm,
                            "-f", "alaw", out]),
            ],
            "decode": [
                ("g711 decode", [tool, "decode", alaw, out + ".wav"]),
                ("sox", ["sox", "-t", "al", "-r", "8000", "-c", "1", alaw, "-t", "wav", "-e", "signed", "-b", "16",
                         out + ".wav"]),
                ("ffmpeg", ["ffmpeg", "-y", "-v", "error", "-f", "alaw", "-ar", "8000", "-ac", "1", "-i", alaw,
                            "-fflags", "+bitexact", "-c:a", "pcm_s16le", out + ".wav"]),
            ],
        }
        print("%d MB of PCM, best of %d runs" % (args.mb, args.repeat))
        print("%-8s %-12s %9s %9s %12s" % ("job", "program", "seconds", "ours x", "peak RSS"))
        for job, commands in jobs.items():
            results = []
            for name, cmd in commands:
                if shutil.which(cmd[0]) is None and cmd[0] != tool:
                    print("%-8s %-12s not installed" % (job, name))
                    continue
                results.append((name,) + best(cmd, args.repeat))
            ours = results[0][1]
            for name, seconds, rss in results:
                print("%-8s %-12s %9.3f %9.2f %9d KiB" % (job, name, seconds, seconds / ours, rss))

        print("\nours, peak RSS by input size")
        for mb in (args.small_mb, args.huge_mb):
            make_pcm(pcm, mb)
            enc = best([tool, "encode", pcm, alaw], 1)
            os.remove(pcm)
            dec = best([tool, "decode", alaw, out + ".wav"], 1)
            print("%6d MB  encode %8.3f s %7d KiB   decode %8.3f s %7d KiB" % (mb, enc[0], enc[1], dec[0], dec[1]))
            for p in (alaw, out + ".wav"):
                os.remove(p)


if __name__ == "__main__":
    main()
