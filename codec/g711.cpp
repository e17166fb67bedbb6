#include "g711.h"

#include <cstdio>

// The lane kernels must be inlined into the block loops before the vectoriser runs.
#if defined(__GNUC__)
#define G711_LANE inline __attribute__((always_inline))
#else
#define G711_LANE inline
#endif

namespace {

constexpr int kSegmentCount = static_cast<int>(G711SegmentEnds.size());

constexpr char kErrorLine[] = "Error, empty data or transmit failed, exit !\n";

// The guard fires only when the caller passed nothing at all.
bool NothingGiven(const void *input, const void *output, int count) {
  return input == nullptr && output == nullptr && count == 0;
}

// Lane kernels for the block loops. They work in 16-bit lanes without branches, table
// look-ups or variable shifts, so that SSE2/NEON code comes out of plain C++:
//  - the segment is the number of bounds below the magnitude, which equals the search
//    result because the table is sorted;
//  - a right shift by a segment-dependent amount becomes a multiply by a power of two
//    that pushes the four wanted bits to the top of a 16-bit lane.
// Magnitudes never exceed 32767 here, so the "beyond the table" case cannot occur.

// 1 when m (0..32767) is above segment bound i, else 0. Plain arithmetic on purpose: with
// compares, the compiler sees that the bounds nest and turns them into a branch chain.
template <int i>
G711_LANE uint16_t Above(int16_t m) {
  return static_cast<uint16_t>(static_cast<uint16_t>(G711SegmentEnds[i] - m) >> 15);
}

G711_LANE uint8_t ALawEncodeLane(int16_t x) {
  const int16_t sign = static_cast<int16_t>(x >> 15);  // 0 or -1
  // x for x >= 0, otherwise -x - 8 (computed as ~x - 7 to stay in 16 bits).
  int16_t m = static_cast<int16_t>((x ^ sign) - (sign & 7));
  m = m < 0 ? 0 : m;
  const uint16_t a0 = Above<0>(m), a1 = Above<1>(m), a2 = Above<2>(m), a3 = Above<3>(m),
                 a4 = Above<4>(m), a5 = Above<5>(m), a6 = Above<6>(m);
  const uint16_t seg = static_cast<uint16_t>(a0 + a1 + a2 + a3 + a4 + a5 + a6);
  // 2^(12 - shift), where the shift is 4 for segments 0 and 1 and seg + 3 above.
  const uint16_t scale =
      static_cast<uint16_t>(256 - 128 * a1 - 64 * a2 - 32 * a3 - 16 * a4 - 8 * a5 - 4 * a6);
  const uint16_t q = static_cast<uint16_t>(static_cast<uint16_t>(m * scale) >> 12);
  const uint16_t mask = static_cast<uint16_t>(0x55 | (~sign & 0x80));
  return static_cast<uint8_t>(((seg << 4) | q) ^ mask);
}

G711_LANE uint8_t MuLawEncodeLane(int16_t x) {
  const int16_t sign = static_cast<int16_t>(x >> 15);
  // x + 132, or 132 - x computed as ~x + 133; saturating at 32767 gives the same code
  // as the clip that the reference applies to larger magnitudes.
  int m32 = (x ^ sign) + 132 - sign;
  m32 = m32 > 32767 ? 32767 : m32;
  const int16_t m = static_cast<int16_t>(m32);
  const uint16_t a0 = Above<0>(m), a1 = Above<1>(m), a2 = Above<2>(m), a3 = Above<3>(m),
                 a4 = Above<4>(m), a5 = Above<5>(m), a6 = Above<6>(m);
  const uint16_t seg = static_cast<uint16_t>(a0 + a1 + a2 + a3 + a4 + a5 + a6);
  // 2^(12 - (seg + 3))
  const uint16_t scale = static_cast<uint16_t>(512 - 256 * a0 - 128 * a1 - 64 * a2 - 32 * a3 -
                                               16 * a4 - 8 * a5 - 4 * a6);
  const uint16_t q = static_cast<uint16_t>(static_cast<uint16_t>(m * scale) >> 12);
  const uint16_t mask = static_cast<uint16_t>(0x7F | (~sign & 0x80));
  return static_cast<uint8_t>(((seg << 4) | q) ^ mask);
}

// -1 when seg >= s, else 0 (seg 0..7), again without compares.
template <int s>
G711_LANE int16_t AtLeast(int16_t seg) {
  return static_cast<int16_t>(static_cast<int16_t>(s - 1 - seg) >> 15);
}

// 2^(seg - first + 1) for seg >= first, else 1: a shift by the segment as a multiplier.
template <int first>
G711_LANE int16_t SegmentScale(int16_t seg) {
  int scale = 1 + (AtLeast<first>(seg) & 1) + (AtLeast<first + 1>(seg) & 2) +
              (AtLeast<first + 2>(seg) & 4) + (AtLeast<first + 3>(seg) & 8) +
              (AtLeast<first + 4>(seg) & 16) + (AtLeast<first + 5>(seg) & 32);
  if (first == 1) scale += AtLeast<7>(seg) & 64;
  return static_cast<int16_t>(scale);
}

// value, or -value when negative is -1.
G711_LANE int16_t Negate(int16_t value, int16_t negative) {
  return static_cast<int16_t>((value ^ negative) - negative);
}

G711_LANE int16_t ALawDecodeLane(uint8_t code) {
  const int16_t b = static_cast<int16_t>(code ^ 0x55);
  const int16_t seg = static_cast<int16_t>((b >> 4) & 7);
  // + 8 in segment 0, + 0x108 above it.
  const int16_t t = static_cast<int16_t>(((b & 0x0F) << 4) + 8 + (AtLeast<1>(seg) & 0x100));
  const int16_t value = static_cast<int16_t>(t * SegmentScale<2>(seg));
  return Negate(value, static_cast<int16_t>((code >> 7) - 1));
}

G711_LANE int16_t MuLawDecodeLane(uint8_t code) {
  const int16_t u = static_cast<int16_t>(static_cast<uint8_t>(~code));
  const int16_t seg = static_cast<int16_t>((u >> 4) & 7);
  const int16_t t = static_cast<int16_t>((((u & 0x0F) << 3) + 132) * SegmentScale<1>(seg));
  return Negate(static_cast<int16_t>(t - 132), static_cast<int16_t>(-(u >> 7)));
}

// Fixed-length inner blocks let the compiler vectorise at -O2; a loop over a runtime
// count stays scalar there. 64 for bulk, 16 for what is left, then a scalar tail.
template <typename In, typename Out, Out (*Lane)(In)>
void ConvertAll(const In *__restrict in, Out *__restrict out, int n) {
  int i = 0;
  for (; i + 64 <= n; i += 64) {
    for (int k = 0; k < 64; ++k) out[i + k] = Lane(in[i + k]);
  }
  for (; i + 16 <= n; i += 16) {
    for (int k = 0; k < 16; ++k) out[i + k] = Lane(in[i + k]);
  }
  for (; i < n; ++i) out[i] = Lane(in[i]);
}

template <uint8_t (*Lane)(int16_t)>
int EncodeBlock(const int16_t *samples, uint8_t *codes, int size_bytes, const char *start_line) {
  if (NothingGiven(samples, codes, size_bytes)) {
    std::fputs(kErrorLine, stdout);
    return -1;
  }
  std::fputs(start_line, stdout);
  const int n = size_bytes / 2;
  if (n > 0) ConvertAll<int16_t, uint8_t, Lane>(samples, codes, n);
  return n;
}

template <int16_t (*Lane)(uint8_t)>
int DecodeBlock(const uint8_t *codes, int16_t *samples, int count, const char *start_line) {
  if (NothingGiven(codes, samples, count)) {
    std::fputs(kErrorLine, stdout);
    return -1;
  }
  std::fputs(start_line, stdout);
  if (count <= 0) return 0;
  ConvertAll<uint8_t, int16_t, Lane>(codes, samples, count);
  return 2 * count;
}

}  // namespace

