// Packet-loss concealment for G.711 in the manner of its Appendix I: 10 ms frames, a
// history of the decoded signal, the pitch period found by normalised cross-correlation,
// pitch-period repetition with overlap-add at every seam, a 3.75 ms delay that leaves
// room for the first seam, and attenuation of longer losses to silence after 60 ms.
// Integer arithmetic throughout, so that every platform gives the same samples.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "KestromAudioG711EVC.h"

#if defined(__GNUC__)
#define G711_NOINLINE __attribute__((noinline))
#define G711_INLINE inline __attribute__((always_inline))
#else
#define G711_NOINLINE
#define G711_INLINE inline
#endif
// The sample loops of the seams and the fade, also built for AVX2 and for AVX-512
// (x86-64-v4) and chosen at load time where the system can (x86-64 ELF): two and four
// times the lanes for their 64-bit products. Not
// under the sanitizers, whose runtimes are not ready when the loader picks a clone (the
// ThreadSanitizer build crashes there).
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define G711_PLC_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define G711_PLC_CLONES
#endif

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
constexpr int kSlideFrames = 32;
constexpr int kBuffer = kHistory + kSlideFrames * kFrame;
// The counts a call can be given: an int16_t buffer holds at most PTRDIFF_MAX bytes.
constexpr std::size_t kMostSamples = static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(int16_t);

static_assert(kPitchMax / 4 <= kDelay, "the first seam must lie in samples not yet output");
static_assert(kCorrLength + kPitchMax <= kHistory, "the pitch search stays in the history");
static_assert(kFrame + kDelay <= kHistory, "output is read from the history");
static_assert(2 * kPitchMin >= kFrame, "kFrame samples of the repetition span at most three periods");

}  // namespace

struct G711Plc {
  // The state a call reads first, ahead of the buffers: one cache line for the usual call.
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
  // The history's last periods, taken when a loss begins, and after them the repeated
  // part's first kFrame samples again: any kFrame samples of the repetition lie in a row.
  int16_t stretch[kStretch + kFrame];
  // The signal as output will give it; the history ends at end. The padding puts the
  // first frame received on a cache line's start, and each one after on a start or a
  // middle: fewer of the 64-byte stores cross a line.
  alignas(64) int16_t padding[(32 - kHistory % 32) % 32];
  int16_t buffer[kBuffer];
};

namespace {

// Exact division by a multiply: for the seams' divisors d (2 to kFrame + 1) and
// u < 2^23, u / d is (u * ceil(2^32 / d)) >> 32; for the fade's 400 and u < 2^25,
// (u * ceil(2^40 / 400)) >> 40. In each case u times the multiplier's excess over 2^k / d
// stays below 2^k / d, so the quotient is exact (checked for every u in range). No
// division in any sample's loop, and loops the compiler can vectorise.
constexpr int kMostSeam = kFrame + 1;
struct Inverses {
  uint32_t of[kMostSeam + 1];
  constexpr Inverses() : of() {
    for (int d = 2; d <= kMostSeam; ++d) of[d] = static_cast<uint32_t>(((uint64_t{1} << 32) + static_cast<uint64_t>(d) - 1) / static_cast<uint64_t>(d));
  }
};
constexpr Inverses kInverse;
constexpr uint32_t kFadeInverse = static_cast<uint32_t>(((uint64_t{1} << 40) + kFadeSamples - 1) / kFadeSamples);

// num / d rounded to nearest, halves away from zero, with inverse and shift as above.
inline int32_t RoundedDiv(int32_t num, int32_t half, uint32_t inverse, int shift) {
  const uint32_t sign = num < 0 ? 0xFFFFFFFFu : 0u;
  const uint32_t magnitude = (static_cast<uint32_t>(num) ^ sign) - sign;
  const uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(magnitude + static_cast<uint32_t>(half)) * inverse) >> shift);
  return static_cast<int32_t>((q ^ sign) - sign);
}

