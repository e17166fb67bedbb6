#include "g711.h"

#include <cstdio>
#include <cstring>
#include <limits>

// The lane kernels must be inlined into the block loops before the vectoriser runs.
#if defined(__GNUC__)
#define G711_LANE inline __attribute__((always_inline))
#else
#define G711_LANE inline
#endif

namespace {

constexpr int kSegmentCount = static_cast<int>(G711SegmentEnds.size());

constexpr char kErrorLine[] = "Error, empty data or transmit failed, exit !\n";

// The guard: nothing given at all, or work asked of a buffer that is not there.
bool Refused(const void *input, const void *output, int count) {
  if (input == nullptr && output == nullptr && count == 0) return true;
  return count > 0 && (input == nullptr || output == nullptr);
}

// Lane kernels for the block loops: branch-free and table-free, so that SSE2 or NEON
// code comes out of plain C++.
//
// A G.711 code is a tiny floating-point number: the segment is an exponent and the
// quantisation field the four bits after the leading one. The conversion of an integer
// to float (exact below 2^24) finds that leading one in a single instruction, and the
// IEEE binary32 layout (sign, 8 exponent bits, 23 mantissa bits) puts exponent and the
// top four mantissa bits side by side: bits >> 19 is 16 * (exponent + 127) + field. A
// magnitude whose leading one is bit 7 + seg has float exponent 7 + seg, so subtracting
// 16 * 134 leaves (seg << 4) | field, with the shift that the segment asks for. Every
// float here is a normal number holding an exact integer, so rounding and flush-to-zero
// modes cannot change a result.
static_assert(std::numeric_limits<float>::is_iec559, "IEEE binary32 float layout");

constexpr int32_t kExponentBias = 16 * (127 + 7);  // 2144

G711_LANE int32_t FloatBitsOf(int32_t value) {
  const float f = static_cast<float>(value);
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return static_cast<int32_t>(bits);
}

G711_LANE int32_t IntFromFloatBits(int32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return static_cast<int32_t>(f);
}

// G711LinearToALaw without branches, for each rounding of negative samples: their
// magnitude is -x - kNegativeOffset.
template <int kNegativeOffset>
G711_LANE uint8_t ALawEncodeLane(int16_t x) {
  const int16_t sign = static_cast<int16_t>(x >> 15);  // 0 or -1
  // x for x >= 0, otherwise -x - offset, computed as ~x - (offset - 1) to stay in 16 bits;
  // with this library's offset of 8, -1..-7 give 0.
  int16_t m = static_cast<int16_t>((x ^ sign) - (sign & (kNegativeOffset - 1)));
  if (kNegativeOffset > 1) m = m < 0 ? 0 : m;
  // Segments 1..7 from the float form; segment 0 is linear (m >> 4), and the larger of
  // the two is right everywhere: below 256 the float form gives at most m >> 4.
  const int32_t floating = (FloatBitsOf(m) >> 19) - kExponentBias;
  const int16_t linear = static_cast<int16_t>(m >> 4 < G711FieldMask ? m >> 4 : G711FieldMask);
  const int16_t code = static_cast<int16_t>(floating > linear ? floating : linear);
  const int16_t mask = static_cast<int16_t>(G711ALawAlternateBits | (~sign & G711SignBit));
  return static_cast<uint8_t>(code ^ mask);
}

// A negative sample's biased magnitude is kNegativeBias - x.
template <int kNegativeBias>
G711_LANE uint8_t MuLawEncodeLane(int16_t x) {
  const int16_t sign = static_cast<int16_t>(x >> 15);
  // x + 132, or bias - x computed as ~x + bias + 1. Saturating at 32767 gives the same
  // code as the clip that larger magnitudes get; m >= 131 always has its leading one at
  // bit 7 or above, so the float form alone is the code.
  int32_t m = (x ^ sign) + G711MuLawBias + (sign & (kNegativeBias + 1 - G711MuLawBias));
  m = m > G711SegmentEnds.back() ? G711SegmentEnds.back() : m;
  const int32_t code = (FloatBitsOf(m) >> 19) - kExponentBias;
  const int32_t mask = G711MagnitudeBits | (~sign & G711SignBit);
  return static_cast<uint8_t>(code ^ mask);
}

// value, or -value when negative is -1.
G711_LANE int16_t Negate(int16_t value, int16_t negative) {
  return static_cast<int16_t>((value ^ negative) - negative);
}

// Decoding builds the float the other way round: (seg << 4 | field) + 2144 in the
// exponent and field position, and a half step (bit 18) below the field, is
// 2^(seg + 7) * (1 + (2 * field + 1) / 32), the middle of the quantisation interval.

G711_LANE int16_t ALawDecodeLane(uint8_t code) {
  const int16_t b = static_cast<int16_t>((code ^ G711ALawAlternateBits) & G711MagnitudeBits);
  // Segment 0 is linear, 16 * field + 8: segment 1's value less 256.
  const int16_t linear = static_cast<int16_t>(b < 16 ? 16 : 0);
  const int32_t value = IntFromFloatBits(((b + linear + kExponentBias) << 19) | (1 << 18));
  return Negate(static_cast<int16_t>(value - 16 * linear), static_cast<int16_t>((code >> 7) - 1));
}

G711_LANE int16_t MuLawDecodeLane(uint8_t code) {
  const int16_t u = static_cast<int16_t>(static_cast<uint8_t>(~code));
  // ((field << 3) + 132) << seg is exactly the float form; the bias of 132 comes off.
  const int32_t value = IntFromFloatBits((((u & G711MagnitudeBits) + kExponentBias) << 19) | (1 << 18));
  return Negate(static_cast<int16_t>(value - G711MuLawBias), static_cast<int16_t>(-(u >> 7)));
}

// Fixed-length inner blocks let the compiler vectorise at -O2; a loop over a runtime
// count stays scalar there. 64 for bulk, 16 for what is left, then a scalar tail.
template <typename In, typename Out, Out (*Lane)(In)>
void ConvertAll(const In *__restrict in, Out *__restrict out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    for (std::size_t k = 0; k < 64; ++k) out[i + k] = Lane(in[i + k]);
  }
  for (; i + 16 <= n; i += 16) {
    for (std::size_t k = 0; k < 16; ++k) out[i + k] = Lane(in[i + k]);
  }
  for (; i < n; ++i) out[i] = Lane(in[i]);
}