int G711SegmentSearch(int value, const int16_t *table, int size) {
  for (int i = 0; i < size; ++i) {
    if (table[i] >= value) return i;
  }
  return size;
}

uint8_t G711LinearToALaw(int sample) {
  int mask = 0xD5;
  int m = sample;
  if (sample < 0) {
    mask = 0x55;
    m = -sample - 8;
    if (m < 0) m = 0;
  }
  const int seg = G711SegmentSearch(m, G711SegmentEnds.data(), kSegmentCount);
  if (seg >= kSegmentCount) return static_cast<uint8_t>(0x7F ^ mask);
  const int q = seg < 2 ? m >> 4 : m >> (seg + 3);
  return static_cast<uint8_t>(((seg << 4) | (q & 0x0F)) ^ mask);
}

int G711ALawToLinear(uint8_t code) {
  const int b = code ^ 0x55;
  int t = (b & 0x0F) << 4;
  const int seg = (b >> 4) & 7;
  if (seg == 0) {
    t += 8;
  } else if (seg == 1) {
    t += 0x108;
  } else {
    t = (t + 0x108) << (seg - 1);
  }
  return (code & 0x80) ? t : -t;
}

uint8_t G711LinearToMuLaw(int sample) {
  constexpr int kBias = 0x84;
  int m = 0;
  int mask = 0;
  if (sample < 0) {
    m = kBias - sample;
    mask = 0x7F;
  } else {
    m = sample + kBias;
    mask = 0xFF;
  }
  const int seg = G711SegmentSearch(m, G711SegmentEnds.data(), kSegmentCount);
  if (seg >= kSegmentCount) return static_cast<uint8_t>(0x7F ^ mask);
  return static_cast<uint8_t>(((seg << 4) | ((m >> (seg + 3)) & 0x0F)) ^ mask);
}

int G711MuLawToLinear(uint8_t code) {
  const int u = static_cast<uint8_t>(~code);
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u >> 4) & 7;
  return (u & 0x80) ? 0x84 - t : t - 0x84;
}

int G711ALawEncodeBlock(const int16_t *samples, uint8_t *codes, int size_bytes) {
  return EncodeBlock<ALawEncodeLane>(samples, codes, size_bytes, "G711a encode start......\n");
}

int G711MuLawEncodeBlock(const int16_t *samples, uint8_t *codes, int size_bytes) {
  return EncodeBlock<MuLawEncodeLane>(samples, codes, size_bytes, "G711u encode start......\n");
}

int G711ALawDecodeBlock(const uint8_t *codes, int16_t *samples, int count) {
  return DecodeBlock<ALawDecodeLane>(codes, samples, count, "G711a decode start......\n");
}

int G711MuLawDecodeBlock(const uint8_t *codes, int16_t *samples, int count) {
  return DecodeBlock<MuLawDecodeLane>(codes, samples, count, "G711u decode start......\n");
}
