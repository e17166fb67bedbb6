#!/usr/bin/env python3
"""Writes the built-in sample: a few seconds of a speech-like signal (a voiced source
with a wandering pitch, shaped into syllables) as raw signed 16-bit little-endian PCM at
8000 Hz, the encoder's input format."""
import math
import struct
import sys

RATE = 8000


def sample(seconds=3.0):
    out = []
    phase = 0.0
    for i in range(int(seconds * RATE)):
        t = i / RATE
        pitch = 140 + 30 * math.sin(2 * math.pi * 0.7 * t)  # a speaking voice's pitch glide
        phase += 2 * math.pi * pitch / RATE
        syllable = max(0.0, math.sin(math.pi * 4 * t)) ** 0.6  # two syllables a second: one per half period
        # Harmonics weighted by two formant-like bumps (around 700 Hz and 1200 Hz).
        v = 0.0
        for h in range(1, 20):
            f = h * pitch
            weight = math.exp(-((f - 700) / 250) ** 2) + 0.6 * math.exp(-((f - 1200) / 300) ** 2) + 0.3 / h
            v += weight * math.sin(h * phase)
        out.append(max(-32768, min(32767, int(7000 * syllable * v))))
    return out


if __name__ == "__main__":
    data = sample()
    with open(sys.argv[1], "wb") as f:
        f.write(struct.pack("<%dh" % len(data), *data))
