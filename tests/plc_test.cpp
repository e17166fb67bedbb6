// The packet-loss concealer through its public calls: received frames pass delayed and
// exact, short losses of voiced speech are filled far better than silence, without steps,
// long ones fade to silence and ramp back, and every platform gives the same samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <cstdint>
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


// The streaming calls on a stream cut into packets: sizes cycle through the list, and
// the packets whose index is in lost are lost. Returns the output, one sample per input.
std::vector<int16_t> Stream(const std::vector<int16_t> &signal, const std::vector<int> &sizes,
                            const std::vector<int> &lost, bool in_place = false) {
  G711Plc *plc = G711PlcCreate();
  EXPECT_NE(plc, nullptr);
  std::vector<int16_t> out(signal.size());
  std::size_t at = 0;
  for (int packet = 0; at < signal.size(); ++packet) {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(sizes[packet % sizes.size()]), signal.size() - at);
    if (std::find(lost.begin(), lost.end(), packet) != lost.end()) {
      EXPECT_EQ(G711PlcConceal(plc, n, &out[at]), 0);
    } else if (in_place) {
      std::copy(signal.begin() + at, signal.begin() + at + n, out.begin() + at);
      EXPECT_EQ(G711PlcReceive(plc, &out[at], n, &out[at]), 0);
    } else {
      EXPECT_EQ(G711PlcReceive(plc, &signal[at], n, &out[at]), 0);
    }
    at += n;
  }
  G711PlcDestroy(plc);
  return out;
}

// Which samples of the stream above are lost.
std::vector<bool> LostSamples(std::size_t total, const std::vector<int> &sizes, const std::vector<int> &lost) {
  std::vector<bool> gone(total);
  std::size_t at = 0;
  for (int packet = 0; at < total; ++packet) {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(sizes[packet % sizes.size()]), total - at);
    const bool is_lost = std::find(lost.begin(), lost.end(), packet) != lost.end();
    for (std::size_t i = at; i < at + n; ++i) gone[i] = is_lost;
    at += n;
  }
  return gone;
}

// The frame calls over whole frames; a frame is lost where lost_frame says so.
std::vector<int16_t> Frames(const std::vector<int16_t> &signal, const std::vector<bool> &lost_frame) {
  G711Plc *plc = G711PlcCreate();
  EXPECT_NE(plc, nullptr);
  std::vector<int16_t> out(signal.size());
  for (std::size_t f = 0; f < lost_frame.size(); ++f) {
    EXPECT_EQ(lost_frame[f] ? G711PlcLostFrame(plc, &out[f * kFrame]) : G711PlcGoodFrame(plc, &signal[f * kFrame], &out[f * kFrame]), 0);
  }
  G711PlcDestroy(plc);
  return out;
}

// What the streaming calls must give: a frame with any sample lost is concealed whole,
// except that output given before the loss was known stands as a received frame gives it
// (from the frame's first received sample on, the delay asks for the G711_PLC_DELAY
// samples before it and then for the frame's own).
std::vector<int16_t> Expected(const std::vector<int16_t> &signal, const std::vector<int> &sizes, const std::vector<int> &lost) {
  const std::vector<bool> gone = LostSamples(signal.size(), sizes, lost);
  const std::size_t frames = signal.size() / kFrame;
  std::vector<bool> lost_frame(frames);
  for (std::size_t n = 0; n < frames * kFrame; ++n) {
    if (gone[n]) lost_frame[n / kFrame] = true;
  }
  std::vector<int16_t> expected = Frames(signal, lost_frame);
  for (std::size_t f = 0; f < frames; ++f) {
    std::size_t given = 0;  // samples received before the frame's first lost one
    while (given < kFrame && !gone[f * kFrame + given]) ++given;
    if (!lost_frame[f] || given == 0) continue;
    std::vector<bool> received_here = lost_frame;
    received_here[f] = false;
    const std::vector<int16_t> provisional = Frames(signal, received_here);
    std::copy(provisional.begin() + f * kFrame, provisional.begin() + f * kFrame + given, expected.begin() + f * kFrame);
  }
  return expected;
}

// Packets of 10, 20 and 30 ms and mixed whole frames give the frame calls' samples, with
// losses of one packet, of several, and at the start.
TEST(PlcStream, WholeFramePacketsGiveTheFrameCallsSamples) {
  const std::vector<int16_t> in = Voiced(73, 96);
  const std::vector<std::vector<int>> size_table = {{80}, {160}, {240}, {80, 160, 240, 160, 80}};
  for (const std::vector<int> &sizes : size_table) {
    for (const std::vector<int> &lost : std::vector<std::vector<int>>{{}, {0}, {5}, {7, 8}, {3, 9, 10, 11, 12, 13, 14, 15}}) {
      SCOPED_TRACE(testing::Message() << "first size " << sizes[0] << ", " << lost.size() << " lost");
      const std::vector<bool> gone = LostSamples(in.size(), sizes, lost);
      std::vector<bool> lost_frame(in.size() / kFrame);
      for (std::size_t f = 0; f < lost_frame.size(); ++f) lost_frame[f] = gone[f * kFrame];
      const std::vector<int16_t> frames = Frames(in, lost_frame);
      EXPECT_EQ(Stream(in, sizes, lost), frames);
      EXPECT_EQ(Stream(in, sizes, lost, true), frames) << "in place";
    }
  }
}

