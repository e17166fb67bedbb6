// Packet-loss concealment for G.711 in the manner of its Appendix I: 10 ms frames, a
// history of the decoded signal, the pitch period found by normalised cross-correlation,
// pitch-period repetition with overlap-add at every seam, a 3.75 ms delay that leaves
// room for the first seam, and attenuation of longer losses to silence after 60 ms.
// Integer arithmetic throughout, so that every platform gives the same samples.
#include <cerrno>
#include <cstddef>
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
// The history slides along a longer buffer: frames are appended, and only once every
// kSlideFrames frames is the history moved back to the buffer's start.
constexpr int kSlideFrames = 8;
constexpr int kBuffer = kHistory + kSlideFrames * kFrame;
// The counts a call can be given: an int16_t buffer holds at most PTRDIFF_MAX bytes.
constexpr std::size_t kMostSamples = static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(int16_t);

static_assert(kPitchMax / 4 <= kDelay, "the first seam must lie in samples not yet output");
static_assert(kCorrLength + kPitchMax <= kHistory, "the pitch search stays in the history");
static_assert(kFrame + kDelay <= kHistory, "output is read from the history");

}  // namespace

struct G711Plc {
  int16_t buffer[kBuffer];    // the signal as output will give it; the history ends at end
  int16_t stretch[kStretch];  // the history's last periods, taken when a loss begins
  int end = kHistory;         // one past the newest sample in buffer
  int lost = 0;               // consecutive lost frames so far, at most kLostCountMost
  int pitch = 0;
  int seam = 0;               // overlap of a seam inside the loss: a quarter period
  int length = 0;             // samples of stretch repeated: one, two or three periods
  int position = 0;           // next sample of the repeated part
  int made = 0;               // samples synthesised since the loss began
  // The streaming calls: the frame under way, counted from the stream's start.
  int taken = 0;              // its samples seen so far
  bool early = false;         // concealed already: a sample of it was lost
  int16_t pending[kFrame];    // its received samples, while none is lost
};

