"""The drop-in functions against Python 3.11's audioop, the oracle: the same bytes, state
and exceptions (type and message). audioop's answers come from audioop itself where this
Python has it, else from those it gave Python 3.11 (tests/audioop_answers.py)."""
import array
import os
import random
import sys
import unittest

import g711

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tests"))
import audioop_answers as audioop  # noqa: E402

ALL_16BIT = array.array("h", range(-32768, 32768)).tobytes()
WIDTHS = (1, 2, 3, 4)
ENCODERS = ("lin2alaw", "lin2ulaw")
DECODERS = ("alaw2lin", "ulaw2lin")


def outcome(function, *args, **kwargs):
    """g711's outcome, in the terms of audioop_answers.outcome."""
    try:
        return ("value", function(*args, **kwargs))
    except Exception as e:  # the comparison is the point: any type, with its message
        return ("error" if isinstance(e, g711.error) else type(e).__name__, str(e).replace("g711._g711.", ""))


def their_outcome(name, *args, **kwargs):
    kind, result = audioop.outcome(name, *args, **kwargs)
    if kind != "value":
        result = result.replace("audioop.", "")
    return kind, result


class CodecTest(unittest.TestCase):
    def test_every_16bit_sample(self):
        for name in ENCODERS:
            with self.subTest(name):
                self.assertEqual(getattr(g711, name)(ALL_16BIT, 2), audioop.call(name, ALL_16BIT, 2))

    def test_every_code(self):
        codes = bytes(range(256))
        for name in DECODERS:
            for width in WIDTHS:
                with self.subTest(name, width=width):
                    self.assertEqual(getattr(g711, name)(codes, width), audioop.call(name, codes, width))

    def test_random_fragments_of_every_width(self):
        rng = random.Random(17)
        for width in WIDTHS:
            for size in (0, 1, 7, 160, 4099, 40000):
                fragment = rng.randbytes(size * width)
                for name in ENCODERS + DECODERS:
                    with self.subTest(name, width=width, size=size):
                        self.assertEqual(getattr(g711, name)(fragment, width), audioop.call(name, fragment, width))

    def test_buffer_types_and_result_type(self):
        samples = ALL_16BIT[:4000]
        unaligned = memoryview(b"\0" + samples)[1:]
        for fragment in (bytearray(samples), memoryview(samples), array.array("h", samples), unaligned,
                         memoryview(samples).cast("h")):
            for name in ENCODERS + DECODERS:
                with self.subTest(name, type=type(fragment).__name__):
                    got = getattr(g711, name)(fragment, 2)
                    self.assertIs(type(got), bytes)
                    self.assertEqual(got, audioop.call(name, bytes(samples), 2))

    def test_rules_keyword(self):
        # The three arithmetics differ only on negative samples; audioop is the default.
        for name in ENCODERS:
            f = getattr(g711, name)
            self.assertEqual(f(ALL_16BIT, 2, rules="audioop"), f(ALL_16BIT, 2))
            library, g191 = f(ALL_16BIT, 2, rules="library"), f(ALL_16BIT, 2, rules="g191")
            self.assertNotEqual(library, g191)
            self.assertEqual(library[len(library) // 2:], g191[len(g191) // 2:])
            # Wider samples reach the codec by their top 16 bits, whatever the rules.
            pairs = [ALL_16BIT[i:i + 2] for i in range(0, len(ALL_16BIT), 2)]
            wide = {3: b"".join(b"\x7f" + p for p in pairs), 4: b"".join(b"\xff\x7f" + p for p in pairs)}
            for rules in ("library", "g191", "audioop", "alawmulaw"):
                for width, fragment in wide.items():
                    with self.subTest(name, width=width, rules=rules):
                        self.assertEqual(f(fragment, width, rules=rules), f(ALL_16BIT, 2, rules=rules))
        for bad, error in ((b"g191", TypeError), ("G191", ValueError), (None, TypeError)):
            with self.subTest(rules=bad):
                with self.assertRaises(error):
                    g711.lin2alaw(b"", 2, rules=bad)
        with self.assertRaisesRegex(TypeError, "unexpected keyword argument 'width'"):
            g711.lin2alaw(b"", width=2)


class RatecvTest(unittest.TestCase):
    def assertSameRatecv(self, *args):
        self.assertEqual(g711.ratecv(*args), audioop.call("ratecv", *args))

    def test_random_rates_and_fragments(self):
        rng = random.Random(2024)
        rates = [8000, 11025, 16000, 22050, 44100, 48000, 96000]
        for _ in range(300):
            width = rng.choice(WIDTHS)
            channels = rng.choice((1, 2, 3))
            inrate = rng.choice(rates + [rng.randint(1, 50000)])
            outrate = rng.choice(rates + [rng.randint(1, 50000)])
            frames = rng.randint(0, 600)
            fragment = rng.randbytes(frames * width * channels)
            weights = rng.choice(((), (1,), (1, 0), (3, 1), (rng.randint(1, 9), rng.randint(0, 9))))
            with self.subTest(width=width, channels=channels, inrate=inrate, outrate=outrate, weights=weights):
                self.assertSameRatecv(fragment, width, channels, inrate, outrate, None, *weights)
                # A state from another conversion, as a caller may pass one.
                state = (rng.randint(-outrate, 0), tuple((rng.randint(-2**31, 2**31 - 1), rng.randint(-2**31, 2**31 - 1))
                                                          for _ in range(channels)))
                self.assertSameRatecv(fragment, width, channels, inrate, outrate, state, *weights)

    def test_chunks_of_every_size_carry_the_state(self):
        rng = random.Random(5)
        for width, channels, inrate, outrate in ((2, 1, 8000, 44100), (2, 2, 48000, 8000), (3, 2, 11025, 16000)):
            signal = rng.randbytes(240 * width * channels)
            whole, whole_state = g711.ratecv(signal, width, channels, inrate, outrate, None)
            for size in range(1, 241):
                with self.subTest(width=width, channels=channels, frames=size):
                    self.assertEqual(in_chunks(g711.ratecv, signal, width, channels, inrate, outrate, size),
                                     (whole, whole_state))
            # audioop's output and state for every chunk size, one after another.
            with self.subTest(width=width, channels=channels):
                theirs = audioop.answer("ratecv in chunks", (signal, width, channels, inrate, outrate), {},
                                        lambda a: every_chunk_size(a.ratecv, signal, width, channels, inrate, outrate))
                self.assertEqual(every_chunk_size(g711.ratecv, signal, width, channels, inrate, outrate), theirs)


def in_chunks(ratecv, signal, width, channels, inrate, outrate, size):
    """ratecv over signal in chunks of size frames, the state carried: (output, last state)."""
    out, state = [], None
    step = size * width * channels
    for start in range(0, len(signal), step):
        part, state = ratecv(signal[start:start + step], width, channels, inrate, outrate, state)
        out.append(part)
    return b"".join(out), state


def every_chunk_size(ratecv, signal, width, channels, inrate, outrate):
    results = [in_chunks(ratecv, signal, width, channels, inrate, outrate, size) for size in range(1, 241)]
    return b"".join(out + repr(state).encode() for out, state in results)


class ErrorTableTest(unittest.TestCase):
    """Every call here fails in audioop; g711 fails the same way."""

    def test_errors_match(self):
        strided = memoryview(bytes(8))[::2]
        big = 2**31
        cases = []
        for name in ENCODERS + DECODERS:
            cases += [
                (name, (b"\0\0", 0)), (name, (b"\0\0", 5)), (name, (b"\0\0", -1)),
                (name, ("text", 2)), (name, (None, 2)), (name, (12, 2)), (name, (strided, 1)),
                (name, (b"\0\0", 2.0)), (name, (b"\0\0", "2")), (name, (b"\0\0", big)), (name, (b"\0\0", -big - 1)),
                (name, (b"\0\0",)), (name, (b"\0\0", 2, 3)), (name, ()),
            ]
        for name in ENCODERS:
            cases += [(name, (b"\0\0\0", 2)), (name, (b"\0" * 5, 4)), (name, (b"\0" * 4, 3))]
        cases += [
            ("ratecv", (b"\0\0", 0, 1, 8000, 8000, None)),
            ("ratecv", (b"\0\0", 2, 0, 8000, 8000, None)),
            ("ratecv", (b"\0\0", 2, -1, 8000, 8000, None)),
            ("ratecv", (b"\0\0", 4, 2**30, 8000, 8000, None)),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000, None, 0)),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000, None, 1, -1)),
            ("ratecv", (b"\0\0\0", 2, 1, 8000, 8000, None)),
            ("ratecv", (b"\0\0", 2, 2, 8000, 8000, None)),
            ("ratecv", (b"\0\0", 2, 1, 0, 8000, None)),
            ("ratecv", (b"\0\0", 2, 1, 8000, -8000, None)),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000, "state")),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000, [0, ((0, 0),)])),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000, (0,))),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000, (0, ((0, 0),), 1))),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000, ("0", ((0, 0),)))),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000, (0.5, ((0, 0),)))),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000, (big, ((0, 0),)))),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000, (0, [(0, 0)]))),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000, (0, ()))),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000, (0, ((0, 0), (0, 0))))),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000, (0, ((0,),)))),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000, (0, ((0, 0, 0),)))),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000, (0, ((0, "0"),)))),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000, (0, ((0, big),)))),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000, (0, ([0, 0],)))),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000, (0, ((0.5, 0),)))),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000, (0, (0,)))),
            ("ratecv", (b"\0\0", 2, 1, big, 8000, None)),
            ("ratecv", (b"\0\0", 2, 1, 8000.0, 8000, None)),
            ("ratecv", ("text", 2, 1, 8000, 8000, None)),
            ("ratecv", (strided, 1, 1, 8000, 8000, None)),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000)),
            ("ratecv", (b"\0\0", 2, 1, 8000, 8000, None, 1, 0, 0)),
            # Several faults at once: the first audioop checks wins.
            ("ratecv", (b"\0", 0, 0, 0, 0, "state", 0, -1)),
            ("ratecv", (b"\0", 2, 0, 0, 0, "state", 0, -1)),
            ("ratecv", (b"\0", 2, 1, 0, 0, "state", 0, -1)),
            ("ratecv", (b"\0", 2, 1, 0, 0, "state")),
            ("ratecv", (b"\0\0", 2, 1, 0, 0, "state")),
            ("lin2alaw", (b"\0", 5)),
        ]
        if sys.maxsize < 2**40:
            cases.append(("alaw2lin", (bytes(2**29), 4)))
        for name, args in cases:
            with self.subTest(name, args=args):
                expected = their_outcome(name, *args)
                self.assertNotEqual(expected[0], "value")
                self.assertEqual(outcome(getattr(g711, name), *args), expected)

    def test_no_keywords_where_audioop_takes_none(self):
        for name, args, keywords in (("ratecv", (b"", 2, 1, 8000, 8000, None), {"weightA": 1}),
                                     ("alaw2lin", (b"",), {"width": 2}), ("ulaw2lin", (b"", 2), {"x": 1})):
            with self.subTest(name):
                self.assertEqual(outcome(getattr(g711, name), *args, **keywords),
                                 their_outcome(name, *args, **keywords))

    def test_error_is_a_value_error(self):
        self.assertTrue(issubclass(g711.error, ValueError))
        with self.assertRaises(g711.error):
            g711.lin2alaw(b"\0", 2)


if __name__ == "__main__":
    unittest.main()
