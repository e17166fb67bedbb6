"""g711.Concealer: the library's concealer on packets of any size, through receive,
conceal and flush, with out=, in place, and its refusals."""
import array
import unittest

import numpy as np

import g711

DELAY = 30
FRAME = 80


def voiced(samples, period=73):
    """A periodic signal with a few harmonics' shape."""
    n = np.arange(samples)
    phase = 2 * np.pi * (n % period) / period
    return (6000 * np.sin(phase) + 3000 * np.sin(3 * phase) + 1000 * np.cos(7 * phase)).astype(np.int16)


def run(signal, sizes, lost, finish=True):
    """The concealer over signal cut into packets whose sizes cycle through sizes; packets
    whose index is in lost are lost. The output, and the flushed tail."""
    plc = g711.Concealer()
    parts = []
    at = packet = 0
    while at < len(signal):
        n = min(sizes[packet % len(sizes)], len(signal) - at)
        parts.append(plc.conceal(n) if packet in lost else plc.receive(signal[at:at + n]))
        at += n
        packet += 1
    out = np.concatenate(parts)
    return (out, plc.flush()) if finish else out


class ConcealerTest(unittest.TestCase):
    def test_received_samples_come_out_delayed_and_exact(self):
        signal = voiced(2000)
        for sizes in ([80], [160], [1], [37, 100, 7]):
            with self.subTest(sizes=sizes):
                out, tail = run(signal, sizes, set())
                self.assertEqual(out.dtype, np.int16)
                self.assertEqual(len(tail), DELAY)
                whole = np.concatenate([out, tail])
                self.assertTrue((whole[:DELAY] == 0).all())
                np.testing.assert_array_equal(whole[DELAY:], signal)

    def test_whole_frame_packets_give_the_same_samples(self):
        # Losses of 60 ms at 60 ms and 120 ms at 240 ms, in packets of 10, 20 and 30 ms.
        signal = voiced(FRAME * 48)
        lost_frames = set(range(6, 12)) | set(range(24, 36))
        reference, reference_tail = run(signal, [FRAME], lost_frames)
        for size in (160, 240):
            frames = size // FRAME
            lost = {f // frames for f in lost_frames}
            with self.subTest(size=size):
                out, tail = run(signal, [size], lost)
                np.testing.assert_array_equal(out, reference)
                np.testing.assert_array_equal(tail, reference_tail)
        # Concealment is no silence.
        gap = reference[6 * FRAME + DELAY:8 * FRAME + DELAY]
        self.assertGreater(np.abs(gap.astype(np.int32)).sum(), 0)

    def test_a_frame_that_loses_any_sample_is_concealed_whole(self):
        # 100-sample packets: packet 1 (samples 100 to 199) takes frames 1 and 2 with it.
        signal = voiced(2000)
        by_100 = run(signal, [100], {1}, finish=False)
        by_frames = run(signal, [FRAME], {1, 2}, finish=False)
        # Output given before the loss was known (frame 1's received samples, and the 30
        # before them) stands as received; from sample 100 on, the frame calls' samples.
        np.testing.assert_array_equal(by_100[100:], by_frames[100:])
        np.testing.assert_array_equal(by_100[:100], np.concatenate([np.zeros(DELAY, np.int16), signal[:100 - DELAY]]))
        self.assertFalse((by_100[:100] == by_frames[:100]).all(), "the seam reaches back into given output")

    def test_out_in_place_and_buffer_kinds(self):
        signal = voiced(480)
        expected, _ = run(signal, [160], {1})
        plc = g711.Concealer()
        work = signal.copy()
        first = work[:160]
        self.assertIs(plc.receive(first, first), first)  # in place
        out = np.empty(200, np.int16)
        self.assertIs(plc.conceal(160, out=out), out)
        third = plc.receive(array.array("h", signal[320:].tobytes()))
        np.testing.assert_array_equal(np.concatenate([first, out[:160], np.frombuffer(bytes(third), np.int16)]), expected)
        self.assertEqual(len(plc.receive(np.empty(0, np.int16))), 0)
        self.assertEqual(len(plc.conceal(0)), 0)

    def test_flush_leaves_it_as_new(self):
        signal = voiced(1000)
        plc = g711.Concealer()
        plc.receive(signal[:333])
        plc.conceal(50)
        plc.flush()
        again = np.concatenate([plc.receive(signal[:500]), plc.conceal(120), plc.receive(signal[620:])])
        np.testing.assert_array_equal(again, run(signal, [500, 120, 380], {1}, finish=False))

    def test_refusals(self):
        plc = g711.Concealer()
        cases = (
            (TypeError, lambda: plc.receive(np.zeros(10, np.int32))),
            (TypeError, lambda: plc.receive(b"\0\0")),
            (ValueError, lambda: plc.receive(np.zeros((4, 4), np.int16)[:, ::2])),
            (ValueError, lambda: plc.receive(np.zeros(10, np.int16), np.zeros(9, np.int16))),
            (ValueError, lambda: plc.conceal(-1)),
            (TypeError, lambda: plc.conceal(1.5)),
            (OverflowError, lambda: plc.conceal(1 << 70)),
            (ValueError, lambda: plc.flush(np.zeros(DELAY - 1, np.int16))),
            (TypeError, lambda: plc.receive(np.zeros(10, np.int16), out=bytes(20))),
            (TypeError, lambda: g711.Concealer(1)),
        )
        for error, call in cases:
            with self.subTest(error=error.__name__):
                self.assertRaises(error, call)
        shared = np.zeros(20, np.int16)
        with self.assertRaises(ValueError):
            plc.receive(shared[:10], shared[5:15])
        # The stream did not move: still a new concealer's output.
        np.testing.assert_array_equal(plc.receive(voiced(100)), run(voiced(100), [100], set(), finish=False))


if __name__ == "__main__":
    unittest.main()