// a fading out into b over a seam of n samples: b's weight at step i (0-based) is
// (i + 1) / (n + 1), the sum rounded to nearest, halves away from zero.
G711_PLC_CLONES void CrossFade(const int16_t *a, const int16_t *b, int16_t *dst, int n) {
  const uint32_t inverse = kInverse.of[n + 1];
  const int32_t half = (n + 1) / 2;
  for (int i = 0; i < n; ++i) {
    dst[i] = static_cast<int16_t>(RoundedDiv(a[i] * (n - i) + b[i] * (i + 1), half, inverse, 32));
  }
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

// After the repeated part, its first kFrame samples again, wrapping where a period is
// shorter: a sample at or past the part's end is the one a period before it, written
// already by this forward loop.
void WrapStretch(G711Plc *p) {
  int16_t *end = p->stretch + kStretch;
  const int16_t *part = end - p->length;
  for (int i = 0; i < kFrame; ++i) end[i] = part[i];
}

// The next count (at most kFrame) samples of the repetition, in a row, from *position on;
// *position moves past them.
inline const int16_t *Repeated(const G711Plc *p, int *position, int count) {
  const int16_t *from = p->stretch + kStretch - p->length + *position;
  int next = *position + count;
  while (next >= p->length) next -= p->length;  // at most twice: a period is kFrame / 2 or more
  *position = next;
  return from;
}

// count (at most kFrame) samples of the repetition, without attenuation.
void Repeat(const G711Plc *p, int *position, int16_t *dst, int count) {
  std::memcpy(dst, Repeated(p, position, count), static_cast<std::size_t>(count) * sizeof *dst);
}

// A synthesised sample's gain, in kFadeSamples-ths, at its place in the loss (made
// samples before it): full level for 10 ms, then down by 20% each 10 ms, silent from
// 60 ms on.
G711_INLINE int Gain(int made) {
  const int gain = kFullGainSamples + kFadeSamples - made;
  return gain > kFadeSamples ? kFadeSamples : gain > 0 ? gain : 0;
}

// r * gain / kFadeSamples rounded to nearest, halves away from zero, as
// floor((v + 200 - (v < 0)) / 400) takes them, on a value made positive by an offset of
// 32768 * 400: no sign to split off in a vectorised loop. Exact for every int16_t r and
// gain up to kFadeSamples (checked exhaustively): at the full gain, r itself.
G711_INLINE int32_t Fade(int32_t r, int gain) {
  constexpr int32_t kOffset = 32768 * kFadeSamples + kFadeSamples / 2;
  const uint32_t v = static_cast<uint32_t>(r * gain + kOffset - (r < 0 ? 1 : 0));  // below 2^25
  return static_cast<int32_t>((static_cast<uint64_t>(v) * kFadeInverse) >> 40) - 32768;
}

// count synthesised samples from src, at their place in the loss from *made on, to dst
// (which may be src).
G711_PLC_CLONES void Attenuate(const int16_t *src, int16_t *dst, int count, int *made) {
  const int n = *made;
  for (int k = 0; k < count; ++k) dst[k] = static_cast<int16_t>(Fade(src[k], Gain(n + k)));
  // silent from there on: no count that could overflow
  *made = n + count < kFullGainSamples + kFadeSamples ? n + count : kFullGainSamples + kFadeSamples;
}

// kDelay samples, always in the same pieces (16, 16, 16, 8 and 4 bytes). A received
// frame's last kDelay samples are stored this way, and the next frame's output loads them
// the same way: each load then finds its piece in one store of the call before, not
// astride two, and need not wait for the stores to reach the cache.
inline void CopyHeld(int16_t *dst, const int16_t *src) {
  static_assert(kDelay == 30, "the pieces cover kDelay samples");
  std::memcpy(dst, src, 24 * sizeof *dst);
  std::memcpy(dst + 24, src + 24, 4 * sizeof *dst);
  std::memcpy(dst + 28, src + 28, 2 * sizeof *dst);
}

// A received frame into the history, its last kDelay samples in the pieces above.
inline void StoreFrame(int16_t *dst, const int16_t *in) {
  std::memcpy(dst, in, (kFrame - kDelay) * sizeof *dst);
  CopyHeld(dst + kFrame - kDelay, in + kFrame - kDelay);
}

// The buffer's room for count more samples (at most kSlideFrames frames): the history
// moves back to its start when full.
G711_NOINLINE void Slide(G711Plc *p) {
  std::memmove(p->buffer, p->buffer + p->end - kHistory, kHistory * sizeof(int16_t));
  p->end = kHistory;
}

inline int16_t *Room(G711Plc *p, int count = kFrame) {
  if (p->end + count > kBuffer) Slide(p);
  return p->buffer + p->end;
}

// The first lost frame: the pitch, the last periods, and a seam from the signal's end
// into its repetition, laid over the history's last quarter period (not yet output).
void BeginLoss(G711Plc *p) {
  int16_t *history = p->buffer + p->end - kHistory;
  p->pitch = FindPitch(history);
  p->seam = p->pitch / 4;
  // Only the last three periods are ever repeated: the rest of stretch is not read.
  const int kept = kGrowingFrames * p->pitch;
  std::memcpy(p->stretch + kStretch - kept, history + kHistory - kept, static_cast<std::size_t>(kept) * sizeof(int16_t));
  // The seam's second half lies a period back, before the seam: untouched by it.
  int16_t *seam = p->stretch + kStretch - p->seam;
  CrossFade(seam, seam - p->pitch, seam, p->seam);
  std::memcpy(history + kHistory - p->seam, seam, static_cast<std::size_t>(p->seam) * sizeof *seam);
  p->length = p->pitch;
  WrapStretch(p);
  p->position = 0;
  p->made = 0;
}

// A frame made in frame appended to the history, and its output (when out is given): the
// history's held samples, then the frame's first ones, from frame rather than from the
// copy just stored at another alignment, which the processor would have to wait for.
inline void Append(G711Plc *p, const int16_t *frame, int16_t *out) {
  int16_t *dst = Room(p);
  StoreFrame(dst, frame);
  if (out != nullptr) {
    CopyHeld(out, dst - kDelay);
    std::memcpy(out + kDelay, frame, (kFrame - kDelay) * sizeof *out);
  }
  p->end += kFrame;
}

// A lost frame, appended to the history; its output to out, if given.
void LoseFrame(G711Plc *p, int16_t *out) {
  int16_t frame[kFrame] = {};  // all written below; zeroed so that no compiler doubts it
  int from = 0;
  if (p->lost == 0) {
    Room(p);  // the history where BeginLoss reads it
    BeginLoss(p);
  } else if (p->lost < kGrowingFrames) {
    // One more period repeated in the second and third lost frames, up to three, joined
    // to the shorter repetition by a seam at the same phase one period earlier.
    const int phase = p->position;
    // A copy: WrapStretch below rewrites the samples behind the part, where it may lie.
    int16_t old_part[kPitchMax / 4] = {};
    Repeat(p, &p->position, old_part, p->seam);
    p->length += p->pitch;
    WrapStretch(p);
    p->position = phase;
    CrossFade(old_part, Repeated(p, &p->position, p->seam), frame, p->seam);
    from = p->seam;
    Attenuate(frame, frame, from, &p->made);
  }
  Attenuate(Repeated(p, &p->position, kFrame - from), frame + from, kFrame - from, &p->made);
  if (p->lost < kLostCountMost) ++p->lost;
  Append(p, frame, out);
}

// A received frame as the concealer gives it: after a loss, the repetition as it would
// have gone on fades into the received signal over 4 ms per lost frame, at most 10 ms;
// after 60 ms of loss that is a ramp up from silence. The repetition's attenuation and
// the cross-fade in one pass; in may be frame. The cross-fade's divisor is odd, so no
// quotient ends in a half, and an offset of 32768 divisors makes the value positive: no
// sign to split off. Its quotient is RoundedDiv's for every value the loop can meet
// (checked exhaustively).
template <int kOverlap>
G711_INLINE void FadeInto(const int16_t *repeated, const int16_t *in, int16_t *frame, int made) {
  constexpr int kDivisor = kOverlap + 1;
  static_assert(kDivisor % 2 == 1, "no halves to round");
  constexpr uint32_t kInverseOf = kInverse.of[kDivisor];
  constexpr int32_t kCrossOffset = 32768 * kDivisor + kDivisor / 2;
  for (int k = 0; k < kOverlap; ++k) {
    const int32_t faded = Fade(repeated[k], Gain(made + k));
    const uint32_t m = static_cast<uint32_t>(faded * (kOverlap - k) + in[k] * (k + 1) + kCrossOffset);  // below 2^23
    frame[k] = static_cast<int16_t>(static_cast<int32_t>((static_cast<uint64_t>(m) * kInverseOf) >> 32) - 32768);
  }
}
// One function for each overlap: the clones are built from plain functions only.
G711_PLC_CLONES void FadeInto32(const int16_t *repeated, const int16_t *in, int16_t *frame, int made) {
  FadeInto<32>(repeated, in, frame, made);
}
G711_PLC_CLONES void FadeInto64(const int16_t *repeated, const int16_t *in, int16_t *frame, int made) {
  FadeInto<64>(repeated, in, frame, made);
}
G711_PLC_CLONES void FadeInto80(const int16_t *repeated, const int16_t *in, int16_t *frame, int made) {
  FadeInto<80>(repeated, in, frame, made);
}

// The recovered start of the frame received in, into frame[0, overlap) (in may be
// frame); returns the overlap. position and made advance, made stopping at the silence.
int Recover(const G711Plc *p, const int16_t *in, int16_t *frame, int *position, int *made) {
  static_assert(kFrame == 80 && kRecoveryStep == 32, "the overlaps are 32, 64 and 80 samples");
  const int overlap = p->lost * kRecoveryStep < kFrame ? p->lost * kRecoveryStep : kFrame;
  const int16_t *repeated = Repeated(p, position, overlap);
  if (overlap == 32) {
    FadeInto32(repeated, in, frame, *made);
  } else if (overlap == 64) {
    FadeInto64(repeated, in, frame, *made);
  } else {
    FadeInto80(repeated, in, frame, *made);
  }
  *made = *made + overlap < kFullGainSamples + kFadeSamples ? *made + overlap : kFullGainSamples + kFadeSamples;
  return overlap;
}

// The rest of a frame that ends a loss, after its recovered start in dst: into the
// history from in, and the output, if asked for. Where in is not out, the samples past
// the recovery come from in itself rather than from the copy just stored; where it is, in
// has been read whole before out is written.
template <int kOverlap>
G711_INLINE void EndLoss(const int16_t *in, int16_t *dst, int16_t *out) {
  constexpr int kOwn = kFrame - kDelay;  // the frame's samples in its own output
  constexpr int kRecovered = kOverlap < kOwn ? kOverlap : kOwn;
  std::memcpy(dst + kOverlap, in + kOverlap, (kFrame - kOverlap) * sizeof *dst);
  if (out == nullptr) return;
  CopyHeld(out, dst - kDelay);
  if (in == out) {
    std::memcpy(out + kDelay, dst, kOwn * sizeof *out);
    return;
  }
  std::memcpy(out + kDelay, dst, kRecovered * sizeof *out);
  std::memcpy(out + kDelay + kRecovered, in + kRecovered, (kOwn - kRecovered) * sizeof *out);
}

// A received frame, appended to the history; its output to out, if given (in may be out).
void ReceiveFrame(G711Plc *p, const int16_t *in, int16_t *out) {
  if (p->lost == 0) {
    int16_t frame[kFrame];  // in may be out, which Append writes before it has read frame
    std::memcpy(frame, in, sizeof frame);
    Append(p, frame, out);
    return;
  }
  int16_t *dst = Room(p);
  const int overlap = Recover(p, in, dst, &p->position, &p->made);
  if (overlap == 32) {
    EndLoss<32>(in, dst, out);
  } else if (overlap == 64) {
    EndLoss<64>(in, dst, out);
  } else {
    EndLoss<80>(in, dst, out);
  }
  p->lost = 0;
  p->end += kFrame;
}

// Frame by frame, each copy of a size the compiler knows: a short string instruction
// would cost more than the copy itself.
inline void CopyFrames(int16_t *dst, const int16_t *src, int frames) {
  for (int f = 0; f < frames; ++f) std::memcpy(dst + f * kFrame, src + f * kFrame, kFrame * sizeof *dst);
}

// In place: the buffer's samples move on by kDelay, the held ones come in front.
G711_NOINLINE void ShiftInPlace(int16_t *out, int n, const int16_t *held) {
  std::memmove(out + kDelay, out, static_cast<std::size_t>(n - kDelay) * sizeof *out);
  CopyHeld(out, held);
}

// Whole received frames with no loss to recover from (frames at most kSlideFrames):
// into the history, and out kDelay samples later. Where in is not out, the output comes
// from in itself, not from the copy just stored at another alignment, which the processor
// would have to wait for.
inline void PassReceivedIn(G711Plc *p, const int16_t *in, int frames, int16_t *out) {
  const int n = frames * kFrame;
  int16_t *dst = Room(p, n);
  for (int f = 0; f < frames; ++f) StoreFrame(dst + f * kFrame, in + f * kFrame);
  if (in != out) {
    CopyHeld(out, dst - kDelay);
    CopyFrames(out + kDelay, in, frames - 1);
    std::memcpy(out + kDelay + n - kFrame, in + n - kFrame, (kFrame - kDelay) * sizeof *out);
  } else {
    ShiftInPlace(out, n, dst - kDelay);
  }
  p->end += n;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same copies 32 bytes at a time where the CPU has AVX2: fewer stores, and the stores
// are what a received frame costs. The held samples go in their own pieces (32, 16, 8
// and 4 bytes), stored and loaded alike as above.
#define G711_PLC_AVX2 __attribute__((target("avx2")))
G711_PLC_AVX2 inline void Copy32(int16_t *dst, const int16_t *src) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src)));
}
G711_PLC_AVX2 inline void CopyHeldAvx2(int16_t *dst, const int16_t *src) {
  Copy32(dst, src);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16), _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16)));
  std::memcpy(dst + 24, src + 24, 4 * sizeof *dst);
  std::memcpy(dst + 28, src + 28, 2 * sizeof *dst);
}
// The kFrame - kDelay samples before the held ones.
G711_PLC_AVX2 inline void CopyHeadAvx2(int16_t *dst, const int16_t *src) {
  static_assert(kFrame - kDelay == 50, "three registers and two samples");
  Copy32(dst, src);
  Copy32(dst + 16, src + 16);
  Copy32(dst + 32, src + 32);
  std::memcpy(dst + 48, src + 48, 2 * sizeof *dst);
}
G711_NOINLINE G711_PLC_AVX2 void ShiftInPlaceAvx2(int16_t *out, int n, const int16_t *held) {
  std::memmove(out + kDelay, out, static_cast<std::size_t>(n - kDelay) * sizeof *out);
  CopyHeldAvx2(out, held);
}
G711_PLC_AVX2 void PassReceivedAvx2(G711Plc *p, const int16_t *in, int frames, int16_t *out) {
  const int n = frames * kFrame;
  int16_t *dst = Room(p, n);
  for (int f = 0; f < frames; ++f) {
    CopyHeadAvx2(dst + f * kFrame, in + f * kFrame);
    CopyHeldAvx2(dst + f * kFrame + kFrame - kDelay, in + f * kFrame + kFrame - kDelay);
  }
  if (in != out) {
    CopyHeldAvx2(out, dst - kDelay);
    for (int f = 0; f + 1 < frames; ++f) {
      for (int i = 0; i < kFrame; i += 16) Copy32(out + kDelay + f * kFrame + i, in + f * kFrame + i);
    }
    CopyHeadAvx2(out + kDelay + n - kFrame, in + n - kFrame);
  } else {
    ShiftInPlaceAvx2(out, n, dst - kDelay);
  }
  p->end += n;
}
// Whole frames 64 bytes at a time where the CPU has AVX-512: a frame is three stores into
// the history and three to the output, a pair of frames five and five. The output is the
// input moved on by kDelay samples, a shift of one 32-bit lane across two registers, so
// no output store waits for a history store of this call. The call's last 32 samples go
// into the history in one store, and the next call loads its held samples back with one
// load of the same place and size. All of a frame or a pair is loaded before its output is
// stored: in may be out.
#define G711_PLC_AVX512 __attribute__((target("avx512f")))
// dst is where the frames go in the history, just past the held samples. A leaf that
// returns the call's result, so that the exports can jump to it.
G711_NOINLINE G711_PLC_AVX512 int CopyFramesAvx512(int16_t *dst, const int16_t *in, int frames, int16_t *out) {
  static_assert(kFrame == 80 && kDelay == 30, "a frame is 32 + 32 + 16 samples, moved on by 15 lanes");
  __m512i held = _mm512_loadu_si512(dst - 32);  // the last 30 samples in its upper lanes
  // Two frames are five whole registers: five stores into the history and five out.
  for (; frames >= 2; frames -= 2) {
    __m512i x[5];
    for (int j = 0; j < 5; ++j) x[j] = _mm512_loadu_si512(in + 32 * j);
    for (int j = 0; j < 5; ++j) _mm512_storeu_si512(dst + 32 * j, x[j]);
    _mm512_storeu_si512(out, _mm512_mask_alignr_epi32(x[0], 0xFFFF, x[0], held, 1));
    for (int j = 1; j < 5; ++j) _mm512_storeu_si512(out + 32 * j, _mm512_mask_alignr_epi32(x[j], 0xFFFF, x[j], x[j - 1], 1));
    held = x[4];
    in += 2 * kFrame;
    out += 2 * kFrame;
    dst += 2 * kFrame;
  }
  for (int f = 0; f < frames; ++f) {
    const __m512i a = _mm512_loadu_si512(in);       // samples 0 to 31
    const __m512i b = _mm512_loadu_si512(in + 32);  // 32 to 63
    const __m512i c = _mm512_loadu_si512(in + 48);  // 48 to 79
    const __m256i middle = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32));
    const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + kFrame - kDelay - 16));
    _mm512_storeu_si512(dst, a);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 32), middle);
    _mm512_storeu_si512(dst + 48, c);
    // The masked forms, all lanes set: the plain ones trip GCC 12's uninitialised warning.
    _mm512_storeu_si512(out, _mm512_mask_alignr_epi32(a, 0xFFFF, a, held, 1));
    _mm512_storeu_si512(out + 32, _mm512_mask_alignr_epi32(b, 0xFFFF, b, a, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 64), tail);
    held = c;
    in += kFrame;
    out += kFrame;
    dst += kFrame;
  }
  return 0;
}