// The block calls: the guard and the progress line around the quiet loop.
int EncodeBlock(void (*convert)(const int16_t *, uint8_t *, std::size_t), const int16_t *samples,
                uint8_t *codes, int size_bytes, const char *start_line) {
  if (Refused(samples, codes, size_bytes)) {
    std::fputs(kErrorLine, stdout);
    return -1;
  }
  std::fputs(start_line, stdout);
  const int n = size_bytes / 2;
  if (n > 0) convert(samples, codes, static_cast<std::size_t>(n));
  return n;
}

int DecodeBlock(void (*convert)(const uint8_t *, int16_t *, std::size_t), const uint8_t *codes,
                int16_t *samples, int count, const char *start_line) {
  if (Refused(codes, samples, count)) {
    std::fputs(kErrorLine, stdout);
    return -1;
  }
  std::fputs(start_line, stdout);
  if (count <= 0) return 0;
  convert(codes, samples, static_cast<std::size_t>(count));
  return 2 * count;
}

// Magnitudes 0..127 (a code without its sign and line inversion) and their values.
constexpr int ALawMagnitudeValue(int a) {
  const int seg = a >> G711SegmentShift, field = a & G711FieldMask;
  return seg == 0 ? 16 * field + G711ALawHalfStep : (2 * field + 33) << (seg + 2);
}

constexpr int MuLawMagnitudeValue(int u) {
  return ((2 * (u & G711FieldMask) + 33) << ((u >> G711SegmentShift) + 2)) - G711MuLawBias;
}

// The two laws compared at the same signal power. Their overload points are 8159 mu-law
// units at 3.17 dBm0 and 4096 A-law units at 3.14 dBm0; in 16-bit terms a mu-law value v
// then has the power of an A-law value (8192 / 8159) * 10^(0.03 / 20) * v, about
// 1.0075 v. Any ratio from 1.0044 to 1.0081 gives the same tables, with no ties.
constexpr int kMuLawPowerWeight = 403;
constexpr int kALawPowerWeight = 400;

constexpr int PowerDistance(int a, int u) {
  const int d = kALawPowerWeight * ALawMagnitudeValue(a) - kMuLawPowerWeight * MuLawMagnitudeValue(u);
  return d < 0 ? -d : d;
}

