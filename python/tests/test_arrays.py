"""encode_*/decode_* on buffers: numpy arrays without copies, out=, refusals, threads, and
the module without numpy."""
import array
import os
import subprocess
import sys
import threading
import unittest

import numpy as np

import g711

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tests"))
import audioop_answers as audioop  # noqa: E402  audioop's answers, live or stored

ALL_16BIT = np.arange(-32768, 32768, dtype=np.int16)
ALL_CODES = np.arange(256, dtype=np.uint8)
LAWS = (("alaw", g711.encode_alaw, g711.decode_alaw, "lin2alaw", "alaw2lin"),
        ("ulaw", g711.encode_ulaw, g711.decode_ulaw, "lin2ulaw", "ulaw2lin"))


class ArrayTest(unittest.TestCase):
    def test_values_match_the_drop_ins(self):
        for law, encode, decode, lin2law, law2lin in LAWS:
            for rules in ("library", "g191", "audioop", "alawmulaw"):
                with self.subTest(law, rules=rules):
                    codes = encode(ALL_16BIT, rules=rules)
                    self.assertEqual(codes.dtype, np.uint8)
                    self.assertEqual(codes.tobytes(), getattr(g711, lin2law)(ALL_16BIT.tobytes(), 2, rules=rules))
            with self.subTest(law, rules="default"):
                self.assertEqual(encode(ALL_16BIT).tobytes(), encode(ALL_16BIT, rules="library").tobytes())
                self.assertEqual(encode(ALL_16BIT, None, rules="audioop").tobytes(),
                                 audioop.call(lin2law, ALL_16BIT.tobytes(), 2))
            samples = decode(ALL_CODES)
            self.assertEqual(samples.dtype, np.int16)
            self.assertEqual(samples.tobytes(), audioop.call(law2lin, ALL_CODES.tobytes(), 2))

    def test_shape_and_buffer_kinds(self):
        block = ALL_16BIT[:4000].reshape(40, 100)
        for law, encode, decode, _, _ in LAWS:
            codes = encode(block)
            self.assertEqual(codes.shape, (40, 100))
            self.assertEqual(decode(codes).shape, (40, 100))
            self.assertEqual(encode(np.int16(5)).shape, ())  # 0-d stays 0-d
            self.assertEqual(decode(np.uint8(5)).shape, ())
            # Other exporters of the right item type serve too.
            self.assertEqual(encode(array.array("h", block.tobytes())).tobytes(), codes.tobytes())
            self.assertEqual(encode(memoryview(block)).tobytes(), codes.tobytes())
            self.assertEqual(encode(block.astype("<i2")).tobytes(), codes.tobytes())
            self.assertEqual(decode(codes.tobytes()).tobytes(), decode(codes).tobytes())
            self.assertEqual(decode(bytearray(codes.tobytes())).tobytes(), decode(codes).tobytes())

    def test_out_is_written_and_returned(self):
        for law, encode, decode, _, _ in LAWS:
            with self.subTest(law):
                codes = np.zeros(ALL_16BIT.size + 5, dtype=np.uint8)
                self.assertIs(encode(ALL_16BIT, out=codes), codes)
                self.assertEqual(codes[:-5].tobytes(), encode(ALL_16BIT).tobytes())
                self.assertFalse(codes[-5:].any())  # past the input: untouched
                samples = np.zeros(256, dtype=np.int16)
                self.assertIs(decode(ALL_CODES, samples), samples)
                self.assertEqual(samples.tobytes(), decode(ALL_CODES).tobytes())
                # A view into a bigger array: written in place.
                big = np.zeros((2, 256), dtype=np.int16)
                decode(ALL_CODES, out=big[1])
                self.assertEqual(big[1].tobytes(), samples.tobytes())
                self.assertFalse(big[0].any())
                raw = bytearray(256)
                self.assertIs(encode(ALL_16BIT[:256], out=raw), raw)
                self.assertEqual(bytes(raw), encode(ALL_16BIT[:256]).tobytes())

    def test_refusals(self):
        strided = ALL_16BIT[::2]
        codes = ALL_CODES
        overlapping = np.zeros(512, dtype=np.uint8)
        cases = [
            ("encode float", lambda: g711.encode_alaw(ALL_16BIT.astype(np.float32)), TypeError),
            ("encode int32", lambda: g711.encode_ulaw(ALL_16BIT.astype(np.int32)), TypeError),
            ("encode uint16", lambda: g711.encode_alaw(ALL_16BIT.view(np.uint16)), TypeError),
            ("encode big-endian", lambda: g711.encode_alaw(ALL_16BIT.astype(">i2")), TypeError),
            ("encode bytes", lambda: g711.encode_alaw(b"\0\0"), TypeError),
            ("encode not a buffer", lambda: g711.encode_alaw([1, 2]), TypeError),
            ("encode strided", lambda: g711.encode_alaw(strided), ValueError),
            ("encode Fortran order", lambda: g711.encode_alaw(np.asfortranarray(ALL_16BIT[:100].reshape(10, 10))), ValueError),
            ("decode int16", lambda: g711.decode_alaw(ALL_16BIT), TypeError),
            ("decode int8", lambda: g711.decode_ulaw(codes.view(np.int8)), TypeError),
            ("decode strided", lambda: g711.decode_alaw(codes[::2]), ValueError),
            ("out too small", lambda: g711.encode_alaw(ALL_16BIT, out=np.zeros(10, np.uint8)), ValueError),
            ("out wrong dtype", lambda: g711.encode_alaw(ALL_16BIT, out=np.zeros(65536, np.int16)), TypeError),
            ("out read-only", lambda: g711.encode_alaw(ALL_16BIT[:4], out=b"1234"), TypeError),
            ("out strided", lambda: g711.decode_alaw(codes, out=np.zeros(512, np.int16)[::2]), ValueError),
            ("out too small decode", lambda: g711.decode_alaw(codes, np.zeros(255, np.int16)), ValueError),
            ("out overlaps", lambda: g711.decode_alaw(overlapping[:256], out=overlapping.view(np.int16)), ValueError),
            ("unknown rules", lambda: g711.encode_alaw(ALL_16BIT, rules="alaw"), ValueError),
            ("decode takes no rules", lambda: g711.decode_alaw(codes, rules="library"), TypeError),
            ("no input", lambda: g711.encode_alaw(), TypeError),
            ("three positional", lambda: g711.encode_alaw(ALL_16BIT, None, "library"), TypeError),
        ]
        for name, call, error in cases:
            with self.subTest(name):
                with self.assertRaises(error):
                    call()

    def test_threads_convert_side_by_side(self):
        # Each thread converts its own block; every result matches the single-threaded one.
        rng = np.random.default_rng(3)
        blocks = [rng.integers(-32768, 32768, 1 << 18, dtype=np.int16) for _ in range(8)]
        expected = [(g711.encode_alaw(b), g711.decode_ulaw(g711.encode_ulaw(b))) for b in blocks]
        results = [None] * len(blocks)

        def work(i):
            codes = np.empty(blocks[i].size, np.uint8)
            samples = np.empty(blocks[i].size, np.int16)
            for _ in range(20):
                g711.encode_alaw(blocks[i], out=codes)
                g711.decode_ulaw(g711.encode_ulaw(blocks[i]), out=samples)
            results[i] = (codes, samples)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(len(blocks))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for (codes, samples), (want_codes, want_samples) in zip(results, expected):
            np.testing.assert_array_equal(codes, want_codes)
            np.testing.assert_array_equal(samples, want_samples)

    def test_transcoders_are_not_a_decode_and_encode(self):
        # G.711's tables part from a decode and a G.191 encode on 32 A-law and 44 mu-law
        # codes; they take any buffer and give bytes.
        codes = bytes(range(256))
        for transcode, decode, encode, differing in ((g711.alaw2ulaw, "alaw2lin", "lin2ulaw", 32),
                                                     (g711.ulaw2alaw, "ulaw2lin", "lin2alaw", 44)):
            with self.subTest(transcode.__name__):
                direct = transcode(codes)
                self.assertIs(type(direct), bytes)
                via_samples = getattr(g711, encode)(getattr(g711, decode)(codes, 2), 2, rules="g191")
                self.assertEqual(sum(a != b for a, b in zip(direct, via_samples)), differing)
                self.assertEqual(transcode(np.frombuffer(codes, np.uint8)), direct)
                self.assertEqual(transcode(memoryview(codes)[100:]), direct[100:])

    def test_without_numpy(self):
        # numpy made unimportable: the module imports, and returns bytearrays.
        program = (
            "import sys; sys.modules['numpy'] = None\n"
            "import array, g711\n"
            "codes = g711.encode_alaw(array.array('h', [0, 1000, -1000]))\n"
            "samples = g711.decode_alaw(codes)\n"
            "print(type(codes).__name__, codes.hex(), type(samples).__name__, len(samples))\n"
        )
        out = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, check=True).stdout
        want = g711.encode_alaw(np.array([0, 1000, -1000], np.int16)).tobytes().hex()
        self.assertEqual(out.split(), ["bytearray", want, "bytearray", "6"])


if __name__ == "__main__":
    unittest.main()