// The widest copies the CPU has, asked on the first received packet rather than when the
// library loads (a sanitizer's runtime may not be ready then).
enum Copies { kCopiesUnknown, kCopiesPlain, kCopiesAvx2, kCopiesAvx512 };
std::atomic<int> copies{kCopiesUnknown};
G711_NOINLINE int FindCopies() {
  __builtin_cpu_init();
  const int found = __builtin_cpu_supports("avx512f") ? kCopiesAvx512 : __builtin_cpu_supports("avx2") ? kCopiesAvx2 : kCopiesPlain;
  copies.store(found, std::memory_order_relaxed);
  return found;
}
// Any other CPU, the first call, or a history that must slide first.
G711_NOINLINE int PassReceivedOther(G711Plc *p, const int16_t *in, int frames, int16_t *out) {
  int have = copies.load(std::memory_order_relaxed);
  if (have == kCopiesUnknown) have = FindCopies();
  if (have == kCopiesAvx512) {
    int16_t *dst = Room(p, frames * kFrame);
    p->end += frames * kFrame;
    return CopyFramesAvx512(dst, in, frames, out);
  }
  if (have == kCopiesAvx2) {
    PassReceivedAvx2(p, in, frames, out);
  } else {
    PassReceivedIn(p, in, frames, out);
  }
  return 0;
}
// The usual case calls nothing but the copy, so the exports need no stack frame.
inline int PassReceived(G711Plc *p, const int16_t *in, int frames, int16_t *out) {
  if (copies.load(std::memory_order_relaxed) == kCopiesAvx512 && p->end + frames * kFrame <= kBuffer) {
    int16_t *dst = p->buffer + p->end;
    p->end += frames * kFrame;
    return CopyFramesAvx512(dst, in, frames, out);
  }
  return PassReceivedOther(p, in, frames, out);
}
#else
inline int PassReceived(G711Plc *p, const int16_t *in, int frames, int16_t *out) {
  PassReceivedIn(p, in, frames, out);
  return 0;
}
#endif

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
    Recover(p, frame, frame, &position, &made);
  }
  std::memcpy(out, frame + first - kDelay, static_cast<std::size_t>(last - first) * sizeof *out);
}

