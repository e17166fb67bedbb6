#include "g711.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>

// The AVX2 paths: x86-64 with GCC or Clang, chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__)
#define G711_HAVE_AVX2 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define G711_HAVE_AVX2 0
#endif
// SIMD128 in WebAssembly builds that enable it (the JavaScript package's SIMD variant):
// chosen when compiled in, as the engine has validated the module.
#if defined(__wasm_simd128__)
#define G711_HAVE_WASM_SIMD 1
#include <wasm_simd128.h>
#else
#define G711_HAVE_WASM_SIMD 0
#endif

// The lane kernels must be inlined into the block loops before the vectoriser runs;
// G711_LOOP keeps a loop out of line where inlining would only make its callers larger.
#if defined(__GNUC__)
#define G711_LANE inline __attribute__((always_inline))
#define G711_LOOP __attribute__((noinline))
#else
#define G711_LANE inline
#define G711_LOOP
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
  // with this library's offset of 8, -1..-7 give 0. With no offset -32768 wraps to itself
  // and stands for the largest magnitude.
  int16_t m = static_cast<int16_t>((x ^ sign) - (sign & (kNegativeOffset - 1)));
  if (kNegativeOffset > 1) m = m < 0 ? 0 : m;
  if (kNegativeOffset == 0) m = m < 0 ? G711SegmentEnds.back() : m;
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

// What a code decodes to: the decoders' one arithmetic, also the transcode tables'.
constexpr int ALawValue(uint8_t code) {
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

constexpr int MuLawValue(uint8_t code) {
  const int u = static_cast<uint8_t>(~code);
  int t = ((u & G711FieldMask) << 3) + G711MuLawBias;
  t <<= (u >> G711SegmentShift) & G711SegmentMask;
  return (u & G711SignBit) ? G711MuLawBias - t : t - G711MuLawBias;
}

// Magnitudes 0..127 (a code without its sign and line inversion) and their values.
constexpr int ALawMagnitudeValue(int a) {
  return ALawValue(static_cast<uint8_t>((a ^ G711ALawAlternateBits) | G711SignBit));
}

constexpr int MuLawMagnitudeValue(int u) { return MuLawValue(static_cast<uint8_t>(~u)); }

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
  switch (rules) {
    case G711Rules::kLibrary:
      return G711ALawNegativeOffset;
    case G711Rules::kAlawmulaw:
      return G711ALawAlawmulawNegativeOffset;
    case G711Rules::kG191:
    case G711Rules::kAudioop:
      break;
  }
  return G711ALawG191NegativeOffset;
}

int MuLawNegativeBias(G711Rules rules) {
  switch (rules) {
    case G711Rules::kG191:
      return G711MuLawG191NegativeBias;
    case G711Rules::kAudioop:
      return G711MuLawAudioopNegativeBias;
    case G711Rules::kLibrary:
    case G711Rules::kAlawmulaw:
      break;
  }
  return G711MuLawBias;
}

// Code from segment and field, with the law's mask for the sample's sign.
uint8_t Code(int seg, int field, int mask) {
  return static_cast<uint8_t>(((seg << G711SegmentShift) | (field & G711FieldMask)) ^ mask);
}

// The portable block loops, one per function and rules value. Kept out of line: the wide
// loops call them for their last few elements, and inlined there they would cost every
// short call a larger prologue.
G711_LOOP void ALawEncodeLibrary(const int16_t *samples, uint8_t *codes, std::size_t count) {
  ConvertAll<int16_t, uint8_t, ALawEncodeLane<G711ALawNegativeOffset>>(samples, codes, count);
}

// G.191's and audioop's A-law encoders agree.
G711_LOOP void ALawEncodeG191(const int16_t *samples, uint8_t *codes, std::size_t count) {
  ConvertAll<int16_t, uint8_t, ALawEncodeLane<G711ALawG191NegativeOffset>>(samples, codes, count);
}

G711_LOOP void ALawEncodeAlawmulaw(const int16_t *samples, uint8_t *codes, std::size_t count) {
  ConvertAll<int16_t, uint8_t, ALawEncodeLane<G711ALawAlawmulawNegativeOffset>>(samples, codes, count);
}

G711_LOOP void MuLawEncodeLibrary(const int16_t *samples, uint8_t *codes, std::size_t count) {
  ConvertAll<int16_t, uint8_t, MuLawEncodeLane<G711MuLawBias>>(samples, codes, count);
}