struct TranscodeTables {
  std::array<uint8_t, 256> alaw_to_mulaw{};
  std::array<uint8_t, 256> mulaw_to_alaw{};
};

constexpr TranscodeTables MakeTranscodeTables() {
  TranscodeTables t;
  for (int c = 0; c < 256; ++c) {
    const int sign = c & G711SignBit;
    const int a = (c ^ G711ALawAlternateBits) & G711MagnitudeBits;
    const int u = ~c & G711MagnitudeBits;
    int nearest_u = 0, nearest_a = 0;
    for (int i = 1; i <= G711MagnitudeBits; ++i) {
      if (PowerDistance(a, i) < PowerDistance(a, nearest_u)) nearest_u = i;
      if (PowerDistance(i, u) < PowerDistance(nearest_a, u)) nearest_a = i;
    }
    t.alaw_to_mulaw[c] = static_cast<uint8_t>(sign | (nearest_u ^ G711MagnitudeBits));
    t.mulaw_to_alaw[c] = static_cast<uint8_t>(sign | (nearest_a ^ G711ALawAlternateBits));
  }
  return t;
}

constexpr TranscodeTables kTranscode = MakeTranscodeTables();

// No restrict: the transcoders may work in place.
void Transcode(const std::array<uint8_t, 256> &table, const uint8_t *in, uint8_t *out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = table[in[i]];
}

int ALawNegativeOffset(G711Rules rules) {
  return rules == G711Rules::kLibrary ? G711ALawNegativeOffset : G711ALawG191NegativeOffset;
}

int MuLawNegativeBias(G711Rules rules) {
  switch (rules) {
    case G711Rules::kG191:
      return G711MuLawG191NegativeBias;
    case G711Rules::kAudioop:
      return G711MuLawAudioopNegativeBias;
    case G711Rules::kLibrary:
      break;
  }
  return G711MuLawBias;
}

// Code from segment and field, with the law's mask for the sample's sign.
uint8_t Code(int seg, int field, int mask) {
  return static_cast<uint8_t>(((seg << G711SegmentShift) | (field & G711FieldMask)) ^ mask);
}

}  // namespace

int G711SegmentSearch(int value, const int16_t *table, int size) {
  for (int i = 0; i < size; ++i) {
    if (table[i] >= value) return i;
  }
  return size;
}

uint8_t G711LinearToALaw(int sample) { return G711LinearToALaw(sample, G711Rules::kLibrary); }

uint8_t G711LinearToALaw(int sample, G711Rules rules) {
  int mask = G711SignBit | G711ALawAlternateBits;
  int m = sample;
  if (sample < 0) {
    mask = G711ALawAlternateBits;
    m = -sample - ALawNegativeOffset(rules);
    if (m < 0) m = 0;
  }
  const int seg = G711SegmentSearch(m, G711SegmentEnds.data(), kSegmentCount);
  if (seg >= kSegmentCount) return static_cast<uint8_t>(G711MagnitudeBits ^ mask);
  // Steps of 16 in segments 0 and 1, doubling in each segment above.
  const int q = seg < 2 ? m >> 4 : m >> (seg + 3);
  return Code(seg, q, mask);
}

int G711ALawToLinear(uint8_t code) {
  const int b = code ^ G711ALawAlternateBits;
  int t = (b & G711FieldMask) << 4;
  const int seg = (b >> G711SegmentShift) & G711SegmentMask;
  if (seg == 0) {
    t += G711ALawHalfStep;
  } else if (seg == 1) {
    t += G711ALawSegmentOneBase + G711ALawHalfStep;
  } else {
    t = (t + G711ALawSegmentOneBase + G711ALawHalfStep) << (seg - 1);
  }
  return (code & G711SignBit) ? t : -t;
}

uint8_t G711LinearToMuLaw(int sample) { return G711LinearToMuLaw(sample, G711Rules::kLibrary); }

