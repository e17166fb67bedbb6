"""g711.audioop against Python 3.11's audioop, the oracle: every function's value, state or
exception (type and message) on tables of edge cases, on random fragments of every width
and on a seeded differential run across functions, widths and arguments. Where this Python
has audioop each call is compared with it; elsewhere each table is compared with the
digest of audioop's outcomes stored from 3.11 (tests/audioop_answers.py)."""
import array
import os
import random
import sys
import unittest

import g711
import g711.audioop

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tests"))
import audioop_answers  # noqa: E402

# dir(audioop) on Python 3.11, less the names every module has.
AUDIOOP_NAMES = [
    "add", "adpcm2lin", "alaw2lin", "avg", "avgpp", "bias", "byteswap", "cross", "error", "findfactor",
    "findfit", "findmax", "getsample", "lin2adpcm", "lin2alaw", "lin2lin", "lin2ulaw", "max", "maxpp",
    "minmax", "mul", "ratecv", "reverse", "rms", "tomono", "tostereo", "ulaw2lin",
]
WIDTHS = (1, 2, 3, 4)
BYTEORDER = sys.byteorder
EDGES = {
    1: (-128, -127, -1, 0, 1, 126, 127),
    2: (-32768, -32767, -16384, -1, 0, 1, 16383, 32767),
    3: (-2**23, -2**23 + 1, -1, 0, 1, 2**23 - 1),
    4: (-2**31, -2**31 + 1, -2**16, -1, 0, 1, 2**16, 2**31 - 1),
}
FACTORS = (0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 0.7, -0.7, 1 / 3, 2.0, 1e10, -1e10,
           float("inf"), float("-inf"), float("nan"), 5e-324)
BIG = 2**31


def samples(width, values):
    return b"".join(v.to_bytes(width, BYTEORDER, signed=True) for v in values)


def edge_fragment(width):
    """Every edge value of the width next to every other, in both orders."""
    e = EDGES[width]
    return samples(width, [v for a in e for b in e for v in (a, b)])


def theirs(name, calls):
    """audioop's outcome texts where this Python has audioop (else None), and the digest
    of them that the store holds."""
    digest = audioop_answers.outcomes(name, calls)
    live = audioop_answers.live
    texts = None if live is None else [audioop_answers.describe(audioop_answers.run(live, name, a)) for a in calls]
    return texts, digest


def ours(name, calls):
    return [audioop_answers.describe(audioop_answers.run(g711.audioop, name, a)) for a in calls]


class Compare(unittest.TestCase):
    def assertSameOutcomes(self, name, calls):
        calls = [tuple(c) for c in calls]
        texts, digest = theirs(name, calls)
        got = ours(name, calls)
        if texts is not None:
            for args, want, have in zip(calls, texts, got):
                if want != have:
                    self.fail("%s%s: audioop %s, g711.audioop %s" % (name, shorten(args), want, have))
        self.assertEqual(audioop_answers.sha256("\n".join(got).encode()), digest,
                         "%s: the outcomes differ from the stored audioop ones" % name)


def shorten(args):
    return "(%s)" % ", ".join(("<%d bytes>" % len(a)) if isinstance(a, (bytes, bytearray)) and len(a) > 16
                              else repr(a) for a in args)


class NamespaceTest(unittest.TestCase):
    def test_exactly_audioops_names(self):
        self.assertEqual(sorted(n for n in dir(g711.audioop) if not n.startswith("_")), AUDIOOP_NAMES)
        live = audioop_answers.live
        if live is not None:
            self.assertEqual(sorted(n for n in dir(live) if not n.startswith("_")), AUDIOOP_NAMES)

    def test_one_error_class(self):
        self.assertIs(g711.audioop.error, g711.error)
        self.assertTrue(issubclass(g711.audioop.error, ValueError))

    def test_as_audioop_for_a_client(self):
        # A client that imports audioop gets the module once it stands in sys.modules.
        saved = sys.modules.get("audioop")
        sys.modules["audioop"] = g711.audioop
        try:
            import audioop
            self.assertIs(audioop, g711.audioop)
            self.assertEqual(audioop.tomono(samples(2, [100, -300]), 2, 0.5, 0.5), samples(2, [-100]))
        finally:
            if saved is None:
                del sys.modules["audioop"]
            else:
                sys.modules["audioop"] = saved

    def test_no_keywords(self):
        for name in AUDIOOP_NAMES:
            if name in ("error", "lin2alaw", "lin2ulaw"):
                continue  # lin2alaw and lin2ulaw take g711's rules= besides
            with self.subTest(name):
                with self.assertRaisesRegex(TypeError, "takes no keyword arguments"):
                    getattr(g711.audioop, name)(b"", fragment=b"")