// Packets that are no whole number of frames: losses start and end inside frames, and
// each such frame is concealed whole; in place gives the same.
TEST(PlcStream, OddPacketsConcealWholeFrames) {
  const std::vector<int16_t> in = Voiced(99, 90);
  const std::vector<std::vector<int>> size_table = {{100}, {50}, {37}, {1}, {200, 7, 113}};
  for (const std::vector<int> &sizes : size_table) {
    for (const std::vector<int> &lost : std::vector<std::vector<int>>{{1}, {0}, {9, 10}, {12, 14, 15, 16}}) {
      SCOPED_TRACE(testing::Message() << "first size " << sizes[0] << ", first lost " << lost[0]);
      std::vector<int> scaled = lost;
      if (sizes[0] < 40) {
        for (int &packet : scaled) packet = packet * 240 / sizes[0] / static_cast<int>(sizes.size()) + 1;  // a few frames in
      }
      const std::vector<int16_t> expected = Expected(in, sizes, scaled);
      EXPECT_EQ(Stream(in, sizes, scaled), expected);
      EXPECT_EQ(Stream(in, sizes, scaled, true), expected) << "in place";
    }
  }
}

// The frame calls and the streaming calls mixed at whole frames give the frame calls'
// samples.
TEST(PlcStream, MixesWithTheFrameCalls) {
  const std::vector<int16_t> in = Voiced(57, 40);
  const std::vector<bool> lost_frame = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1, 1,
                                        1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<int16_t> expected = Frames(in, lost_frame);
  G711Plc *plc = G711PlcCreate();
  ASSERT_NE(plc, nullptr);
  std::vector<int16_t> out(in.size());
  // A frame call at every third frame, the rest in runs of the same kind.
  std::size_t f = 0;
  while (f < lost_frame.size()) {
    if (f % 3 == 0) {
      ASSERT_EQ(lost_frame[f] ? G711PlcLostFrame(plc, &out[f * kFrame]) : G711PlcGoodFrame(plc, &in[f * kFrame], &out[f * kFrame]), 0);
      ++f;
      continue;
    }
    std::size_t run = 1;
    while (f + run < lost_frame.size() && (f + run) % 3 != 0 && lost_frame[f + run] == lost_frame[f]) ++run;
    ASSERT_EQ(lost_frame[f] ? G711PlcConceal(plc, run * kFrame, &out[f * kFrame])
                            : G711PlcReceive(plc, &in[f * kFrame], run * kFrame, &out[f * kFrame]), 0);
    f += run;
  }
  G711PlcDestroy(plc);
  EXPECT_EQ(out, expected);
}

// Flush gives the last G711_PLC_DELAY samples, a frame under way completed as received
// silence (or concealed, if it lost a sample), and leaves the concealer as new.
TEST(PlcStream, FlushEndsTheStreamAndStartsAfresh) {
  const std::vector<int16_t> in = Voiced(88, 30);
  for (std::size_t length : {std::size_t{800}, std::size_t{845}, std::size_t{1001}}) {
    for (bool lose_end : {false, true}) {
      SCOPED_TRACE(testing::Message() << length << " samples, " << (lose_end ? "the last 20 lost" : "all received"));
      G711Plc *plc = G711PlcCreate();
      ASSERT_NE(plc, nullptr);
      std::vector<int16_t> out(length + kDelay);
      ASSERT_EQ(G711PlcReceive(plc, in.data(), length - 20, out.data()), 0);
      ASSERT_EQ(lose_end ? G711PlcConceal(plc, 20, &out[length - 20]) : G711PlcReceive(plc, &in[length - 20], 20, &out[length - 20]), 0);
      ASSERT_EQ(G711PlcFlush(plc, &out[length]), 0);
      // The same stream padded: the rest of the frame, then one more frame, of silence.
      std::vector<int16_t> padded(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(length));
      padded.resize((length + kFrame - 1) / kFrame * kFrame + kFrame, 0);
      std::vector<int16_t> reference(padded.size());
      G711Plc *fresh = G711PlcCreate();
      ASSERT_NE(fresh, nullptr);
      ASSERT_EQ(G711PlcReceive(fresh, padded.data(), length - 20, reference.data()), 0);
      ASSERT_EQ(lose_end ? G711PlcConceal(fresh, 20, &reference[length - 20])
                         : G711PlcReceive(fresh, &padded[length - 20], 20, &reference[length - 20]), 0);
      ASSERT_EQ(G711PlcReceive(fresh, &padded[length], padded.size() - length, &reference[length]), 0);
      EXPECT_EQ(std::vector<int16_t>(out.begin(), out.end()),
                std::vector<int16_t>(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(length + kDelay)));
      // As new: a second stream gives what a new concealer gives.
      std::vector<int16_t> again(in.size()), first_time(in.size());
      ASSERT_EQ(G711PlcReceive(plc, in.data(), 500, again.data()), 0);
      ASSERT_EQ(G711PlcConceal(plc, 130, &again[500]), 0);
      ASSERT_EQ(G711PlcReceive(plc, &in[630], in.size() - 630, &again[630]), 0);
      G711PlcDestroy(fresh);
      fresh = G711PlcCreate();
      ASSERT_EQ(G711PlcReceive(fresh, in.data(), 500, first_time.data()), 0);
      ASSERT_EQ(G711PlcConceal(fresh, 130, &first_time[500]), 0);
      ASSERT_EQ(G711PlcReceive(fresh, &in[630], in.size() - 630, &first_time[630]), 0);
      EXPECT_EQ(again, first_time);
      G711PlcDestroy(fresh);
      G711PlcDestroy(plc);
    }
  }
}

