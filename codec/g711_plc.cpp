// Packet-loss concealment for G.711 in the manner of its Appendix I: 10 ms frames, a
// history of the decoded signal, the pitch period found by normalised cross-correlation,
// pitch-period repetition with overlap-add at every seam, a 3.75 ms delay that leaves
// room for the first seam, and attenuation of longer losses to silence after 60 ms.
// Integer arithmetic throughout, so that every platform gives the same samples.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "KestromAudioG711EVC.h"

namespace {

constexpr int kFrame = G711_PLC_FRAME;
constexpr int kDelay = G711_PLC_DELAY;
constexpr int kPitchMin = 40;   // 200 Hz
constexpr int kPitchMax = 120;  // 66.7 Hz
constexpr int kCorrLength = 160;  // the last 20 ms, matched against the history
constexpr int kStretch = 3 * kPitchMax;     // up to three periods are repeated
constexpr int kHistory = kStretch + kDelay;  // 48.75 ms
constexpr int kFullGainSamples = kFrame;      // the first 10 ms of a loss keep their level
constexpr int kFadeSamples = 5 * kFrame;      // then 20% less every 10 ms: silent at 60 ms
constexpr int kRecoveryStep = 4 * 8;          // 4 ms of overlap per lost frame on recovery
constexpr int kGrowingFrames = kStretch / kPitchMax;  // lost frames that add a period
constexpr int kRecoveryFrames = (kFrame + kRecoveryStep - 1) / kRecoveryStep;  // a full 10 ms
// The count of lost frames stops here: from this many on, a loss and its recovery go the
// same way, however long the loss lasts, and the count can neither overflow nor wrap.
constexpr int kLostCountMost = kGrowingFrames > kRecoveryFrames ? kGrowingFrames : kRecoveryFrames;

static_assert(kPitchMax / 4 <= kDelay, "the first seam must lie in samples not yet output");
static_assert(kCorrLength + kPitchMax <= kHistory, "the pitch search stays in the history");

}  // namespace

struct G711Plc {
  int16_t history[kHistory];  // the signal as output will give it, newest last
  int16_t stretch[kStretch];  // the history's last periods, taken when a loss begins
  int lost = 0;               // consecutive lost frames so far, at most kLostCountMost
  int pitch = 0;
  int seam = 0;               // overlap of a seam inside the loss: a quarter period
  int length = 0;             // samples of stretch repeated: one, two or three periods
  int position = 0;           // next sample of the repeated part
  int made = 0;               // samples synthesised since the loss began
};

namespace {

// num / den rounded to nearest, halves away from zero (den > 0).
int RoundedDiv(int64_t num, int64_t den) {
  return static_cast<int>(num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den));
}

// a fading out into b over a seam: weight of b at step i (0-based) of n is (i + 1) / (n + 1).
int16_t CrossFade(int a, int b, int i, int n) {
  return static_cast<int16_t>(RoundedDiv(static_cast<int64_t>(a) * (n - i) + static_cast<int64_t>(b) * (i + 1), n + 1));
}

// x * y as a 128-bit value (high, low), from 32-bit halves: no wider type on every target.
void Multiply(uint64_t x, uint64_t y, uint64_t *high, uint64_t *low) {
  const uint64_t x0 = x & 0xFFFFFFFFu, x1 = x >> 32, y0 = y & 0xFFFFFFFFu, y1 = y >> 32;
  const uint64_t p00 = x0 * y0, p01 = x0 * y1, p10 = x1 * y0, p11 = x1 * y1;
  const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  *low = (middle << 32) | (p00 & 0xFFFFFFFFu);
  *high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
}

// a * b > c * d, exactly.
bool ProductGreater(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  uint64_t ab_high, ab_low, cd_high, cd_low;
  Multiply(a, b, &ab_high, &ab_low);
  Multiply(c, d, &cd_high, &cd_low);
  return ab_high != cd_high ? ab_high > cd_high : ab_low > cd_low;
}

// The lag from kPitchMin to kPitchMax whose stretch of history best matches the last
// 20 ms, by normalised cross-correlation c / sqrt(e). Samples lose 3 bits here, so that
// c * c and e fit 64 bits and the comparison c1^2 e2 > c2^2 e1 stays exact. Ties keep the
// shorter lag (a multiple of the period matches as well as the period).
int FindPitch(const int16_t *history) {
  const int16_t *recent = history + kHistory - kCorrLength;
  int best = kPitchMin;
  uint64_t best_c2 = 0, best_e = 1;
  for (int lag = kPitchMin; lag <= kPitchMax; ++lag) {
    const int16_t *past = recent - lag;
    int64_t c = 0, e = 0;
    for (int i = 0; i < kCorrLength; ++i) {
      const int x = recent[i] >> 3, y = past[i] >> 3;
      c += x * y;
      e += y * y;
    }
    if (c <= 0 || e == 0) continue;
    const uint64_t c2 = static_cast<uint64_t>(c) * static_cast<uint64_t>(c);
    if (ProductGreater(c2, best_e, best_c2, static_cast<uint64_t>(e))) {
      best = lag;
      best_c2 = c2;
      best_e = static_cast<uint64_t>(e);
    }
  }
  return best;
}