namespace {

// Exact division by the small divisors of the seams and the fade: u / d for u < 2^24 is
// (u * kInverse[d]) >> 40, the error u * (kInverse[d] * d - 2^40) / 2^40 staying below
// 1 / d. A multiply instead of a division in every sample's loop.
constexpr int kMostDivisor = kFadeSamples;
struct Inverses {
  uint64_t of[kMostDivisor + 1];
  constexpr Inverses() : of() {
    for (int d = 1; d <= kMostDivisor; ++d) of[d] = ((uint64_t{1} << 40) + static_cast<uint64_t>(d) - 1) / static_cast<uint64_t>(d);
  }
};
constexpr Inverses kInverse;

// num / d rounded to nearest, halves away from zero, for |num| + d / 2 < 2^24.
inline int RoundedDiv(int32_t num, int d) {
  const uint32_t sign = num < 0 ? 0xFFFFFFFFu : 0u;
  const uint32_t magnitude = (static_cast<uint32_t>(num) ^ sign) - sign;
  const uint32_t q = static_cast<uint32_t>(((magnitude + static_cast<uint32_t>(d / 2)) * kInverse.of[d]) >> 40);
  return static_cast<int32_t>((q ^ sign) - sign);
}

// a fading out into b over a seam: weight of b at step i (0-based) of n is (i + 1) / (n + 1).
inline int16_t CrossFade(int a, int b, int i, int n) {
  return static_cast<int16_t>(RoundedDiv(a * (n - i) + b * (i + 1), n + 1));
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

// Sum of x[i] * y[i] over n <= 127 samples of at most 4096 in magnitude: fits 32 bits.
inline int32_t Dot(const int16_t *x, const int16_t *y, int n) {
  int32_t sum = 0;
  for (int i = 0; i < n; ++i) sum += x[i] * y[i];
  return sum;
}

// The lag from kPitchMin to kPitchMax whose stretch of history best matches the last
// 20 ms, by normalised cross-correlation c / sqrt(e). Samples lose 3 bits here, so that
// c * c and e fit 64 bits and the comparison c1^2 e2 > c2^2 e1 stays exact. Ties keep the
// shorter lag (a multiple of the period matches as well as the period). The energy of
// each lag's stretch follows from the previous lag's by one sample in and one out.
int FindPitch(const int16_t *history) {
  constexpr int kSpan = kCorrLength + kPitchMax;
  int16_t s[kSpan];
  const int16_t *from = history + kHistory - kSpan;
  for (int i = 0; i < kSpan; ++i) s[i] = static_cast<int16_t>(from[i] >> 3);
  const int16_t *recent = s + kPitchMax;
  int64_t e = 0;
  for (int i = 0; i < kCorrLength; ++i) e += s[kPitchMax - kPitchMin + i] * s[kPitchMax - kPitchMin + i];
  int best = kPitchMin;
  uint64_t best_c2 = 0, best_e = 1;
  constexpr int kHalf = kCorrLength / 2;
  static_assert(kHalf <= 127, "a half's products fit 32 bits");
  for (int lag = kPitchMin; lag <= kPitchMax; ++lag) {
    const int16_t *past = recent - lag;
    const int64_t c = static_cast<int64_t>(Dot(recent, past, kHalf)) + Dot(recent + kHalf, past + kHalf, kHalf);
    if (c > 0 && e != 0) {
      const uint64_t c2 = static_cast<uint64_t>(c) * static_cast<uint64_t>(c);
      if (ProductGreater(c2, best_e, best_c2, static_cast<uint64_t>(e))) {
        best = lag;
        best_c2 = c2;
        best_e = static_cast<uint64_t>(e);
      }
    }
    if (lag < kPitchMax) e += past[-1] * past[-1] - past[kCorrLength - 1] * past[kCorrLength - 1];
  }
  return best;
}

// count samples of the repetition from *position on, without attenuation.
void Repeat(const G711Plc *p, int *position, int16_t *dst, int count) {
  const int16_t *part = p->stretch + kStretch - p->length;
  while (count > 0) {
    int n = p->length - *position;
    if (n > count) n = count;
    std::memcpy(dst, part + *position, static_cast<std::size_t>(n) * sizeof *dst);
    dst += n;
    count -= n;
    *position += n;
    if (*position == p->length) *position = 0;
  }
}

// Synthesised samples at their place in the loss, from *made on: full level for 10 ms,
// then down by 20% each 10 ms, silent from 60 ms on.
void Attenuate(int16_t *v, int count, int *made) {
  int n = *made;
  int i = 0;
  for (; i < count && n < kFullGainSamples; ++i) ++n;
  for (; i < count && n < kFullGainSamples + kFadeSamples; ++i, ++n) {
    v[i] = static_cast<int16_t>(RoundedDiv(v[i] * (kFullGainSamples + kFadeSamples - n), kFadeSamples));
  }
  if (i < count) std::memset(v + i, 0, static_cast<std::size_t>(count - i) * sizeof *v);
  *made = n;  // silent from there on: no count that could overflow
}

// The buffer's room for one more frame: the history moves back to its start when full.
inline int16_t *Room(G711Plc *p) {
  if (p->end + kFrame > kBuffer) {
    std::memmove(p->buffer, p->buffer + p->end - kHistory, kHistory * sizeof(int16_t));
    p->end = kHistory;
  }
  return p->buffer + p->end;
}

// The first lost frame: the pitch, the last periods, and a seam from the signal's end
// into its repetition, laid over the history's last quarter period (not yet output).
void BeginLoss(G711Plc *p) {
  int16_t *history = p->buffer + p->end - kHistory;
  p->pitch = FindPitch(history);
  p->seam = p->pitch / 4;
  std::memcpy(p->stretch, history + kHistory - kStretch, sizeof p->stretch);
  for (int i = 0; i < p->seam; ++i) {
    const int at = kStretch - p->seam + i;
    p->stretch[at] = CrossFade(p->stretch[at], p->stretch[at - p->pitch], i, p->seam);
    history[kHistory - p->seam + i] = p->stretch[at];
  }
  p->length = p->pitch;
  p->position = 0;
  p->made = 0;
}

// A lost frame, appended to the history.
void LoseFrame(G711Plc *p) {
  int16_t *frame = Room(p);
  int from = 0;
  if (p->lost == 0) {
    BeginLoss(p);
    frame = p->buffer + p->end;  // BeginLoss keeps end
  } else if (p->lost < kGrowingFrames) {
    // One more period repeated in the second and third lost frames, up to three, joined
    // to the shorter repetition by a seam at the same phase one period earlier.
    const int phase = p->position;
    int16_t old_part[kPitchMax / 4];
    Repeat(p, &p->position, old_part, p->seam);
    p->length += p->pitch;
    p->position = phase;
    Repeat(p, &p->position, frame, p->seam);
    for (int i = 0; i < p->seam; ++i) frame[i] = CrossFade(old_part[i], frame[i], i, p->seam);
    from = p->seam;
  }
  Repeat(p, &p->position, frame + from, kFrame - from);
  Attenuate(frame, kFrame, &p->made);
  if (p->lost < kLostCountMost) ++p->lost;
  p->end += kFrame;
}

// A received frame as the concealer gives it: after a loss, the repetition as it would
// have gone on fades into the received signal over 4 ms per lost frame, at most 10 ms;
// after 60 ms of loss that is a ramp up from silence. position and made advance.
void Recover(const G711Plc *p, int16_t *frame, int *position, int *made) {
  const int overlap = p->lost * kRecoveryStep < kFrame ? p->lost * kRecoveryStep : kFrame;
  int16_t repeated[kFrame];
  Repeat(p, position, repeated, overlap);
  Attenuate(repeated, overlap, made);
  for (int i = 0; i < overlap; ++i) frame[i] = CrossFade(repeated[i], frame[i], i, overlap);
}

// A received frame, appended to the history (in may lie anywhere outside the buffer).
inline void ReceiveFrame(G711Plc *p, const int16_t *in) {
  int16_t *frame = Room(p);
  std::memcpy(frame, in, kFrame * sizeof *frame);
  if (p->lost > 0) {
    Recover(p, frame, &p->position, &p->made);
    p->lost = 0;
  }
  p->end += kFrame;
}

// Output samples [first, last) of the frame just appended, each kDelay samples older.
inline void Give(const G711Plc *p, int first, int last, int16_t *out) {
  std::memcpy(out, p->buffer + p->end - kFrame - kDelay + first, static_cast<std::size_t>(last - first) * sizeof *out);
}

// Output samples [first, last) of a frame not yet complete, none of it lost so far: as a
// received frame would give them. Its first kDelay samples are the history's, which a
// received frame leaves as they are.
void GiveProvisional(const G711Plc *p, int first, int last, int16_t *out) {
  for (; first < last && first < kDelay; ++first) *out++ = p->buffer[p->end - kDelay + first];
  if (first == last) return;
  int16_t frame[kFrame];
  std::memcpy(frame, p->pending, static_cast<std::size_t>(last - kDelay) * sizeof *frame);
  if (p->lost > 0) {
    int position = p->position, made = p->made;
    // The recovery reaches at most the samples asked for: the rest of frame is not read.
    std::memset(frame + (last - kDelay), 0, static_cast<std::size_t>(kFrame - (last - kDelay)) * sizeof *frame);
    Recover(p, frame, &position, &made);
  }
  std::memcpy(out, frame + first - kDelay, static_cast<std::size_t>(last - first) * sizeof *out);
}

// Samples of the stream in, received (in) or lost (in == nullptr), and as many out.
void Stream(G711Plc *p, const int16_t *in, std::size_t count, int16_t *out) {
  while (count > 0) {
    const int first = p->taken;
    const int n = count < static_cast<std::size_t>(kFrame - first) ? static_cast<int>(count) : kFrame - first;
    if (!p->early) {
      if (in == nullptr) {
        LoseFrame(p);
        p->early = true;
      } else {
        std::memcpy(p->pending + first, in, static_cast<std::size_t>(n) * sizeof *in);
        if (first + n == kFrame) ReceiveFrame(p, p->pending);
      }
    }
    p->taken = first + n;
    if (p->early || p->taken == kFrame) {
      Give(p, first, p->taken, out);
    } else {
      GiveProvisional(p, first, p->taken, out);
    }
    if (p->taken == kFrame) {
      p->taken = 0;
      p->early = false;
    }
    if (in != nullptr) in += n;
    out += n;
    count -= static_cast<std::size_t>(n);
  }
}

inline bool Refused(const G711Plc *plc, std::size_t count, bool buffers) {
  if (plc == nullptr || count > kMostSamples || (count > 0 && !buffers)) {
    errno = EINVAL;
    return true;
  }
  return false;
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
  if (plc->taken == 0) {
    LoseFrame(plc);
    Give(plc, 0, kFrame, out);
  } else {
    Stream(plc, nullptr, kFrame, out);
  }
  return 0;
}

extern "C" G711_API int G711PlcGoodFrame(G711Plc *plc, const int16_t *in, int16_t *out) {
  if (plc == nullptr || in == nullptr || out == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (plc->taken == 0) {
    ReceiveFrame(plc, in);  // in may be out: it is read before out is written
    Give(plc, 0, kFrame, out);
  } else {
    Stream(plc, in, kFrame, out);
  }
  return 0;
}

extern "C" G711_API int G711PlcReceive(G711Plc *plc, const int16_t *in, size_t count, int16_t *out) {
  if (Refused(plc, count, in != nullptr && out != nullptr)) return -1;
  Stream(plc, in, count, out);
  return 0;
}

extern "C" G711_API int G711PlcConceal(G711Plc *plc, size_t count, int16_t *out) {
  if (Refused(plc, count, out != nullptr)) return -1;
  Stream(plc, nullptr, count, out);
  return 0;
}

extern "C" G711_API int G711PlcFlush(G711Plc *plc, int16_t *out) {
  if (plc == nullptr || out == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (plc->taken > 0 && !plc->early) {
    // The stream ends inside a frame: the rest of it counts as received silence.
    std::memset(plc->pending + plc->taken, 0, static_cast<std::size_t>(kFrame - plc->taken) * sizeof(int16_t));
    ReceiveFrame(plc, plc->pending);
  }
  // The last kDelay positions: with a frame under way they lie inside it.
  const int last = plc->taken > 0 ? plc->taken : kFrame;
  Give(plc, last, last + kDelay, out);
  // As new, without a whole concealer's worth of stack for a fresh copy.
  std::memset(plc->buffer, 0, sizeof plc->buffer);
  plc->end = kHistory;
  plc->lost = plc->pitch = plc->seam = plc->length = plc->position = plc->made = 0;
  plc->taken = 0;
  plc->early = false;
  return 0;
}