G711_LOOP void MuLawEncodeG191(const int16_t *samples, uint8_t *codes, std::size_t count) {
  ConvertAll<int16_t, uint8_t, MuLawEncodeLane<G711MuLawG191NegativeBias>>(samples, codes, count);
}

G711_LOOP void MuLawEncodeAudioop(const int16_t *samples, uint8_t *codes, std::size_t count) {
  ConvertAll<int16_t, uint8_t, MuLawEncodeLane<G711MuLawAudioopNegativeBias>>(samples, codes, count);
}

G711_LOOP void ALawDecodePortable(const uint8_t *codes, int16_t *samples, std::size_t count) {
  ConvertAll<uint8_t, int16_t, ALawDecodeLane>(codes, samples, count);
}

G711_LOOP void MuLawDecodePortable(const uint8_t *codes, int16_t *samples, std::size_t count) {
  ConvertAll<uint8_t, int16_t, MuLawDecodeLane>(codes, samples, count);
}

G711_LOOP void ALawToMuLawPortable(const uint8_t *alaw, uint8_t *mulaw, std::size_t count) {
  Transcode(kTranscode.alaw_to_mulaw, alaw, mulaw, count);
}

G711_LOOP void MuLawToALawPortable(const uint8_t *mulaw, uint8_t *alaw, std::size_t count) {
  Transcode(kTranscode.mulaw_to_alaw, mulaw, alaw, count);
}

constexpr G711Kernels kPortableKernels = {
    {ALawEncodeLibrary, ALawEncodeG191, ALawEncodeG191, ALawEncodeAlawmulaw},
    {MuLawEncodeLibrary, MuLawEncodeG191, MuLawEncodeAudioop, MuLawEncodeLibrary},
    ALawDecodePortable,
    MuLawDecodePortable,
    ALawToMuLawPortable,
    MuLawToALawPortable,
};

#if G711_HAVE_AVX2
// AVX2: the same arithmetic as the lanes above, 16 samples to a register. The functions
// carry the target attribute, so the rest of the library stays baseline x86-64 and they
// run only once the CPU has said it has AVX2.
#define G711_AVX2 inline __attribute__((target("avx2"), always_inline))
#define G711_AVX2_LOOP __attribute__((target("avx2")))

G711_AVX2 __m256i Splat16(int value) { return _mm256_set1_epi16(static_cast<int16_t>(value)); }

// (seg << 4) | field of 16 magnitudes from 0 to 32767, by the float form (FloatBitsOf):
// each magnitude widened to 32 bits, converted, and its exponent and top four mantissa
// bits packed back in order (the unpacks and the pack both work within 128-bit halves).
G711_AVX2 __m256i FloatCodes16(__m256i m) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i low = _mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_unpacklo_epi16(m, zero)));
  const __m256i high = _mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_unpackhi_epi16(m, zero)));
  const __m256i packed = _mm256_packs_epi32(_mm256_srli_epi32(low, 19), _mm256_srli_epi32(high, 19));
  return _mm256_sub_epi16(packed, Splat16(kExponentBias));
}

template <int kNegativeOffset>
G711_AVX2 __m256i ALawEncode16(__m256i x) {
  const __m256i sign = _mm256_srai_epi16(x, 15);
  // The unsigned saturating subtraction gives the lane's 0 for -1..-7; with no offset the
  // magnitude is |x|, 32768 clipped.
  const __m256i m = kNegativeOffset == 0
                        ? _mm256_min_epu16(_mm256_abs_epi16(x), Splat16(G711SegmentEnds.back()))
                        : _mm256_subs_epu16(_mm256_xor_si256(x, sign), _mm256_and_si256(sign, Splat16(kNegativeOffset - 1)));
  const __m256i linear = _mm256_min_epi16(_mm256_srli_epi16(m, 4), Splat16(G711FieldMask));
  const __m256i code = _mm256_max_epi16(FloatCodes16(m), linear);
  const __m256i mask = _mm256_xor_si256(_mm256_andnot_si256(sign, Splat16(G711SignBit)), Splat16(G711ALawAlternateBits));
  return _mm256_xor_si256(code, mask);
}

