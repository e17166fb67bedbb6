"""A typed user of g711 for the type checkers: every line marked "# error" must be
reported, and no other line."""
import array
import mmap
import pathlib
from typing import Tuple

import numpy as np
import numpy.typing as npt

import g711
import g711.audioop as audioop

samples = np.zeros(160, np.int16)
codes = np.empty(160, np.uint8)
buffers = [b"\0\0", bytearray(2), memoryview(b"\0\0"), array.array("h", [0])]

encoded: bytes = g711.lin2alaw(b"\0\0", 2)
encoded = g711.lin2ulaw(bytearray(2), 2, rules="g191")
encoded = g711.lin2alaw(memoryview(b"\0\0"), 2)
encoded = g711.lin2alaw(array.array("h", [0, 1]), 2)
encoded = g711.lin2alaw(samples, 2)
with mmap.mmap(-1, 4) as mapped:
    encoded = g711.lin2ulaw(mapped, 2)
linear: bytes = g711.alaw2lin(encoded, 2)
linear = g711.ulaw2lin(codes, 2)
converted, state = g711.ratecv(linear, 2, 1, 8000, 16000, None)
converted, state = g711.ratecv(converted, 2, 1, 8000, 16000, state, 1, 0)
moved: Tuple[int, Tuple[Tuple[int, int], ...]] = state
transcoded: bytes = g711.alaw2ulaw(g711.ulaw2alaw(bytes(3)))
into: npt.NDArray[np.uint8] = g711.encode_alaw(samples, out=codes)
into = g711.encode_ulaw(samples, codes, rules="audioop")
back: npt.NDArray[np.int16] = g711.decode_alaw(codes, out=np.empty(160, np.int16))
raw: bytearray = g711.decode_ulaw(b"\x00\x01", bytearray(4))
anything = g711.encode_alaw(array.array("h", [0]))
anything = g711.decode_ulaw(codes, None)
g711.encode_file("in.pcm", pathlib.Path("out.alaw"))
g711.decode_file(b"in.alaw", "out.wav")
try:
    g711.alaw2lin(b"", 5)
except g711.error as caught:
    message: str = str(caught)
mono: bytes = audioop.tomono(audioop.tostereo(b"\0\0", 2, 0.5, 1), 2, 1.0, 1.0)
peak: int = audioop.max(bytearray(2), 2) + audioop.rms(memoryview(b"\0\0"), 2) + audioop.cross(samples, 2)
offset, factor = audioop.findfit(b"\0\0", b"")
ratio: float = factor + audioop.findfactor(b"", b"")
adpcm, adpcm_state = audioop.lin2adpcm(b"\0\0", 2, None)
linear, adpcm_state = audioop.adpcm2lin(adpcm, 2, adpcm_state)
low, high = audioop.minmax(audioop.mul(audioop.bias(b"\0", 1, -1), 1, 2.0), 1)
same: type[g711.error] = audioop.error

g711.lin2alaw("text", 2)  # error
g711.lin2alaw(b"\0\0", "2")  # error
g711.lin2alaw(None, 2)  # error
g711.lin2alaw(b"\0\0", 2, rules="fast")  # error
g711.alaw2lin(12, 1)  # error
g711.ulaw2alaw("text")  # error
g711.ratecv(b"", 2, 1, 8000, 16000, "state")  # error
g711.encode_alaw("text")  # error
g711.encode_alaw(samples, out="text")  # error
g711.decode_alaw(None)  # error
g711.decode_alaw(codes, 5)  # error
g711.encode_file(None, "out.alaw")  # error
g711.decode_file("in.alaw", 3)  # error
wrong: str = g711.ulaw2lin(b"", 2)  # error
audioop.add(b"", "text", 2)  # error
audioop.mul(b"", 2, "2")  # error
audioop.lin2adpcm(b"", 2, (0, 0, 0))  # error
audioop.getsample(b"", 2)  # error