// Samples of the stream in, received (in) or lost (in == nullptr), and as many out. Kept
// out of line, so that the received frame's short path needs no stack of its own.
G711_NOINLINE int Stream(G711Plc *p, const int16_t *in, std::size_t count, int16_t *out) {
  if (p->taken == 0 && in != nullptr) {
    // Whole received frames from a frame's start, with no loss to recover from: into the
    // history in one copy and out of it in another.
    while (count >= static_cast<std::size_t>(kFrame)) {
      int n = kFrame;
      if (p->lost > 0) {
        ReceiveFrame(p, in, out);
      } else {
        const std::size_t frames = count / kFrame < static_cast<std::size_t>(kSlideFrames) ? count / kFrame : kSlideFrames;
        n = static_cast<int>(frames) * kFrame;
        PassReceived(p, in, static_cast<int>(frames), out);
      }
      in += n;
      out += n;
      count -= static_cast<std::size_t>(n);
    }
  }
  while (count > 0) {
    const int first = p->taken;
    const int n = count < static_cast<std::size_t>(kFrame - first) ? static_cast<int>(count) : kFrame - first;
    const bool whole = n == kFrame;  // given out with the frame
    if (!p->early) {
      if (in == nullptr) {
        LoseFrame(p, whole ? out : nullptr);
        p->early = true;
      } else {
        std::memcpy(p->pending + first, in, static_cast<std::size_t>(n) * sizeof *in);
        if (first + n == kFrame) ReceiveFrame(p, p->pending, whole ? out : nullptr);
      }
    }
    p->taken = first + n;
    if (whole) {
    } else if (p->early || p->taken == kFrame) {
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
  return 0;
}

inline bool Refused(const G711Plc *plc, std::size_t count, bool buffers) {
  return plc == nullptr || count > kMostSamples || (count > 0 && !buffers);
}

// Out of line, so that the exports' usual paths need no stack frame.
G711_NOINLINE int Invalid() {
  errno = EINVAL;
  return -1;
}

}  // namespace

extern "C" G711_API G711Plc *G711PlcCreate(void) {
  G711Plc *p = new (std::nothrow) G711Plc{};
  if (p == nullptr) errno = ENOMEM;
  return p;
}

extern "C" G711_API void G711PlcDestroy(G711Plc *plc) { delete plc; }

extern "C" G711_API int G711PlcLostFrame(G711Plc *plc, int16_t *out) {
  if (plc == nullptr || out == nullptr) return Invalid();
  if (plc->taken != 0) return Stream(plc, nullptr, kFrame, out);
  LoseFrame(plc, out);
  return 0;
}

extern "C" G711_API int G711PlcGoodFrame(G711Plc *plc, const int16_t *in, int16_t *out) {
  if (plc == nullptr || in == nullptr || out == nullptr) return Invalid();
  if (plc->taken != 0) return Stream(plc, in, kFrame, out);
  if (plc->lost == 0) return PassReceived(plc, in, 1, out);
  ReceiveFrame(plc, in, out);
  return 0;
}

extern "C" G711_API int G711PlcReceive(G711Plc *plc, const int16_t *in, size_t count, int16_t *out) {
  if (Refused(plc, count, in != nullptr && out != nullptr)) return Invalid();
  if (plc->taken == 0 && plc->lost == 0 && count % kFrame == 0 && count > 0 &&
      count <= static_cast<std::size_t>(kSlideFrames * kFrame)) {
    // Whole frames with no loss to recover from: the usual packet, without the stream's loop.
    return PassReceived(plc, in, static_cast<int>(count / kFrame), out);
  }
  return Stream(plc, in, count, out);
}

extern "C" G711_API int G711PlcConceal(G711Plc *plc, size_t count, int16_t *out) {
  if (Refused(plc, count, out != nullptr)) return Invalid();
  return Stream(plc, nullptr, count, out);
}

extern "C" G711_API int G711PlcFlush(G711Plc *plc, int16_t *out) {
  if (plc == nullptr || out == nullptr) return Invalid();
  if (plc->taken > 0 && !plc->early) {
    // The stream ends inside a frame: the rest of it counts as received silence.
    std::memset(plc->pending + plc->taken, 0, static_cast<std::size_t>(kFrame - plc->taken) * sizeof(int16_t));
    ReceiveFrame(plc, plc->pending, nullptr);
  }
  // The last kDelay positions: with a frame under way they lie inside it.
  const int last = plc->taken > 0 ? plc->taken : kFrame;
  Give(plc, last, last + kDelay, out);
  // As new, without a whole concealer's worth of stack for a fresh copy. Only the history
  // is ever read before it is written.
  std::memset(plc->buffer, 0, kHistory * sizeof(int16_t));
  plc->end = kHistory;
  plc->lost = plc->pitch = plc->seam = plc->length = plc->position = plc->made = 0;
  plc->taken = 0;
  plc->early = false;
  return 0;
}