uint8_t G711LinearToMuLaw(int sample, G711Rules rules) {
  int m = 0;
  int mask = 0;
  if (sample < 0) {
    m = MuLawNegativeBias(rules) - sample;
    mask = G711MagnitudeBits;
  } else {
    m = sample + G711MuLawBias;
    mask = G711SignBit | G711MagnitudeBits;
  }
  const int seg = G711SegmentSearch(m, G711SegmentEnds.data(), kSegmentCount);
  if (seg >= kSegmentCount) return static_cast<uint8_t>(G711MagnitudeBits ^ mask);
  // Steps of 8 in segment 0 of the biased magnitude, doubling in each segment above.
  return Code(seg, m >> (seg + 3), mask);
}

int G711MuLawToLinear(uint8_t code) {
  const int u = static_cast<uint8_t>(~code);
  int t = ((u & G711FieldMask) << 3) + G711MuLawBias;
  t <<= (u >> G711SegmentShift) & G711SegmentMask;
  return (u & G711SignBit) ? G711MuLawBias - t : t - G711MuLawBias;
}

uint8_t G711ALawCodeToMuLaw(uint8_t alaw) { return kTranscode.alaw_to_mulaw[alaw]; }

uint8_t G711MuLawCodeToALaw(uint8_t mulaw) { return kTranscode.mulaw_to_alaw[mulaw]; }

void G711ALawEncodeSamples(const int16_t *samples, uint8_t *codes, std::size_t count) {
  ConvertAll<int16_t, uint8_t, ALawEncodeLane<G711ALawNegativeOffset>>(samples, codes, count);
}

void G711ALawEncodeSamples(const int16_t *samples, uint8_t *codes, std::size_t count, G711Rules rules) {
  if (rules == G711Rules::kLibrary) {
    G711ALawEncodeSamples(samples, codes, count);
  } else {  // G.191 and audioop agree for A-law
    ConvertAll<int16_t, uint8_t, ALawEncodeLane<G711ALawG191NegativeOffset>>(samples, codes, count);
  }
}

void G711MuLawEncodeSamples(const int16_t *samples, uint8_t *codes, std::size_t count) {
  ConvertAll<int16_t, uint8_t, MuLawEncodeLane<G711MuLawBias>>(samples, codes, count);
}

void G711MuLawEncodeSamples(const int16_t *samples, uint8_t *codes, std::size_t count, G711Rules rules) {
  switch (rules) {
    case G711Rules::kLibrary:
      G711MuLawEncodeSamples(samples, codes, count);
      break;
    case G711Rules::kG191:
      ConvertAll<int16_t, uint8_t, MuLawEncodeLane<G711MuLawG191NegativeBias>>(samples, codes, count);
      break;
    case G711Rules::kAudioop:
      ConvertAll<int16_t, uint8_t, MuLawEncodeLane<G711MuLawAudioopNegativeBias>>(samples, codes, count);
      break;
  }
}

void G711ALawDecodeCodes(const uint8_t *codes, int16_t *samples, std::size_t count) {
  ConvertAll<uint8_t, int16_t, ALawDecodeLane>(codes, samples, count);
}

void G711MuLawDecodeCodes(const uint8_t *codes, int16_t *samples, std::size_t count) {
  ConvertAll<uint8_t, int16_t, MuLawDecodeLane>(codes, samples, count);
}

void G711ALawToMuLawCodes(const uint8_t *alaw, uint8_t *mulaw, std::size_t count) {
  Transcode(kTranscode.alaw_to_mulaw, alaw, mulaw, count);
}

void G711MuLawToALawCodes(const uint8_t *mulaw, uint8_t *alaw, std::size_t count) {
  Transcode(kTranscode.mulaw_to_alaw, mulaw, alaw, count);
}

int G711ALawEncodeBlock(const int16_t *samples, uint8_t *codes, int size_bytes) {
  return EncodeBlock(G711ALawEncodeSamples, samples, codes, size_bytes, G711ALawEncodeLine);
}

int G711MuLawEncodeBlock(const int16_t *samples, uint8_t *codes, int size_bytes) {
  return EncodeBlock(G711MuLawEncodeSamples, samples, codes, size_bytes, G711MuLawEncodeLine);
}

int G711ALawDecodeBlock(const uint8_t *codes, int16_t *samples, int count) {
  return DecodeBlock(G711ALawDecodeCodes, codes, samples, count, G711ALawDecodeLine);
}

int G711MuLawDecodeBlock(const uint8_t *codes, int16_t *samples, int count) {
  return DecodeBlock(G711MuLawDecodeCodes, codes, samples, count, G711MuLawDecodeLine);
}
