"""int16 buffers at odd addresses, in and out of the array calls: the results equal those of
aligned buffers. Also run against a build of the module under UBSan's alignment checks,
where a misaligned int16 reaching the codec ends the process."""
import unittest

import numpy as np

import g711


def at_odd_address(dtype, count, fill=b""):
    # A view one byte into a bytearray: numpy allows it, and its data pointer is odd.
    raw = bytearray(fill.ljust(count * np.dtype(dtype).itemsize + 1, b"\0"))
    view = np.frombuffer(raw, dtype, count=count, offset=1)
    assert view.ctypes.data % 2 == 1
    return raw, view


class AlignmentTest(unittest.TestCase):
    # More samples than one piece of the copy, and not a multiple of it.
    COUNT = 5001

    def test_encode_reads_samples_at_an_odd_address(self):
        samples = np.random.default_rng(2).integers(-32768, 32768, self.COUNT, dtype=np.int16)
        _, odd = at_odd_address(np.int16, self.COUNT, b"\0" + samples.tobytes())
        for name, encode in [("encode_alaw", g711.encode_alaw), ("encode_ulaw", g711.encode_ulaw)]:
            for rules in ["library", "g191", "audioop", "alawmulaw"]:
                with self.subTest(name, rules=rules):
                    np.testing.assert_array_equal(encode(odd, rules=rules), encode(samples, rules=rules))
        np.testing.assert_array_equal(g711.encode_ulaw(np.frombuffer(bytes(1603), np.int16, count=801, offset=1)),
                                      g711.encode_ulaw(np.zeros(801, np.int16)))

    def test_decode_writes_samples_at_an_odd_address(self):
        codes = bytes(range(256)) * 19 + bytes(range(137))
        for name, decode in [("decode_alaw", g711.decode_alaw), ("decode_ulaw", g711.decode_ulaw)]:
            with self.subTest(name):
                raw, odd = at_odd_address(np.int16, len(codes))
                odd.flags.writeable = True
                self.assertIs(decode(codes, out=odd), odd)
                np.testing.assert_array_equal(odd, decode(codes))
                self.assertEqual(raw[0], 0)  # nothing written before the view


if __name__ == "__main__":
    unittest.main()