template <int kNegativeBias>
G711_AVX2 __m256i MuLawEncode16(__m256i x) {
  const __m256i sign = _mm256_srai_epi16(x, 15);
  // As in the lane, in unsigned 16 bits (at most 32903), then the clip.
  __m256i m = _mm256_add_epi16(_mm256_xor_si256(x, sign), Splat16(G711MuLawBias));
  m = _mm256_add_epi16(m, _mm256_and_si256(sign, Splat16(kNegativeBias + 1 - G711MuLawBias)));
  m = _mm256_min_epu16(m, Splat16(G711SegmentEnds.back()));
  const __m256i mask = _mm256_or_si256(_mm256_andnot_si256(sign, Splat16(G711SignBit)), Splat16(G711MagnitudeBits));
  return _mm256_xor_si256(FloatCodes16(m), mask);
}

// A power of two per lane from the segment in its low byte, by a byte shuffle: the high
// byte's index has bit 7 set, which the shuffle turns into 0.
G711_AVX2 __m256i PowerOfTwo16(__m256i seg, __m256i table) {
  return _mm256_shuffle_epi8(table, _mm256_or_si256(seg, Splat16(0x8000)));
}

G711_AVX2 __m256i ApplySign16(__m256i value, __m256i negative) {
  return _mm256_sub_epi16(_mm256_xor_si256(value, negative), negative);
}

// (16 * field + 8, plus 256 above segment 0) << (seg - 1) from segment 2 up.
G711_AVX2 __m256i ALawDecode16(__m128i codes) {
  const __m256i c = _mm256_cvtepu8_epi16(codes);
  const __m256i b = _mm256_xor_si256(c, Splat16(G711ALawAlternateBits));
  const __m256i seg = _mm256_and_si256(_mm256_srli_epi16(b, G711SegmentShift), Splat16(G711SegmentMask));
  __m256i t = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(b, Splat16(G711FieldMask)), 4),
                              Splat16(G711ALawHalfStep));
  t = _mm256_add_epi16(t, _mm256_and_si256(_mm256_cmpgt_epi16(seg, _mm256_setzero_si256()),
                                           Splat16(G711ALawSegmentOneBase)));
  const __m256i shifts = _mm256_setr_epi8(1, 1, 2, 4, 8, 16, 32, 64, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                          1, 1, 2, 4, 8, 16, 32, 64, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i value = _mm256_mullo_epi16(t, PowerOfTwo16(seg, shifts));
  const __m256i negative = _mm256_cmpeq_epi16(_mm256_and_si256(c, Splat16(G711SignBit)), _mm256_setzero_si256());
  return ApplySign16(value, negative);
}

// ((field << 3) + 132) << seg, less 132.
G711_AVX2 __m256i MuLawDecode16(__m128i codes) {
  const __m256i u = _mm256_xor_si256(_mm256_cvtepu8_epi16(codes), Splat16(0xFF));
  const __m256i seg = _mm256_and_si256(_mm256_srli_epi16(u, G711SegmentShift), Splat16(G711SegmentMask));
  const __m256i t = _mm256_add_epi16(_mm256_slli_epi16(_mm256_and_si256(u, Splat16(G711FieldMask)), 3),
                                     Splat16(G711MuLawBias));
  const __m256i shifts = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                          1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i value = _mm256_sub_epi16(_mm256_mullo_epi16(t, PowerOfTwo16(seg, shifts)), Splat16(G711MuLawBias));
  const __m256i negative = _mm256_cmpgt_epi16(u, Splat16(G711MagnitudeBits));
  return ApplySign16(value, negative);
}

// 32 samples a step; what is left goes to the portable loop.
template <__m256i (*Encode16)(__m256i), void (*Rest)(const int16_t *, uint8_t *, std::size_t)>
G711_AVX2_LOOP void EncodeAvx2(const int16_t *samples, uint8_t *codes, std::size_t count) {
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i a = Encode16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(samples + i)));
    const __m256i b = Encode16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(samples + i + 16)));
    // The pack works within 128-bit halves; the permute puts the four quarters in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(codes + i), packed);
  }
  if (i < count) Rest(samples + i, codes + i, count - i);
}

