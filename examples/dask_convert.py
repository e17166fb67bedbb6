#!/usr/bin/env python3
"""Converts a folder tree of 8 kHz mono 16-bit WAV files into A-law WAV files on a Dask
cluster, one task per file, through the g711 module.

  dask_convert.py IN_DIR OUT_DIR [--scheduler ADDRESS] [--workers N]

Every *.wav under IN_DIR becomes an A-law WAV (format tag 6, the bytes of
`g711 convert --to wav-alaw`) at the same relative path under OUT_DIR. Without
--scheduler a LocalCluster of worker processes on this machine runs the tasks; with
--scheduler tcp://HOST:8786 the workers of that cluster do, and they must see IN_DIR and
OUT_DIR at the same paths (a shared file system) and have g711 installed. A file that
fails is reported on standard error with its reason, the others are still converted,
and the exit status is 1.
"""
import argparse
import os
import struct
import sys
import wave

# A-law WAV: an 18-byte fmt chunk and a fact chunk before the data, as readers expect of
# a WAV that is not PCM; odd-length data gets a pad byte.
ALAW_FORMAT = 6
RATE = 8000


def alaw_wav_header(count):
    return (b"RIFF" + struct.pack("<I", 50 + count + (count & 1)) + b"WAVE"
            + b"fmt " + struct.pack("<IHHIIHHH", 18, ALAW_FORMAT, 1, RATE, RATE, 1, 8, 0)
            + b"fact" + struct.pack("<II", 4, count)
            + b"data" + struct.pack("<I", count))


def convert_one(src, dst):
    """One task: src (8 kHz mono 16-bit PCM WAV) to dst (A-law WAV). Returns dst, or raises
    with a message naming src."""
    import array

    import g711

    try:
        with wave.open(src, "rb") as w:
            shape = (w.getnchannels(), w.getsampwidth(), w.getframerate())
            if shape != (1, 2, RATE):
                raise ValueError("%s: not 8000 Hz mono 16-bit PCM (channels %d, %d-byte samples, %d Hz)"
                                 % (src, shape[0], shape[1], shape[2]))
            samples = array.array("h", w.readframes(w.getnframes()))
    except (OSError, EOFError, wave.Error) as e:
        raise ValueError("%s: %s" % (src, e)) from None
    if sys.byteorder == "big":
        samples.byteswap()
    codes = g711.encode_alaw(samples, rules="library")
    os.makedirs(os.path.dirname(dst) or ".", exist_ok=True)
    # Written beside the target and renamed, so that a failed task leaves no half file.
    part = dst + ".part"
    with open(part, "wb") as f:
        f.write(alaw_wav_header(len(codes)))
        f.write(codes)
        f.write(b"\0" * (len(codes) & 1))
    os.replace(part, dst)
    return dst


def wav_files(root):
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.lower().endswith(".wav"):
                yield os.path.relpath(os.path.join(folder, name), root)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("in_dir")
    parser.add_argument("out_dir")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler, e.g. tcp://host:8786")
    parser.add_argument("--workers", type=int, default=None, help="local cluster: worker processes (default: Dask's)")
    parser.add_argument("--local-directory", default=None, help="local cluster: the workers' scratch folder")
    args = parser.parse_args(argv)

    from dask.distributed import Client, LocalCluster, as_completed

    in_dir, out_dir = os.path.abspath(args.in_dir), os.path.abspath(args.out_dir)
    if not os.path.isdir(in_dir):
        print("dask_convert: %s is not a folder" % args.in_dir, file=sys.stderr)
        return 2
    relative = list(wav_files(in_dir))

    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               local_directory=args.local_directory, dashboard_address=None)
        client = Client(cluster)
    failed = 0
    try:
        futures = {client.submit(convert_one, os.path.join(in_dir, r), os.path.join(out_dir, r), key="g711-" + r,
                                 pure=False): r for r in relative}
        for future in as_completed(futures):
            try:
                future.result()
            except Exception as e:
                failed += 1
                print("dask_convert: %s failed: %s" % (futures[future], e), file=sys.stderr)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print("converted %d of %d files" % (len(relative) - failed, len(relative)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
