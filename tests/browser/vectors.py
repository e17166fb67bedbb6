#!/usr/bin/env python3
"""Writes the C library's outputs for every input into a folder, for the browser test to
compare the JavaScript package with: usage vectors.py LIBRARY DIR.

DIR/manifest.json lists each case: the function, its options, the input file and the
expected output file (raw little-endian int16 or bytes)."""
import ctypes
import json
import os
import struct
import sys

FRAME = 80
DELAY = 30
RULES = ["library", "g191", "audioop", "alawmulaw"]


def voiced(period, frames):
    """The concealer's fixture: one period of smoothed pseudo-random integers, repeated."""
    state = (711 * period) & 0xFFFFFFFF
    shape = []
    for _ in range(period):
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        shape.append((state >> 20) - 2048)
    for _ in range(3):
        # C's division truncates toward zero.
        shape = [int(sum(shape[(i + k) % period] for k in range(-2, 3)) / 5) for i in range(period)]
    peak = max([1] + [abs(v) for v in shape])
    return [int(shape[n % period] * 12000 / peak) for n in range(frames * FRAME)]


# Losses of 1, 2, 3 and 8 frames, and one at the very start.
LOST = [1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,
        1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]

# The stream calls on packets that are not frames: (received?, samples).
STREAM = [(True, 50), (True, 130), (False, 35), (True, 97), (False, 200), (True, 333),
          (False, 1), (True, 0), (True, 400), (False, 160), (True, 1000), (True, 254)]


def main():
    lib_path, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    lib = ctypes.CDLL(lib_path)
    i16p = ctypes.POINTER(ctypes.c_int16)
    u8p = ctypes.POINTER(ctypes.c_uint8)
    size = ctypes.c_size_t
    for name in ("G711ALawEncode", "G711MuLawEncode"):
        getattr(lib, name).argtypes = [i16p, size, u8p, ctypes.c_int]
    for name in ("G711ALawDecode", "G711MuLawDecode"):
        getattr(lib, name).argtypes = [u8p, size, i16p]
    for name in ("G711ALawToMuLaw", "G711MuLawToALaw"):
        getattr(lib, name).argtypes = [u8p, size, u8p]
    lib.G711PlcCreate.restype = ctypes.c_void_p
    lib.G711PlcDestroy.argtypes = [ctypes.c_void_p]
    lib.G711PlcGoodFrame.argtypes = [ctypes.c_void_p, i16p, i16p]
    lib.G711PlcLostFrame.argtypes = [ctypes.c_void_p, i16p]
    lib.G711PlcReceive.argtypes = [ctypes.c_void_p, i16p, size, i16p]
    lib.G711PlcConceal.argtypes = [ctypes.c_void_p, size, i16p]
    lib.G711PlcFlush.argtypes = [ctypes.c_void_p, i16p]

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        return name

    cases = []
    samples = (ctypes.c_int16 * 65536)(*range(-32768, 32768))
    codes_in = (ctypes.c_uint8 * 256)(*range(256))
    write("samples.s16", bytes(samples))
    write("codes.u8", bytes(codes_in))
    for law, encode in (("ALaw", lib.G711ALawEncode), ("MuLaw", lib.G711MuLawEncode)):
        for number, rules in enumerate(RULES):
            codes = (ctypes.c_uint8 * 65536)()
            if encode(samples, 65536, codes, number) != 0:
                # A library older than this rules value: nothing to compare.
                continue
            cases.append({"fn": "encode" + law, "rules": rules, "input": "samples.s16",
                          "expected": write(f"encode{law}-{rules}.u8", bytes(codes))})
    for law, decode in (("ALaw", lib.G711ALawDecode), ("MuLaw", lib.G711MuLawDecode)):
        decoded = (ctypes.c_int16 * 256)()
        assert decode(codes_in, 256, decoded) == 0
        cases.append({"fn": "decode" + law, "input": "codes.u8",
                      "expected": write(f"decode{law}.s16", bytes(decoded))})
    for name, fn in (("aLawToMuLaw", lib.G711ALawToMuLaw), ("muLawToALaw", lib.G711MuLawToALaw)):
        converted = (ctypes.c_uint8 * 256)()
        assert fn(codes_in, 256, converted) == 0
        cases.append({"fn": name, "input": "codes.u8", "expected": write(f"{name}.u8", bytes(converted))})

    signal = voiced(73, len(LOST))
    sig = (ctypes.c_int16 * len(signal))(*signal)
    write("voiced.s16", bytes(sig))
    plc = lib.G711PlcCreate()
    frames = (ctypes.c_int16 * len(signal))()
    for f, lost in enumerate(LOST):
        dst = ctypes.cast(ctypes.byref(frames, 2 * f * FRAME), i16p)
        src = ctypes.cast(ctypes.byref(sig, 2 * f * FRAME), i16p)
        assert (lib.G711PlcLostFrame(plc, dst) if lost else lib.G711PlcGoodFrame(plc, src, dst)) == 0
    lib.G711PlcDestroy(plc)
    cases.append({"fn": "concealFrames", "input": "voiced.s16", "lost": LOST,
                  "expected": write("concealFrames.s16", bytes(frames))})

    plc = lib.G711PlcCreate()
    total = sum(n for _, n in STREAM)
    stream_in = (ctypes.c_int16 * total)(*[signal[n % len(signal)] for n in range(total)])
    stream_out = (ctypes.c_int16 * (total + DELAY))()
    at = 0
    for received, n in STREAM:
        dst = ctypes.cast(ctypes.byref(stream_out, 2 * at), i16p)
        src = ctypes.cast(ctypes.byref(stream_in, 2 * at), i16p)
        assert (lib.G711PlcReceive(plc, src, n, dst) if received else lib.G711PlcConceal(plc, n, dst)) == 0
        at += n
    assert lib.G711PlcFlush(plc, ctypes.cast(ctypes.byref(stream_out, 2 * at), i16p)) == 0
    lib.G711PlcDestroy(plc)
    write("stream.s16", bytes(stream_in))
    cases.append({"fn": "concealStream", "input": "stream.s16", "packets": STREAM,
                  "expected": write("concealStream.s16", bytes(stream_out))})

    # The frame calls' output as the C test's FNV-1a digest, so that a fixture out of step
    # with that test shows here.
    digest = 2166136261
    for byte in bytes(frames):
        digest = ((digest ^ byte) * 16777619) & 0xFFFFFFFF
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump({"cases": cases, "concealDigest": digest}, f, indent=1)
    print(f"{len(cases)} cases written to {out}; concealer digest {digest}")


if __name__ == "__main__":
    main()