template <__m256i (*Decode16)(__m128i), void (*Rest)(const uint8_t *, int16_t *, std::size_t)>
G711_AVX2_LOOP void DecodeAvx2(const uint8_t *codes, int16_t *samples, std::size_t count) {
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(codes + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(samples + i), Decode16(_mm256_castsi256_si128(c)));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(samples + i + 16), Decode16(_mm256_extracti128_si256(c, 1)));
  }
  if (i < count) Rest(codes + i, samples + i, count - i);
}

// The transcoding tables without the sign bit, which they keep, as eight rows of 16 codes
// for byte shuffles, each row stored XORed with the one before. The shuffle of row k by
// c - 16k gives 0 for codes c below row k (the index is negative, bit 7 set), so the
// XOR of all eight shuffles leaves, for a code in row r, rows 0 to r XORed: row r itself.
// The eight shuffles are independent, which keeps a short call's latency low. Rows and
// row offsets are stored 32 bytes wide, as the shuffles and subtractions read them.
struct alignas(32) TranscodeRows {
  uint8_t rows[8][32];
};

constexpr TranscodeRows MakeTranscodeRows(const std::array<uint8_t, 256> &table) {
  TranscodeRows t{};
  for (int c = 0; c < 128; ++c) {
    const int before = c < 16 ? 0 : table[c - 16] & G711MagnitudeBits;
    const auto entry = static_cast<uint8_t>((table[c] & G711MagnitudeBits) ^ before);
    t.rows[c >> 4][c & 15] = entry;
    t.rows[c >> 4][16 + (c & 15)] = entry;
  }
  return t;
}

// The step from one row's offset to the next, 16 in every byte.
struct alignas(32) RowStep {
  uint8_t bytes[32];
};

constexpr RowStep MakeRowStep() {
  RowStep t{};
  for (auto &b : t.bytes) b = 16;
  return t;
}

constexpr TranscodeRows kALawToMuLawRows = MakeTranscodeRows(kTranscode.alaw_to_mulaw);
constexpr TranscodeRows kMuLawToALawRows = MakeTranscodeRows(kTranscode.mulaw_to_alaw);
constexpr RowStep kRowStep = MakeRowStep();

// A table's address, hidden from the optimiser: it would otherwise rebuild the constants
// in registers at every call (and fold the chain of row offsets into eight of them),
// which costs a 160-code call about a third more time than the loop itself.
G711_AVX2 const __m256i *Opaque(const void *table) {
  const auto *p = static_cast<const __m256i *>(table);
  __asm__("" : "+r"(p));
  return p;
}

// Loads and stores each 32 bytes once, so in and out may be the same buffer.
template <const TranscodeRows &kRows, void (*Rest)(const uint8_t *, uint8_t *, std::size_t)>
G711_AVX2_LOOP void TranscodeAvx2(const uint8_t *in, uint8_t *out, std::size_t count) {
  const __m256i *rows = Opaque(kRows.rows);
  const __m256i step = _mm256_load_si256(Opaque(kRowStep.bytes));
  const __m256i sign_bit = _mm256_set1_epi8(static_cast<char>(G711SignBit));
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
    __m256i index = _mm256_andnot_si256(sign_bit, c);  // c - 16k for row k
    __m256i part[8];
    for (int k = 0; k < 8; ++k) {
      part[k] = _mm256_shuffle_epi8(_mm256_load_si256(rows + k), index);
      index = _mm256_sub_epi8(index, step);
    }
    const __m256i low = _mm256_xor_si256(_mm256_xor_si256(part[0], part[1]), _mm256_xor_si256(part[2], part[3]));
    const __m256i high = _mm256_xor_si256(_mm256_xor_si256(part[4], part[5]), _mm256_xor_si256(part[6], part[7]));
    const __m256i result = _mm256_or_si256(_mm256_xor_si256(low, high), _mm256_and_si256(c, sign_bit));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), result);
  }
  if (i < count) Rest(in + i, out + i, count - i);
}

