// Byte order of every file format we read or write: WAV is little-endian, AU big-endian.
// Fields are serialised byte by byte, so the machine's own order never matters.
#ifndef G711_FILECONV_BYTE_ORDER_H
#define G711_FILECONV_BYTE_ORDER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

inline void PutLe16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutLe32(uint8_t *p, uint32_t v) {
  PutLe16(p, static_cast<uint16_t>(v));
  PutLe16(p + 2, static_cast<uint16_t>(v >> 16));
}

inline void PutBe16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

inline void PutBe32(uint8_t *p, uint32_t v) {
  PutBe16(p, static_cast<uint16_t>(v >> 16));
  PutBe16(p + 2, static_cast<uint16_t>(v));
}

inline uint16_t GetLe16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint16_t GetBe16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline uint32_t GetBe32(const uint8_t *p) {
  return static_cast<uint32_t>(GetBe16(p)) << 16 | GetBe16(p + 2);
}

// Samples in a file are little-endian: swaps in place on a big-endian machine only, so
// the same buffer serves as file bytes and as samples.
inline void SamplesToFromLittleEndian(int16_t *samples, std::size_t count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  for (std::size_t i = 0; i < count; ++i) {
    const uint16_t v = static_cast<uint16_t>(samples[i]);
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>((v >> 8) | (v << 8)));
  }
#else
  (void)samples;
  (void)count;
#endif
}

// Samples as little-endian bytes, into out (2 * count bytes): a copy on a little-endian
// machine.
inline void SamplesToLittleEndianBytes(const int16_t *samples, std::size_t count, uint8_t *out) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  for (std::size_t i = 0; i < count; ++i) PutLe16(out + 2 * i, static_cast<uint16_t>(samples[i]));
#else
  std::memcpy(out, samples, count * 2);
#endif
}

#endif
