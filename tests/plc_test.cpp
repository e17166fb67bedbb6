// The packet-loss concealer through its public calls: received frames pass delayed and
// exact, short losses of voiced speech are filled far better than silence, without steps,
// long ones fade to silence and ramp back, and every platform gives the same samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "KestromAudioG711EVC.h"

namespace {

constexpr int kFrame = G711_PLC_FRAME;
constexpr int kDelay = G711_PLC_DELAY;

// A voiced-like signal with a period of exactly period samples: one period of smoothed
// pseudo-random samples (a few harmonics' worth of shape), repeated. Integers only, so the
// fixture is the same everywhere.
std::vector<int16_t> Voiced(int period, int frames) {
  std::vector<int> shape(period);
  uint32_t state = 711u * static_cast<uint32_t>(period);
  for (int &v : shape) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<int>(state >> 20) - 2048;
  }
  // Circular smoothing, three passes of a 5-tap box: the period stays exact.
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<int> next(period);
    for (int i = 0; i < period; ++i) {
      int sum = 0;
      for (int k = -2; k <= 2; ++k) sum += shape[(i + k + period) % period];
      next[i] = sum / 5;
    }
    shape = next;
  }
  int peak = 1;
  for (int v : shape) peak = std::max(peak, std::abs(v));
  std::vector<int16_t> out(static_cast<std::size_t>(frames) * kFrame);
  for (std::size_t n = 0; n < out.size(); ++n) out[n] = static_cast<int16_t>(shape[n % period] * 12000 / peak);
  return out;
}

// Runs the concealer over signal, frame by frame; frames in [lost_first, lost_first +
// lost_count) are lost.
std::vector<int16_t> Conceal(const std::vector<int16_t> &signal, int lost_first, int lost_count) {
  G711Plc *plc = G711PlcCreate();
  EXPECT_NE(plc, nullptr);
  std::vector<int16_t> out(signal.size());
  for (std::size_t f = 0; f * kFrame < signal.size(); ++f) {
    const int frame = static_cast<int>(f);
    const bool lost = frame >= lost_first && frame < lost_first + lost_count;
    const int result = lost ? G711PlcLostFrame(plc, &out[f * kFrame])
                            : G711PlcGoodFrame(plc, &signal[f * kFrame], &out[f * kFrame]);
    EXPECT_EQ(result, 0);
  }
  G711PlcDestroy(plc);
  return out;
}

// The output sample that carries input sample n.
int16_t At(const std::vector<int16_t> &out, int n) { return out[static_cast<std::size_t>(n + kDelay)]; }

int LargestStep(const std::vector<int16_t> &s, std::size_t from, std::size_t to) {
  int step = 0;
  for (std::size_t i = from + 1; i < to; ++i) step = std::max(step, std::abs(s[i] - s[i - 1]));
  return step;
}

