"""Run by install_root.sh with the root's own python3, as a user's program would: the
installed g711 module encodes, resamples and fills a numpy array. Prints one line each;
test_install_root.py compares them with stored answers (audioop's, where it has one)."""
import struct
import sys

import numpy

import g711

print("python: %d.%d" % sys.version_info[:2])
print("encode: " + g711.lin2alaw(struct.pack("<4h", 0, -8, 32767, -32768), 2).hex())
fragment = struct.pack("<8h", 0, 1000, -1000, 32767, -32768, 500, -8, 12345)
converted, state = g711.ratecv(fragment, 2, 1, 8000, 11025, None)
print("ratecv: %s %r" % (converted.hex(), state))
codes = g711.encode_alaw(numpy.array([[0, -8], [32767, -32768]], dtype=numpy.int16))
print("numpy: %s %s %s %s" % (type(codes).__name__, codes.dtype, codes.shape, codes.tobytes().hex()))