constexpr G711Kernels kAvx2Kernels = {
    {EncodeAvx2<ALawEncode16<G711ALawNegativeOffset>, ALawEncodeLibrary>,
     EncodeAvx2<ALawEncode16<G711ALawG191NegativeOffset>, ALawEncodeG191>,
     EncodeAvx2<ALawEncode16<G711ALawG191NegativeOffset>, ALawEncodeG191>,
     EncodeAvx2<ALawEncode16<G711ALawAlawmulawNegativeOffset>, ALawEncodeAlawmulaw>},
    {EncodeAvx2<MuLawEncode16<G711MuLawBias>, MuLawEncodeLibrary>,
     EncodeAvx2<MuLawEncode16<G711MuLawG191NegativeBias>, MuLawEncodeG191>,
     EncodeAvx2<MuLawEncode16<G711MuLawAudioopNegativeBias>, MuLawEncodeAudioop>,
     EncodeAvx2<MuLawEncode16<G711MuLawBias>, MuLawEncodeLibrary>},
    DecodeAvx2<ALawDecode16, ALawDecodePortable>,
    DecodeAvx2<MuLawDecode16, MuLawDecodePortable>,
    TranscodeAvx2<kALawToMuLawRows, ALawToMuLawPortable>,
    TranscodeAvx2<kMuLawToALawRows, MuLawToALawPortable>,
};

// The CPU's own report: AVX2, and the system saving the AVX registers (OSXSAVE, and the
// SSE and AVX state in XCR0). Read with cpuid itself: the compiler's __builtin_cpu_supports
// links a constructor into the library, which would run at load.
bool CpuHasAvx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  unsigned xcr0 = 0, xcr0_high = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  constexpr unsigned kSseAndAvxState = 0x6;
  if ((xcr0 & kSseAndAvxState) != kSseAndAvxState) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
}
#endif

#if G711_HAVE_WASM_SIMD
// SIMD128: the lanes' arithmetic, eight samples to a register. The compiler's own
// vectorisation turns the float conversion of 16-bit lanes into one scalar conversion per
// lane there; written out, each step is one instruction.
#define G711_WASM inline __attribute__((always_inline))

G711_WASM v128_t Splat8(int value) { return wasm_i16x8_splat(static_cast<int16_t>(value)); }

// (seg << 4) | field of eight magnitudes 0..65535, by the float form (FloatBitsOf), plus
// the exponent bias of 2144 unless it is taken off here.
G711_WASM v128_t FloatCodes8(v128_t m, int bias = kExponentBias) {
  const v128_t low = wasm_f32x4_convert_i32x4(wasm_u32x4_extend_low_u16x8(m));
  const v128_t high = wasm_f32x4_convert_i32x4(wasm_u32x4_extend_high_u16x8(m));
  const v128_t packed = wasm_i16x8_narrow_i32x4(wasm_u32x4_shr(low, 19), wasm_u32x4_shr(high, 19));
  return bias == 0 ? packed : wasm_i16x8_sub(packed, Splat8(bias));
}

// Sixteen A-law codes from two registers of samples; the sign bit, as in the mu-law
// encoder, from the samples narrowed to bytes.
template <int kNegativeOffset>
G711_WASM v128_t ALawEncode16(v128_t a, v128_t b) {
  const auto magnitude = [](v128_t x) {
    // As in the AVX2 loop: |x| clipped with no offset, else the saturating subtraction.
    v128_t m;
    if (kNegativeOffset == 0) {
      m = wasm_u16x8_min(wasm_i16x8_abs(x), Splat8(G711SegmentEnds.back()));
    } else {
      const v128_t sign = wasm_i16x8_shr(x, 15);
      m = wasm_u16x8_sub_sat(wasm_v128_xor(x, sign), wasm_v128_and(sign, Splat8(kNegativeOffset - 1)));
    }
    const v128_t linear = wasm_i16x8_min(wasm_u16x8_shr(m, 4), Splat8(G711FieldMask));
    return wasm_i16x8_max(FloatCodes8(m), linear);
  };
  const v128_t codes = wasm_u8x16_narrow_i16x8(magnitude(a), magnitude(b));
  const v128_t negative = wasm_v128_and(wasm_i8x16_narrow_i16x8(a, b), wasm_i8x16_splat(static_cast<int8_t>(G711SignBit)));
  const v128_t mask = wasm_v128_xor(negative, wasm_i8x16_splat(static_cast<int8_t>(G711SignBit | G711ALawAlternateBits)));
  return wasm_v128_xor(codes, mask);
}

