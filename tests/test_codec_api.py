"""The codec's public calls through ctypes, the way a Python binding reaches them, against
Python's own audioop (3.12 and before; its stored answers where it is gone) on all 65536
inputs and all 256 codes."""
import array
import ctypes
import errno
import unittest

import audioop_answers as audioop
from g711_testlib import LIBRARY

RULES_LIBRARY, RULES_G191, RULES_AUDIOOP, RULES_ALAWMULAW = 0, 1, 2, 3
ALL_SAMPLES = array.array("h", range(-32768, 32768))
ALL_CODES = bytes(range(256))

# audioop's codes for every sample and values for every code, by the call that should
# match them.
THEIRS = {
    "G711ALawEncode": audioop.table("lin2alaw", ALL_SAMPLES.tobytes(), 2),
    "G711MuLawEncode": audioop.table("lin2ulaw", ALL_SAMPLES.tobytes(), 2),
    "G711ALawDecode": audioop.table("alaw2lin", ALL_CODES, 2),
    "G711MuLawDecode": audioop.table("ulaw2lin", ALL_CODES, 2),
}


def sanitized():
    """A library built with AddressSanitizer needs its runtime loaded first, which this
    interpreter did not do; its codec is tested by the C++ tests of that build."""
    with open(LIBRARY, "rb") as f:
        return b"__asan_init" in f.read()


def load():
    lib = ctypes.CDLL(LIBRARY, use_errno=True)
    encode = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_int]
    other = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]
    for name, args in (("G711ALawEncode", encode), ("G711MuLawEncode", encode), ("G711ALawDecode", other),
                       ("G711MuLawDecode", other), ("G711ALawToMuLaw", other), ("G711MuLawToALaw", other)):
        f = getattr(lib, name)
        f.argtypes, f.restype = args, ctypes.c_int
    return lib


def native_samples(fragment):
    """audioop's 16-bit fragments are native-endian, as the library's samples are."""
    return array.array("h", fragment)


@unittest.skipUnless(LIBRARY, "G711_LIBRARY is not set")
class CodecApi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if sanitized():
            raise unittest.SkipTest("the library is built with AddressSanitizer")
        cls.lib = load()

    def encode(self, name, samples, rules):
        out = ctypes.create_string_buffer(len(samples))
        self.assertEqual(getattr(self.lib, name)(samples.buffer_info()[0], len(samples), out, rules), 0)
        return out.raw

    def decode(self, name, codes):
        out = array.array("h", bytes(2 * len(codes)))
        self.assertEqual(getattr(self.lib, name)(codes, len(codes), out.buffer_info()[0]), 0)
        return out

    def test_audioop_rules_give_audioops_codes_for_all_inputs(self):
        for name in ("G711ALawEncode", "G711MuLawEncode"):
            expected = THEIRS[name]
            ours = self.encode(name, ALL_SAMPLES, RULES_AUDIOOP)
            wrong = [ALL_SAMPLES[i] for i in range(len(ours)) if ours[i] != expected[i]]
            self.assertEqual(wrong, [], name)

    def test_each_rules_value_leaves_audioop_on_the_measured_number_of_inputs(self):
        expected = {("G711ALawEncode", RULES_LIBRARY): 889, ("G711ALawEncode", RULES_G191): 0,
                    ("G711MuLawEncode", RULES_LIBRARY): 381, ("G711MuLawEncode", RULES_G191): 508,
                    ("G711ALawEncode", RULES_ALAWMULAW): 127, ("G711MuLawEncode", RULES_ALAWMULAW): 381}
        for (name, rules), count in expected.items():
            ours = self.encode(name, ALL_SAMPLES, rules)
            self.assertEqual(sum(a != b for a, b in zip(ours, THEIRS[name])), count, (name, rules))

    def test_decoders_give_audioops_values_for_all_codes(self):
        for name in ("G711ALawDecode", "G711MuLawDecode"):
            self.assertEqual(self.decode(name, ALL_CODES), native_samples(THEIRS[name]), name)

    def test_refusals_set_einval(self):
        lib = self.lib
        buf = ctypes.create_string_buffer(8)
        calls = [("unknown rules", lambda: lib.G711ALawEncode(None, 0, None, 4)),
                 ("negative rules", lambda: lib.G711MuLawEncode(buf, 1, buf, -1)),
                 ("no output", lambda: lib.G711ALawDecode(buf, 1, None)),
                 ("no input", lambda: lib.G711MuLawToALaw(None, 4, buf))]
        for what, call in calls:
            ctypes.set_errno(0)
            self.assertEqual(call(), -1, what)
            self.assertEqual(ctypes.get_errno(), errno.EINVAL, what)
        self.assertEqual(lib.G711ALawToMuLaw(None, 0, None), 0)


if __name__ == "__main__":
    unittest.main()