# Argument tuples per function for the tables: the shapes each takes, with w for width.
ONE = ("avg", "avgpp", "byteswap", "cross", "max", "maxpp", "minmax", "reverse", "rms")


def table_calls(name):
    """Edge cases for name: every width on edge values, empty and short fragments, odd
    lengths, wrong widths and argument types, overflowing arguments, buffer kinds."""
    calls = []
    strided = memoryview(bytes(8))[::2]
    for w in WIDTHS:
        edge = edge_fragment(w)
        for fragment in (b"", edge[:w], edge[:2 * w], edge, edge + edge[:w], edge[:-1] if w > 1 else edge + b"\0"):
            calls += calls_for(name, fragment, w)
    for w in (0, 5, -1, BIG, -BIG - 1):
        calls += calls_for(name, b"\0" * 8, w)
    w2 = edge_fragment(2)
    for fragment in (bytearray(w2), memoryview(w2), array.array("h", w2), memoryview(b"\0" + w2)[1:],
                     memoryview(w2).cast("h"), "text", None, 12, strided):
        calls += calls_for(name, fragment, 2)[:2]
    calls += [(), (b"",), tuple([b"\0\0"] * 6)]
    return calls


def calls_for(name, fragment, w):
    """name's argument tuples for a fragment at width w."""
    if name in ONE:
        return [(fragment, w)]
    if name == "getsample":
        n = len(fragment) // w if isinstance(fragment, (bytes, bytearray)) and w in WIDTHS else 4
        return [(fragment, w, i) for i in (0, n - 1, n, -1, 2**63, 1.0)]
    if name == "mul":
        return [(fragment, w, f) for f in FACTORS] + [(fragment, w, "2"), (fragment, w, 2), (fragment, w, 2**1100)]
    if name in ("tomono", "tostereo"):
        pairs = [(1.0, 1.0), (0.5, 0.5), (1.0, 0.0), (-1.0, 1.0), (0.7, -0.3), (2.0, 2.0), (float("nan"), 0.0),
                 (float("inf"), 1.0), (1e10, -1e10), (1e305, -1e305), (-1e305, 1e305), (1e300, 1e300),
                 ("1", 1.0), (1.0, None)]
        return [(fragment, w, a, b) for a, b in pairs]
    if name == "add":
        other = fragment[::-1] if isinstance(fragment, (bytes, bytearray)) else fragment
        return [(fragment, other, w), (fragment, fragment, w), (fragment, b"\0" * 3, w), (fragment, "x", w)]
    if name == "bias":
        return [(fragment, w, b) for b in (0, 1, -1, 127, 128, 2**15, 2**23, BIG - 1, -BIG, BIG, 1.0)]
    if name == "lin2lin":
        return [(fragment, w, n) for n in (1, 2, 3, 4, 0, 5, BIG)]
    if name in ("lin2adpcm", "adpcm2lin"):
        states = (None, (0, 0), (32767, 88), (-32768, 88), (1000, 44), (-32769, 0), (32768, 0), (0, 89),
                  (0, -1), (0,), (0, 0, 0), [0, 0], (0.5, 0), (0, "1"), (BIG, 0), (2**63, 0), "state")
        return [(fragment, w, s) for s in states]
    if name == "findmax":
        n = len(fragment) // 2 if isinstance(fragment, (bytes, bytearray)) else 2
        return [(fragment, k) for k in (0, 1, n, n + 1, -1, 2**63, 1.0)]
    if name in ("findfit", "findfactor"):
        if not isinstance(fragment, (bytes, bytearray)):
            return [(fragment, fragment), (b"\0\0", fragment)]
        half = fragment[:len(fragment) // 4 * 2]
        return [(fragment, fragment), (fragment, half), (half, fragment), (fragment, bytes(len(fragment))),
                (fragment, fragment[::-1]), (fragment, b"\0")]
    raise AssertionError(name)


TABLE_FUNCTIONS = ONE + ("getsample", "mul", "tomono", "tostereo", "add", "bias", "lin2lin", "lin2adpcm",
                         "adpcm2lin", "findmax", "findfit", "findfactor")


class TableTest(Compare):
    def test_tables(self):
        for name in TABLE_FUNCTIONS:
            with self.subTest(name):
                self.assertSameOutcomes(name, table_calls(name))

    def test_clipping_and_wrapping_rows(self):
        # Where audioop saturates (add, mul, tomono, tostereo) and where it wraps (bias),
        # at each width's ends.
        rows = {"add": [], "mul": [], "tomono": [], "tostereo": [], "bias": []}
        for w in WIDTHS:
            top, bottom = 2**(8 * w - 1) - 1, -2**(8 * w - 1)
            ends = samples(w, [top, bottom, top - 1, bottom + 1, 1, -1])
            rows["add"] += [(ends, ends, w), (ends, samples(w, [1, -1, 2, -2, top, bottom]), w)]
            rows["mul"] += [(ends, w, f) for f in (2.0, -1.0, 1.0000001, -1.0000001, 0.9999999)]
            rows["tomono"] += [(ends, w, 1.0, 1.0), (ends, w, -1.0, -1.0), (ends, w, 0.5, 0.5)]
            rows["tostereo"] += [(ends, w, 2.0, -1.0), (ends, w, -1.0, 1.5)]
            rows["bias"] += [(ends, w, 1), (ends, w, -1), (ends, w, top), (ends, w, bottom)]
        for name, calls in rows.items():
            with self.subTest(name):
                self.assertSameOutcomes(name, calls)

    def test_adpcm_state_carried_across_chunks(self):
        # Each chunk from the state the one before returned: every call's output and state
        # are audioop's from the same state, so the chain is audioop's chain.
        rng = random.Random(29)
        for w in WIDTHS:
            signal = rng.randbytes(w * 300)
            for name, step in (("lin2adpcm", 46 * w), ("adpcm2lin", 23)):
                calls, state = [], None
                for start in range(0, len(signal) if name == "lin2adpcm" else 150, step):
                    fragment = signal[start:start + step]
                    calls.append((fragment, w, state))
                    state = getattr(g711.audioop, name)(fragment, w, state)[1]
                with self.subTest(name, width=w):
                    self.assertSameOutcomes(name, calls)


class RandomFragmentsTest(Compare):
    def test_random_fragments_of_every_width(self):
        rng = random.Random(711)
        calls = {name: [] for name in TABLE_FUNCTIONS}
        for w in WIDTHS:
            for size in (1, 2, 7, 160, 1001, 8000):
                fragment = rng.randbytes(size * w)
                other = rng.randbytes(size * w)
                for name in ONE:
                    calls[name].append((fragment, w))
                calls["getsample"].append((fragment, w, rng.randrange(size)))
                calls["mul"].append((fragment, w, rng.uniform(-2, 2)))
                calls["tomono"].append((fragment + fragment[:w] * (size % 2), w, rng.uniform(-1, 1), rng.uniform(-1, 1)))
                calls["tostereo"].append((fragment, w, rng.uniform(-2, 2), rng.uniform(-2, 2)))
                calls["add"].append((fragment, other, w))
                calls["bias"].append((fragment, w, rng.randint(-BIG, BIG - 1)))
                calls["lin2lin"] += [(fragment, w, n) for n in WIDTHS]
                calls["lin2adpcm"].append((fragment, w, None))
                calls["adpcm2lin"].append((fragment[:size], w, (rng.randint(-32768, 32767), rng.randint(0, 88))))
            fragment = rng.randbytes(2 * 3000)
            reference = rng.randbytes(2 * 40 * w)
            calls["findfit"] += [(fragment, reference), (fragment[:2 * 200], reference[:2 * 200])]
            calls["findfactor"].append((fragment[:len(reference)], reference))
            calls["findmax"] += [(fragment, 40 * w), (fragment, 0)]
        for name, each in calls.items():
            with self.subTest(name):
                self.assertSameOutcomes(name, each)

    def test_shaped_signals(self):
        # Sines, clipped (long plateaus), a square wave, silence with clicks: where peak to
        # peak and crossings follow the signal's turns and runs, not noise's.
        import math
        shapes = {
            "sine": [round(12000 * math.sin(i / 9.0)) for i in range(5000)],
            "clipped": [max(-9000, min(9000, round(20000 * math.sin(i / 31.0)))) for i in range(5000)],
            "square": [(8000 if (i // 37) % 2 else -8000) for i in range(3000)],
            "clicks": [(30000 if i % 401 == 0 else 0) for i in range(4000)],
            "staircase": [(i // 5) % 23 - 11 for i in range(3000)],
        }
        calls = {name: [] for name in ONE + ("mul", "tomono", "lin2adpcm")}
        for w in WIDTHS:
            for values in shapes.values():
                fragment = samples(w, [v >> (8 * (2 - w)) if w < 2 else v << (8 * (w - 2)) for v in values])
                for name in ONE:
                    calls[name].append((fragment, w))
                calls["mul"].append((fragment, w, 1.7))
                calls["tomono"].append((fragment, w, 0.6, 0.6))
                calls["lin2adpcm"].append((fragment, w, None))
        for name, each in calls.items():
            with self.subTest(name):
                self.assertSameOutcomes(name, each)

    def test_findfit_of_a_planted_copy(self):
        # The reference hidden, scaled, in noise: audioop finds it, and its factor, to the bit.
        rng = random.Random(3)
        noise = [rng.randint(-300, 300) for _ in range(4000)]
        reference = [rng.randint(-8000, 8000) for _ in range(300)]
        signal = list(noise)
        for i, r in enumerate(reference):
            signal[1234 + i] += int(r * 0.75)
        calls = [(samples(2, signal), samples(2, reference))]
        self.assertSameOutcomes("findfit", calls)
        self.assertEqual(g711.audioop.findfit(*calls[0])[0], 1234)


def fuzz_calls(rng, count):
    """count random calls, (name, args), across the functions, widths and arguments,
    faults among them."""
    names = TABLE_FUNCTIONS
    out = []
    for _ in range(count):
        name = rng.choice(names)
        w = rng.choice(WIDTHS + WIDTHS + (0, 5))
        unit = w if w in WIDTHS else 2
        n = rng.choice((0, 1, 2, 3, 5, 8, 160, rng.randint(0, 300)))
        if rng.random() < 0.3:
            fragment = samples(unit, [rng.choice(EDGES[unit]) for _ in range(n)])
        else:
            fragment = rng.randbytes(n * unit)
        if rng.random() < 0.05:
            fragment += b"\0"
        if name in ("findfit", "findfactor", "findmax"):
            fragment = rng.randbytes(2 * n) + (b"\0" if rng.random() < 0.05 else b"")
        arg = calls_for(name, fragment, w)
        out.append((name, rng.choice(arg)))
    return out


class DifferentialTest(Compare):
    def test_seeded_random_calls(self):
        rng = random.Random(20240613)
        by_name = {}
        for name, args in fuzz_calls(rng, 6000):
            by_name.setdefault(name, []).append(args)
        for name, calls in sorted(by_name.items()):
            with self.subTest(name):
                self.assertSameOutcomes(name, calls)


if __name__ == "__main__":
    unittest.main()