// Sixteen mu-law codes from two registers of samples. The biased magnitude is |x| + 132
// (bias - x when negative: |x| + bias), at most 32903, so the float form's exponent is at
// most 15: code 128 there, one past the top. Subtracting from 2144 + 127 gives the code
// with its magnitude bits inverted, and that 128 becomes -1, which the unsigned narrowing
// saturates to 0, the top code inverted: the clip costs nothing. The sign bit comes from
// the samples narrowed to bytes, which keeps their signs.
template <int kNegativeBias>
G711_WASM v128_t MuLawEncode16(v128_t a, v128_t b) {
  const auto magnitude = [](v128_t x) {
    v128_t m = wasm_i16x8_add(wasm_i16x8_abs(x), Splat8(G711MuLawBias));
    if (kNegativeBias != G711MuLawBias) {
      m = wasm_i16x8_add(m, wasm_v128_and(wasm_i16x8_shr(x, 15), Splat8(kNegativeBias - G711MuLawBias)));
    }
    return wasm_i16x8_sub(Splat8(kExponentBias + G711MagnitudeBits), FloatCodes8(m, 0));
  };
  const v128_t inverted = wasm_u8x16_narrow_i16x8(magnitude(a), magnitude(b));
  const v128_t positive = wasm_v128_andnot(wasm_i8x16_splat(static_cast<int8_t>(G711SignBit)), wasm_i8x16_narrow_i16x8(a, b));
  return wasm_v128_or(inverted, positive);
}

// The decoding lanes' float form: ((index + 2144) << 19) | half a step, as an integer.
G711_WASM v128_t FloatValues8(v128_t index) {
  const v128_t half = wasm_i32x4_splat(1 << 18);
  const v128_t biased = wasm_i16x8_add(index, Splat8(kExponentBias));
  const v128_t low = wasm_v128_or(wasm_i32x4_shl(wasm_u32x4_extend_low_u16x8(biased), 19), half);
  const v128_t high = wasm_v128_or(wasm_i32x4_shl(wasm_u32x4_extend_high_u16x8(biased), 19), half);
  return wasm_i16x8_narrow_i32x4(wasm_i32x4_trunc_sat_f32x4(low), wasm_i32x4_trunc_sat_f32x4(high));
}

G711_WASM v128_t Negate8(v128_t value, v128_t negative) {
  return wasm_i16x8_sub(wasm_v128_xor(value, negative), negative);
}

// Eight codes, one to a 16-bit lane.
G711_WASM v128_t ALawDecode8(v128_t c) {
  const v128_t b = wasm_v128_and(wasm_v128_xor(c, Splat8(G711ALawAlternateBits)), Splat8(G711MagnitudeBits));
  const v128_t linear = wasm_v128_and(wasm_i16x8_lt(b, Splat8(16)), Splat8(16));
  const v128_t value = wasm_i16x8_sub(FloatValues8(wasm_i16x8_add(b, linear)), wasm_i16x8_shl(linear, 4));
  return Negate8(value, wasm_i16x8_sub(wasm_u16x8_shr(c, 7), Splat8(1)));
}

G711_WASM v128_t MuLawDecode8(v128_t c) {
  const v128_t u = wasm_v128_xor(c, Splat8(0xFF));
  const v128_t value = wasm_i16x8_sub(FloatValues8(wasm_v128_and(u, Splat8(G711MagnitudeBits))), Splat8(G711MuLawBias));
  return Negate8(value, wasm_i16x8_sub(wasm_i16x8_splat(0), wasm_u16x8_shr(u, 7)));
}

// 16 samples a step; what is left goes to the portable loop.
template <v128_t (*Encode16)(v128_t, v128_t), void (*Rest)(const int16_t *, uint8_t *, std::size_t)>
void EncodeWasm16(const int16_t *samples, uint8_t *codes, std::size_t count) {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    wasm_v128_store(codes + i, Encode16(wasm_v128_load(samples + i), wasm_v128_load(samples + i + 8)));
  }
  if (i < count) Rest(samples + i, codes + i, count - i);
}

template <v128_t (*Decode8)(v128_t), void (*Rest)(const uint8_t *, int16_t *, std::size_t)>
void DecodeWasm(const uint8_t *codes, int16_t *samples, std::size_t count) {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const v128_t c = wasm_v128_load(codes + i);
    wasm_v128_store(samples + i, Decode8(wasm_u16x8_extend_low_u8x16(c)));
    wasm_v128_store(samples + i + 8, Decode8(wasm_u16x8_extend_high_u8x16(c)));
  }
  if (i < count) Rest(codes + i, samples + i, count - i);
}

