#!/usr/bin/env python3
"""The g711 module beside audioop in one run: per-call times and their ratios.

Every audioop function on 64 Ki samples of width 2 (needed: 2x audioop's speed where the
work grows with the input) and on 160-sample frames, 4096 different ones in turn (needed:
within 1.1x, as for getsample), then the codec's own rows and its threads. Pin it to one CPU for steady
figures (the threads' row is then left out):
  taskset -c 10 build/default/python-module/venv/bin/python bench/python_bench.py

Run it with an interpreter that has both (Debian 12's /usr/bin/python3 in a virtual
environment with the module installed, as the tests build it):
  build/default/python-module/venv/bin/python bench/python_bench.py [--quick]
"""
import argparse
import os
import sys
import threading
import time
import warnings

import numpy as np

import g711
import g711.audioop

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import per_call  # noqa: E402

# The 160-sample frames each row takes in turn.
FRAMES = 4096

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import audioop


def threaded_rate(function, blocks, outs, rounds):
    """Samples per second with one thread per block, each converting its block rounds times."""
    def work(i):
        for _ in range(rounds):
            function(blocks[i], out=outs[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(blocks))]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(b.size for b in blocks) * rounds / (time.perf_counter() - start)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="shorter rounds (noisier figures)")
    parser.add_argument("--signal", choices=("speech", "noise"), default="speech",
                        help="what the audioop rows work on (default speech-like)")
    options = parser.parse_args()
    repeat, budget = (3, 0.02) if options.quick else (5, 0.1)

    rng = np.random.default_rng(711)
    big = rng.integers(-32768, 32768, 1 << 20, dtype=np.int16).tobytes()
    frame = big[:320]
    codes64k = rng.integers(0, 256, 1 << 16, dtype=np.uint8).tobytes()
    codes160 = codes64k[:160]
    stereo = big[:4 * 8000]

    def signal(samples, seed):
        """samples of width 2: speech-like (voiced harmonics under a syllable envelope, a
        little noise), or full-scale white noise with --signal noise. Noise defeats the
        branch predictor on audioop's branchy loops; speech is what clients give."""
        rng = np.random.default_rng(seed)
        if options.signal == "noise":
            return rng.integers(-32768, 32768, samples, dtype=np.int16).tobytes()
        t = np.arange(seed * samples, (seed + 1) * samples, dtype=np.float64) / 8000
        pitch = 2 * np.pi * np.cumsum(120 + 30 * np.sin(2 * np.pi * 0.7 * t)) / 8000
        voiced = sum(np.sin(k * pitch) / k for k in range(1, 12))
        envelope = np.maximum(0, np.sin(2 * np.pi * 3.1 * t)) ** 2
        noise = np.convolve(rng.normal(0, 0.05, samples), np.ones(4) / 4, "same")
        return np.clip((voiced * envelope + noise) * 9000, -32768, 32767).astype(np.int16).tobytes()

    def every_function(samples, seed=0):
        """(function, args) of each audioop call on samples samples of width 2."""
        one, two = signal(samples, 1 + 2 * seed), signal(samples, 2 + 2 * seed)
        # Speech-like levels for the fits, whose sums would otherwise be all noise.
        reference = one[:2 * max(samples // 400, 40)]
        return [
            ("add", (one, two, 2)),
            ("adpcm2lin", (audioop.lin2adpcm(one, 2, None)[0], 2, None)),
            ("alaw2lin", (audioop.lin2alaw(one, 2), 2)),
            ("avg", (one, 2)),
            ("avgpp", (one, 2)),
            ("bias", (one, 2, 1000)),
            ("byteswap", (one, 2)),
            ("cross", (one, 2)),
            ("findfactor", (one, two)),
            ("findfit", (one, reference)),
            ("findmax", (one, len(reference) // 2)),
            ("lin2adpcm", (one, 2, None)),
            ("lin2alaw", (one, 2)),
            ("lin2lin", (one, 2, 4)),
            ("lin2ulaw", (one, 2)),
            ("max", (one, 2)),
            ("maxpp", (one, 2)),
            ("minmax", (one, 2)),
            ("mul", (one, 2, 0.7)),
            ("ratecv", (one, 2, 1, 8000, 16000, None)),
            ("reverse", (one, 2)),
            ("rms", (one, 2)),
            ("tomono", (one, 2, 0.5, 0.5)),
            ("tostereo", (one, 2, 1.0, 0.5)),
            ("ulaw2lin", (audioop.lin2ulaw(one, 2), 2)),
        ]

    def compare(name, function, args, needed, turns=None):
        # Interleaved rounds, so that a burst of load hits both alike.
        theirs = ours = float("inf")
        for _ in range(2):
            theirs = min(theirs, per_call(getattr(audioop, function), args, repeat, budget, turns))
            ours = min(ours, per_call(getattr(g711.audioop, function), args, repeat, budget, turns))
        ratio = theirs / ours
        print("%-28s %10.2f us %10.2f us %7.2fx %7.2fx%s" % (name, theirs * 1e6, ours * 1e6, ratio, needed,
                                                            "" if ratio >= needed else "  below"))
        if ratio < needed:
            failed.append(name)
        sys.stdout.flush()

    failed = []
    # "Within 1.1x" of audioop's time: at least 1/1.1 of its speed.
    within = 1 / 1.1
    print("%-28s %12s %12s %8s %8s" % ("call", "audioop", "g711", "ratio", "needed"))
    for function, args in every_function(1 << 16):
        compare("%s 64 Ki" % function, function, args, 2)
    # Different frames in turn, as a client's calls come: a few thousand, as a real stream
    # never repeats (with a few dozen, the branch predictor learns them all and flatters
    # branchy loops such as audioop's ADPCM encoder).
    frames = list(zip(*(every_function(160, seed) for seed in range(FRAMES))))
    for calls in frames:
        compare("%s 160" % calls[0][0], calls[0][0], None, within, [args for _, args in calls])
    compare("getsample", "getsample", (frame, 2, 77), within)
    print()

    cases = [
        ("lin2alaw 1 Mi samples", "lin2alaw", (big, 2), 20),
        ("lin2ulaw 1 Mi samples", "lin2ulaw", (big, 2), 20),
        ("alaw2lin 64 Ki codes", "alaw2lin", (codes64k, 2), 2),
        ("ulaw2lin 64 Ki codes", "ulaw2lin", (codes64k, 2), 2),
        ("lin2alaw 160 samples", "lin2alaw", (frame, 2), 2),
        ("lin2ulaw 160 samples", "lin2ulaw", (frame, 2), 2),
        ("alaw2lin 160 codes", "alaw2lin", (codes160, 2), 1),
        ("ulaw2lin 160 codes", "ulaw2lin", (codes160, 2), 1),
        ("ratecv 1 s stereo 8k->16k", "ratecv", (stereo, 2, 2, 8000, 16000, None), 1),
        ("ratecv 1 s stereo 48k->8k", "ratecv", (big[:4 * 48000], 2, 2, 48000, 8000, None), 1),
    ]
    for name, function, args, needed in cases:
        compare(name, function, args, needed)

    # The CPUs this process may run on: under taskset, the threads' row needs several.
    threads = min(len(os.sched_getaffinity(0)), 8)
    if threads < 2:
        print("\nnumpy calls on threads: not measured on one CPU (taskset -c 8-14 for that row)")
        threads = 0
    else:
        print("\nnumpy calls on %d threads against one (1 Mi samples a thread, out= given)" % threads)
    # Shorter calls measure the GIL hand-over, not the codec: at 64 Ki samples a call
    # takes about 10 us, near the cost of waking a thread that waits for the GIL.
    block = np.frombuffer(big, np.int16)
    codes = g711.encode_alaw(block)
    for name, function, source, out_type in (("encode_alaw", g711.encode_alaw, block, np.uint8),
                                             ("decode_alaw", g711.decode_alaw, codes, np.int16))[:threads and 2]:
        blocks = [source.copy() for _ in range(threads)]
        outs = [np.empty(source.size, out_type) for _ in range(threads)]
        rounds = 30 if options.quick else 100
        one = max(threaded_rate(function, blocks[:1], outs[:1], rounds) for _ in range(5))
        many = max(threaded_rate(function, blocks, outs, rounds) for _ in range(5))
        print("%-12s 1 thread %7.0f M samples/s, %d threads %7.0f M samples/s: %.1fx (needed %.1fx)"
              % (name, one / 1e6, threads, many / 1e6, many / one, threads / 2))
        if many / one < threads / 2:
            failed.append(name + " threads")
    print("\nbelow the needed ratio: %s" % (", ".join(failed) if failed else "none"))


if __name__ == "__main__":
    main()
