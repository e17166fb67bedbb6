"""Helpers for the g711 convert tests: fixtures written byte by byte, and measurements
of what comes out."""
import math
import struct
import subprocess
import wave

from g711_testlib import pcm_bytes


def sox(*args):
    subprocess.run(["sox", "-q", "-D", *map(str, args)], check=True, capture_output=True)


def wav_bytes(samples_by_frame, rate, channels, kind):
    """A WAV file: kind "s16", "s24" (integers at that width) or "f32" (floats)."""
    if kind == "f32":
        tag, width, data = 3, 4, struct.pack("<%df" % len(samples_by_frame), *samples_by_frame)
    elif kind == "s24":
        tag, width = 1, 3
        data = b"".join(struct.pack("<i", v)[:3] for v in samples_by_frame)
    else:
        tag, width, data = 1, 2, pcm_bytes(samples_by_frame)
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * channels * width, channels * width, 8 * width)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    if len(data) % 2:
        body += b"\0"
    return b"RIFF" + struct.pack("<I", len(body)) + body


def pcm_wav_samples(path):
    with wave.open(path) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, 8000)
        return s16_samples(w.readframes(w.getnframes()))


def s16_samples(data):
    return list(struct.unpack("<%dh" % (len(data) // 2), data))


def rms_dbfs(samples):
    return 10 * math.log10(sum(s * s for s in samples) / len(samples) / 32768.0 ** 2)


def frequency(samples, rate=8000):
    """From the first to the last rising zero crossing, interpolated between samples."""
    crossings = [i + s0 / (s0 - s1) for i, (s0, s1) in enumerate(zip(samples, samples[1:])) if s0 < 0 <= s1]
    return (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])


def riff_chunks(data):
    """(id, declared size, payload) of each chunk after RIFF/WAVE."""
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    chunks, pos = [], 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        chunks.append((cid, size, data[pos + 8:pos + 8 + size]))
        pos += 8 + size + (size & 1)
    return chunks