constexpr G711Kernels kWasmSimdKernels = {
    {EncodeWasm16<ALawEncode16<G711ALawNegativeOffset>, ALawEncodeLibrary>,
     EncodeWasm16<ALawEncode16<G711ALawG191NegativeOffset>, ALawEncodeG191>,
     EncodeWasm16<ALawEncode16<G711ALawG191NegativeOffset>, ALawEncodeG191>,
     EncodeWasm16<ALawEncode16<G711ALawAlawmulawNegativeOffset>, ALawEncodeAlawmulaw>},
    {EncodeWasm16<MuLawEncode16<G711MuLawBias>, MuLawEncodeLibrary>,
     EncodeWasm16<MuLawEncode16<G711MuLawG191NegativeBias>, MuLawEncodeG191>,
     EncodeWasm16<MuLawEncode16<G711MuLawAudioopNegativeBias>, MuLawEncodeAudioop>,
     EncodeWasm16<MuLawEncode16<G711MuLawBias>, MuLawEncodeLibrary>},
    DecodeWasm<ALawDecode8, ALawDecodePortable>,
    DecodeWasm<MuLawDecode8, MuLawDecodePortable>,
    ALawToMuLawPortable,
    MuLawToALawPortable,
};
#endif

// The path every call takes, chosen on the first call, not at load: nothing runs before
// a host calls, and the choice is the CPU's alone. Threads that race on the first call
// choose the same table.
std::atomic<const G711Kernels *> chosen_kernels{nullptr};

const G711Kernels &ChosenKernels() {
  const G711Kernels *kernels = chosen_kernels.load(std::memory_order_acquire);
  if (kernels == nullptr) {
    kernels = &kPortableKernels;
#if G711_HAVE_WASM_SIMD
    kernels = &kWasmSimdKernels;
#endif
#if G711_HAVE_AVX2
    if (CpuHasAvx2()) kernels = &kAvx2Kernels;
#endif
    chosen_kernels.store(kernels, std::memory_order_release);
  }
  return *kernels;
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

int G711ALawToLinear(uint8_t code) { return ALawValue(code); }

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

int G711MuLawToLinear(uint8_t code) { return MuLawValue(code); }

uint8_t G711ALawCodeToMuLaw(uint8_t alaw) { return kTranscode.alaw_to_mulaw[alaw]; }

uint8_t G711MuLawCodeToALaw(uint8_t mulaw) { return kTranscode.mulaw_to_alaw[mulaw]; }

void G711ALawEncodeSamples(const int16_t *samples, uint8_t *codes, std::size_t count) {
  ChosenKernels().alaw_encode[0](samples, codes, count);
}

void G711ALawEncodeSamples(const int16_t *samples, uint8_t *codes, std::size_t count, G711Rules rules) {
  ChosenKernels().alaw_encode[static_cast<int>(rules)](samples, codes, count);
}

void G711MuLawEncodeSamples(const int16_t *samples, uint8_t *codes, std::size_t count) {
  ChosenKernels().mulaw_encode[0](samples, codes, count);
}

void G711MuLawEncodeSamples(const int16_t *samples, uint8_t *codes, std::size_t count, G711Rules rules) {
  ChosenKernels().mulaw_encode[static_cast<int>(rules)](samples, codes, count);
}

void G711ALawDecodeCodes(const uint8_t *codes, int16_t *samples, std::size_t count) {
  ChosenKernels().alaw_decode(codes, samples, count);
}

void G711MuLawDecodeCodes(const uint8_t *codes, int16_t *samples, std::size_t count) {
  ChosenKernels().mulaw_decode(codes, samples, count);
}

void G711ALawToMuLawCodes(const uint8_t *alaw, uint8_t *mulaw, std::size_t count) {
  ChosenKernels().alaw_to_mulaw(alaw, mulaw, count);
}

void G711MuLawToALawCodes(const uint8_t *mulaw, uint8_t *alaw, std::size_t count) {
  ChosenKernels().mulaw_to_alaw(mulaw, alaw, count);
}

const G711Kernels *G711PathKernels(G711Path path) {
  switch (path) {
    case G711Path::kPortable:
      return &kPortableKernels;
    case G711Path::kAvx2:
#if G711_HAVE_AVX2
      return CpuHasAvx2() ? &kAvx2Kernels : nullptr;
#else
      break;
#endif
  }
  return nullptr;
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