// The next sample of the repetition, without attenuation.
int NextRepeated(G711Plc *p) {
  const int v = p->stretch[kStretch - p->length + p->position];
  if (++p->position == p->length) p->position = 0;
  return v;
}

// A synthesised sample at its place in the loss: full level for 10 ms, then down by 20%
// each 10 ms, silent from 60 ms on.
int16_t Attenuated(G711Plc *p, int v) {
  const int n = p->made;
  if (n < kFullGainSamples + kFadeSamples) ++p->made;  // silent from there on: no count that could overflow
  if (n < kFullGainSamples) return static_cast<int16_t>(v);
  const int left = kFullGainSamples + kFadeSamples - n;
  return left <= 0 ? 0 : static_cast<int16_t>(RoundedDiv(static_cast<int64_t>(v) * left, kFadeSamples));
}

// Appends a frame to the history and gives out the frame kDelay samples older.
void Emit(G711Plc *p, const int16_t *frame, int16_t *out) {
  std::memmove(p->history, p->history + kFrame, (kHistory - kFrame) * sizeof(int16_t));
  std::memcpy(p->history + kHistory - kFrame, frame, kFrame * sizeof(int16_t));
  std::memcpy(out, p->history + kHistory - kFrame - kDelay, kFrame * sizeof(int16_t));
}

// The first lost frame: the pitch, the last periods, and a seam from the signal's end
// into its repetition, laid over the history's last quarter period (not yet output).
void BeginLoss(G711Plc *p) {
  p->pitch = FindPitch(p->history);
  p->seam = p->pitch / 4;
  std::memcpy(p->stretch, p->history + kHistory - kStretch, sizeof p->stretch);
  for (int i = 0; i < p->seam; ++i) {
    const int at = kStretch - p->seam + i;
    p->stretch[at] = CrossFade(p->stretch[at], p->stretch[at - p->pitch], i, p->seam);
    p->history[kHistory - p->seam + i] = p->stretch[at];
  }
  p->length = p->pitch;
  p->position = 0;
  p->made = 0;
}

}  // namespace

extern "C" G711_API G711Plc *G711PlcCreate(void) {
  G711Plc *p = new (std::nothrow) G711Plc{};
  if (p == nullptr) errno = ENOMEM;
  return p;
}

extern "C" G711_API void G711PlcDestroy(G711Plc *plc) { delete plc; }

extern "C" G711_API int G711PlcLostFrame(G711Plc *plc, int16_t *out) {
  if (plc == nullptr || out == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int16_t frame[kFrame];
  int from = 0;
  if (plc->lost == 0) {
    BeginLoss(plc);
  } else if (plc->lost < kGrowingFrames) {
    // One more period repeated in the second and third lost frames, up to three, joined
    // to the shorter repetition by a seam at the same phase one period earlier.
    const int phase = plc->position;
    int old_part[kPitchMax / 4];
    for (int i = 0; i < plc->seam; ++i) old_part[i] = NextRepeated(plc);
    plc->length += plc->pitch;
    plc->position = phase;
    for (int i = 0; i < plc->seam; ++i) {
      frame[i] = Attenuated(plc, CrossFade(old_part[i], NextRepeated(plc), i, plc->seam));
    }
    from = plc->seam;
  }
  for (int i = from; i < kFrame; ++i) frame[i] = Attenuated(plc, NextRepeated(plc));
  if (plc->lost < kLostCountMost) ++plc->lost;
  Emit(plc, frame, out);
  return 0;
}

extern "C" G711_API int G711PlcGoodFrame(G711Plc *plc, const int16_t *in, int16_t *out) {
  if (plc == nullptr || in == nullptr || out == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int16_t frame[kFrame];
  std::memcpy(frame, in, sizeof frame);  // in may be out
  if (plc->lost > 0) {
    // The repetition, as it would have gone on, fades into the received signal over 4 ms
    // per lost frame, at most 10 ms; after 60 ms of loss that is a ramp up from silence.
    const int overlap = plc->lost * kRecoveryStep < kFrame ? plc->lost * kRecoveryStep : kFrame;
    for (int i = 0; i < overlap; ++i) {
      frame[i] = CrossFade(Attenuated(plc, NextRepeated(plc)), frame[i], i, overlap);
    }
    plc->lost = 0;
  }
  Emit(plc, frame, out);
  return 0;
}
