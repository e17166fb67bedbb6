#!/usr/bin/env python3
"""g711 convert beside sox and ffmpeg, in one run, as ratios of wall time, with each
process's peak resident memory:

  1. one long 44.1 kHz stereo WAV to an 8000 Hz A-law WAV, beside sox -D, ffmpeg and
     ffmpeg with libsoxr as its resampler; then ours on a file a tenth as long, to show
     that memory does not grow with the file;
  2. a batch of one-minute files, ours with -j N beside xargs -P N running sox -D, and
     how close the batch comes to N times the speed of one file.

    python3 bench/convert_bench.py [--tool build/default/tools/g711] [--minutes 10]
                                   [--files 64] [--jobs N] [--repeat 5]

Needs sox, ffmpeg and GNU time (/usr/bin/time, Debian's "time"), which
scripts/setup-debian.sh installs. The fastest of --repeat runs counts (the machine is
shared and noisy), the programs compared taking turns."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from timing import DEFAULT_TOOL, best, side_by_side


def make_wav(path, seconds):
    # Pink noise with a tone: broadband like music, so the resampler's filter does real work.
    subprocess.run(["sox", "-q", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", str(seconds),
                    "pinknoise", "sine", "1000", "vol", "0.3"], check=True)


def table(title, results):
    print(title)
    print("  %-28s %9s %9s %12s" % ("program", "seconds", "vs ours", "peak RSS"))
    ours = results[0][1]
    for name, seconds, rss in results:
        print("  %-28s %9.3f %8.2fx %8d KiB" % (name, seconds, seconds / ours, rss))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", default=DEFAULT_TOOL)
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--files", type=int, default=64)
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    tool = os.path.abspath(args.tool)
    for program in ("sox", "ffmpeg", "/usr/bin/time"):
        if shutil.which(program) is None:
            sys.exit("not installed: %s (scripts/setup-debian.sh installs it)" % program)

    with tempfile.TemporaryDirectory(prefix="g711-convert-bench-", dir=os.environ.get("TMPDIR", "/tmp")) as d:
        long_wav, short_wav, out = (os.path.join(d, n) for n in ("long.wav", "short.wav", "out.wav"))
        make_wav(long_wav, args.minutes * 60)
        make_wav(short_wav, args.minutes * 6)
        single = [
            ("g711 convert", [tool, "convert", "-q", "--to", "wav-alaw", long_wav, out]),
            ("sox -D", ["sox", "-D", long_wav, "-r", "8000", "-c", "1", "-e", "a-law", out]),
            ("ffmpeg", ["ffmpeg", "-y", "-v", "error", "-i", long_wav, "-ar", "8000", "-ac", "1", "-c:a", "pcm_alaw",
                        out]),
            ("ffmpeg, soxr resampler", ["ffmpeg", "-y", "-v", "error", "-i", long_wav, "-af", "aresample=resampler=soxr",
                                        "-ar", "8000", "-ac", "1", "-c:a", "pcm_alaw", out]),
        ]
        results = side_by_side(single, args.repeat)
        table("One %g-minute 44.1 kHz stereo WAV to 8000 Hz A-law WAV, best of %d"
              % (args.minutes, args.repeat), results)
        short = best([tool, "convert", "-q", "--to", "wav-alaw", short_wav, out], args.repeat)
        print("  g711 convert on a file a tenth as long: %.3f s, %d KiB (memory flat: %d KiB on the long one)"
              % (short[0], short[1], results[0][2]))

        # The batch: one-minute files, all alike in length.
        src, ours_out, sox_out = (os.path.join(d, n) for n in ("batch", "ours", "sox"))
        for folder in (src, ours_out, sox_out):
            os.mkdir(folder)
        minute = os.path.join(d, "minute.wav")
        make_wav(minute, 60)
        names = ["f%02d.wav" % i for i in range(args.files)]
        for name in names:
            shutil.copyfile(minute, os.path.join(src, name))
        # A single conversion decodes on a second thread; a batch runs one thread a file,
        # like a batch of one (-o), which gives the speed of one file on one core.
        one = best([tool, "convert", "-q", "--to", "wav-alaw", minute, out], args.repeat)
        one_core = best([tool, "convert", "-q", "--to", "wav-alaw", "-o", os.path.join(d, "one"), minute],
                        args.repeat)
        jobs = str(args.jobs)
        batch = [
            ("g711 convert -j %s" % jobs, [tool, "convert", "-q", "--to", "wav-alaw", "-o", ours_out, "-j", jobs,
                                           *names]),
            ("xargs -P %s sox -D" % jobs, ["sh", "-c", 'printf "%s\\n" "$@" | xargs -P ' + jobs +
                                          ' -I{} sox -D {} -r 8000 -c 1 -e a-law ' + sox_out + '/{}', "sh", *names]),
        ]
        results = side_by_side(batch, args.repeat, cwd=src)
        print()
        table("A batch of %d one-minute files, %s at a time, best of %d" % (args.files, jobs, args.repeat), results)
        for label, alone in (("one file alone (two threads)", one[0]), ("one file on one core", one_core[0])):
            speedup = args.files * alone / results[0][1]
            print("  %s: %.3f s; the batch runs %.1f times as fast as that file by file, %.2f x %s"
                  % (label, alone, speedup, speedup / args.jobs, jobs))


if __name__ == "__main__":
    main()
