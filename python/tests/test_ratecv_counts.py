"""ratecv's output length, computed without 128-bit integers: against audioop's output on
the states audioop itself leaves (-max(inrate, outrate) <= d < 0), and against Python's
exact integers on any state (audioop overruns its buffer on a large d), for rates that
share no factor up to 2**31 - 1."""
import math
import random
import unittest
import warnings

import g711

try:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        import audioop
except ImportError:
    audioop = None

RATES = [(1, 1), (8000, 44100), (44100, 8000), (7, 3), (3, 7), (1, 97), (97, 1), (2**31 - 1, 2**30 + 3),
         (2**30 + 3, 2**31 - 1)]
FRAMES = [0, 1, 2, 3, 5, 8, 13, 40]


class RatecvCountTest(unittest.TestCase):
    @unittest.skipIf(audioop is None, "this Python has no audioop to compare with")
    def test_as_audioop_on_its_own_states(self):
        rng = random.Random(5)
        for inrate, outrate in RATES:
            low = -max(inrate, outrate)
            for frames in FRAMES:
                for d in [None, -1, low, rng.randrange(low, 0)]:
                    fragment = bytes(rng.randrange(256) for _ in range(2 * frames))
                    state = None if d is None else (d, ((rng.randrange(-32768, 32768), 5),))
                    with self.subTest(inrate=inrate, outrate=outrate, frames=frames, d=d):
                        try:
                            theirs = audioop.ratecv(fragment, 2, 1, inrate, outrate, state)
                        except MemoryError:
                            continue  # audioop's bound on the output is larger than the output
                        self.assertEqual(g711.ratecv(fragment, 2, 1, inrate, outrate, state), theirs)

    def test_length_on_any_state(self):
        rng = random.Random(6)
        for inrate, outrate in RATES:
            for frames in FRAMES:
                for d in [-2**31, -2**31 + 1, -1, 0, 1, 2**31 - 1, rng.randrange(-2**31, 2**31)]:
                    with self.subTest(inrate=inrate, outrate=outrate, frames=frames, d=d):
                        # The rates count reduced to lowest terms, the state's d as it is.
                        g = math.gcd(inrate, outrate)
                        total = d + frames * (outrate // g)
                        expected = total // (inrate // g) + 1 if total >= 0 else 0
                        if expected > 10**6:
                            continue
                        converted, _ = g711.ratecv(bytes(2 * frames), 2, 1, inrate, outrate, (d, ((0, 0),)))
                        self.assertEqual(len(converted), 2 * expected)


if __name__ == "__main__":
    unittest.main()