TEST(Plc, RefusesMissingArguments) {
  G711PlcDestroy(nullptr);
  G711Plc *plc = G711PlcCreate();
  ASSERT_NE(plc, nullptr);
  int16_t frame[kFrame] = {};
  errno = 0;
  EXPECT_EQ(G711PlcGoodFrame(nullptr, frame, frame), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(G711PlcGoodFrame(plc, nullptr, frame), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(G711PlcGoodFrame(plc, frame, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(G711PlcLostFrame(nullptr, frame), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(G711PlcLostFrame(plc, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  G711PlcDestroy(plc);
}

TEST(Plc, ReceivedFramesPassDelayedAndExact) {
  const std::vector<int16_t> in = Voiced(67, 30);
  std::vector<int16_t> out(in.size());
  G711Plc *plc = G711PlcCreate();
  ASSERT_NE(plc, nullptr);
  for (std::size_t f = 0; f * kFrame < in.size(); ++f) {
    // In place for every other frame: in and out may be one buffer.
    if (f % 2 == 0) {
      ASSERT_EQ(G711PlcGoodFrame(plc, &in[f * kFrame], &out[f * kFrame]), 0);
    } else {
      std::copy(in.begin() + f * kFrame, in.begin() + (f + 1) * kFrame, out.begin() + f * kFrame);
      ASSERT_EQ(G711PlcGoodFrame(plc, &out[f * kFrame], &out[f * kFrame]), 0);
    }
  }
  G711PlcDestroy(plc);
  for (int n = 0; n < kDelay; ++n) ASSERT_EQ(out[n], 0) << n;
  for (std::size_t n = kDelay; n < out.size(); ++n) ASSERT_EQ(out[n], in[n - kDelay]) << n;
}

// Pitch periods across the whole range, and losses of 10, 20 and 30 ms: the concealed
// samples are at least 6 dB nearer the original than silence is, the output never steps
// more than half again the original's largest step, and samples away from the loss pass
// exact.
TEST(Plc, ShortLossesOfVoicedSpeechAreConcealed) {
  constexpr int kLostFirst = 10;  // after 100 ms: a full history
  for (int period : {40, 57, 80, 99, 120}) {
    const std::vector<int16_t> in = Voiced(period, 24);
    for (int lost : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << "period " << period << ", " << lost * 10 << " ms lost");
      const std::vector<int16_t> out = Conceal(in, kLostFirst, lost);
      const int first = kLostFirst * kFrame, end = (kLostFirst + lost) * kFrame;
      double signal = 0, error = 0;
      for (int n = first; n < end; ++n) {
        signal += static_cast<double>(in[n]) * in[n];
        error += static_cast<double>(in[n] - At(out, n)) * (in[n] - At(out, n));
      }
      const double snr = 10 * std::log10(signal / std::max(error, 1.0));
      EXPECT_GE(snr, 6.0) << "silence gives 0 dB";
      std::printf("period %3d, %d ms lost: %.1f dB\n", period, lost * 10, snr);
      // (The output's first kDelay samples are the silence before the signal.)
      EXPECT_LE(LargestStep(out, kDelay, out.size()), 3 * LargestStep(in, 0, in.size()) / 2);
      // A seam reaches a quarter period back before the loss, and the recovery 4 ms per
      // lost frame (at most 10 ms) into the first received frame.
      const int touched_after = end + std::min(32 * lost, kFrame);
      for (int n = 0; n < first - period / 4; ++n) ASSERT_EQ(At(out, n), in[n]) << n;
      for (int n = touched_after; n + kDelay < static_cast<int>(out.size()); ++n) ASSERT_EQ(At(out, n), in[n]) << n;
    }
  }
}

// From 10 ms on, a loss fades by 20% every 10 ms: silent after 60 ms until the next good
// frame, whose first 10 ms then ramp up from silence.
TEST(Plc, LongLossesFadeToSilenceAndRampBack) {
  constexpr int kLostFirst = 10;
  for (int lost : {6, 10}) {
    SCOPED_TRACE(testing::Message() << lost * 10 << " ms lost");
    const std::vector<int16_t> in = Voiced(73, 30);
    const std::vector<int16_t> out = Conceal(in, kLostFirst, lost);
    const int first = kLostFirst * kFrame, end = (kLostFirst + lost) * kFrame;
    // The first 10 ms keep the level, later frames fall below it, frame by frame.
    int previous_peak = 1 << 16;
    for (int f = 0; f < lost; ++f) {
      int peak = 0;
      for (int n = first + f * kFrame; n < first + (f + 1) * kFrame; ++n) peak = std::max(peak, std::abs(At(out, n)));
      if (f >= 1 && f < 6) {
        EXPECT_LT(peak, previous_peak) << "frame " << f;
      }
      previous_peak = peak;
    }
    for (int n = first + 6 * kFrame; n < end; ++n) ASSERT_EQ(At(out, n), 0) << n;
    for (int i = 0; i < kFrame; ++i) {
      const int n = end + i;
      EXPECT_LE(std::abs(At(out, n)), std::abs(in[n]) * (i + 1) / kFrame + 1) << "ramp at " << i;
    }
    for (int n = end + kFrame; n + kDelay < static_cast<int>(out.size()); ++n) ASSERT_EQ(At(out, n), in[n]) << n;
  }
}

// The output from the first good frame after lost_frames lost ones on: 10 good frames,
// a loss of 2 frames and 6 more good ones, after 10 good frames before the loss.
std::vector<int16_t> RecoveryAfter(uint32_t lost_frames) {
  const std::vector<int16_t> in = Voiced(73, 28);
  G711Plc *plc = G711PlcCreate();
  EXPECT_NE(plc, nullptr);
  std::vector<int16_t> out(in.size());
  int16_t frame[kFrame];
  for (std::size_t f = 0; f < 10; ++f) EXPECT_EQ(G711PlcGoodFrame(plc, &in[f * kFrame], frame), 0);
  for (uint32_t n = 0; n < lost_frames; ++n) {
    if (G711PlcLostFrame(plc, frame) != 0) {
      ADD_FAILURE() << "lost frame " << n;
      break;
    }
  }
  for (std::size_t f = 10; f < 28; ++f) {
    const bool lost = f == 20 || f == 21;
    EXPECT_EQ(lost ? G711PlcLostFrame(plc, &out[f * kFrame]) : G711PlcGoodFrame(plc, &in[f * kFrame], &out[f * kFrame]), 0);
  }
  G711PlcDestroy(plc);
  return std::vector<int16_t>(out.begin() + 10 * kFrame, out.end());
}

// After 60 ms of loss the output is silence however long the loss goes on: from 70 ms
// on, the history holds silence only, and the received signal ramps back and a later short
// loss is concealed the same way after any outage.
TEST(Plc, RecoveryIsTheSameAfterAnyLongLoss) {
  const std::vector<int16_t> after_70_ms = RecoveryAfter(7);
  // The ramp is there: the first good frame is not passed as it came.
  const std::vector<int16_t> in = Voiced(73, 28);
  EXPECT_NE(std::vector<int16_t>(after_70_ms.begin() + kDelay, after_70_ms.begin() + kFrame),
            std::vector<int16_t>(in.begin() + 10 * kFrame, in.begin() + 11 * kFrame - kDelay));
  for (uint32_t lost : {1000u, 100000u}) {
    EXPECT_EQ(RecoveryAfter(lost), after_70_ms) << lost << " frames lost";
  }
}

#if defined(G711_PLC_LONG_OUTAGE)
// 2^27 lost frames (15.5 days of 10 ms frames): the count of lost frames, times the 32
// samples of recovery per lost frame, would no longer fit an int.
TEST(Plc, RecoveryIsTheSameAfterTwoWeeksOfLoss) {
  EXPECT_EQ(RecoveryAfter(1u << 27), RecoveryAfter(7));
}
#else
TEST(Plc, RecoveryIsTheSameAfterTwoWeeksOfLoss) {
  GTEST_SKIP() << "2^27 lost frames take minutes under a sanitizer or an emulator: run in the default preset";
}
#endif

// Integer arithmetic only: x86-64 (AVX2 or not), 32-bit ARM, big-endian s390x and both
// Windows builds give these very samples.
TEST(Plc, SameSamplesOnEveryPlatform) {
  const std::vector<int16_t> in = Voiced(73, 60);
  G711Plc *plc = G711PlcCreate();
  ASSERT_NE(plc, nullptr);
  // Losses of 1, 2, 3 and 8 frames, and one at the very start (an empty history).
  const bool lost[60] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                         1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  uint32_t hash = 2166136261u;  // FNV-1a over the output's bytes, little-endian
  int16_t out[kFrame];
  for (int f = 0; f < 60; ++f) {
    ASSERT_EQ(lost[f] ? G711PlcLostFrame(plc, out) : G711PlcGoodFrame(plc, &in[f * kFrame], out), 0);
    for (int16_t v : out) {
      for (int shift : {0, 8}) hash = (hash ^ ((static_cast<uint16_t>(v) >> shift) & 0xFF)) * 16777619u;
    }
  }
  G711PlcDestroy(plc);
  EXPECT_EQ(hash, 2957059518u);
}

}  // namespace