// A NULL concealer is refused whatever the count; a count no buffer could hold is refused
// before either buffer or the concealer is touched; a count of 0 with NULL buffers does
// nothing.
TEST(PlcStream, RefusesImpossibleCallsAndIgnoresEmptyOnes) {
  const std::vector<int16_t> in = Voiced(61, 12);
  G711Plc *plc = G711PlcCreate();
  ASSERT_NE(plc, nullptr);
  int16_t buffer[kFrame] = {};
  const std::size_t too_many = static_cast<std::size_t>(PTRDIFF_MAX) / 2 + 1;
  struct Case {
    const char *what;
    int (*call)(G711Plc *, int16_t *, std::size_t);
    bool plc_given;
    std::size_t count;
  };
  const Case refused[] = {
      {"Receive, NULL plc, count 0", [](G711Plc *p, int16_t *b, std::size_t n) { return G711PlcReceive(p, b, n, b); }, false, 0},
      {"Conceal, NULL plc, count 0", [](G711Plc *p, int16_t *b, std::size_t n) { return G711PlcConceal(p, n, b); }, false, 0},
      {"Receive, too many", [](G711Plc *p, int16_t *b, std::size_t n) { return G711PlcReceive(p, b, n, b); }, true, too_many},
      {"Receive, SIZE_MAX", [](G711Plc *p, int16_t *b, std::size_t n) { return G711PlcReceive(p, b, n, b); }, true, SIZE_MAX},
      {"Conceal, too many", [](G711Plc *p, int16_t *b, std::size_t n) { return G711PlcConceal(p, n, b); }, true, too_many},
      {"Receive, NULL in", [](G711Plc *p, int16_t *b, std::size_t n) { return G711PlcReceive(p, nullptr, n, b); }, true, 1},
      {"Receive, NULL out", [](G711Plc *p, int16_t *b, std::size_t n) { return G711PlcReceive(p, b, n, nullptr); }, true, 1},
      {"Conceal, NULL out", [](G711Plc *p, int16_t *, std::size_t n) { return G711PlcConceal(p, n, nullptr); }, true, 1},
      {"Flush, NULL plc", [](G711Plc *p, int16_t *b, std::size_t) { return G711PlcFlush(p, b); }, false, 0},
      {"Flush, NULL out", [](G711Plc *p, int16_t *, std::size_t) { return G711PlcFlush(p, nullptr); }, true, 0},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.what);
    std::fill(buffer, buffer + kFrame, int16_t{1234});
    errno = 0;
    EXPECT_EQ(c.call(c.plc_given ? plc : nullptr, buffer, c.count), -1);
    EXPECT_EQ(errno, EINVAL);
    for (int16_t v : buffer) ASSERT_EQ(v, 1234) << "buffer touched";
  }
  EXPECT_EQ(G711PlcReceive(plc, nullptr, 0, nullptr), 0);
  EXPECT_EQ(G711PlcConceal(plc, 0, nullptr), 0);
  EXPECT_EQ(G711PlcReceive(plc, buffer, 0, buffer), 0);
  // None of that moved the stream: it still gives what a new concealer gives.
  std::vector<int16_t> out(in.size());
  ASSERT_EQ(G711PlcReceive(plc, in.data(), in.size(), out.data()), 0);
  G711PlcDestroy(plc);
  EXPECT_EQ(out, Stream(in, {80}, {}));
}

}  // namespace
