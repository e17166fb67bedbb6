// audioop's sample access, shared by the extension's files: native-endian samples of 1 to
// 4 bytes, 24-bit ones as three.
#ifndef G711_PYTHON_SAMPLES_H_
#define G711_PYTHON_SAMPLES_H_

#include <Python.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

// Sample access for width W (1 to 4 bytes): the value as stored, sign-extended, and the
// value scaled to 32 bits (the top bits of an int32), as audioop's width conversions
// read them. Stores keep the low bits of the value given.
template <int W>
inline int32_t Get(const unsigned char *p) {
  if constexpr (W == 1) {
    return static_cast<int8_t>(p[0]);
  } else if constexpr (W == 2) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else if constexpr (W == 3) {
#if PY_LITTLE_ENDIAN
    return static_cast<int32_t>(p[0] | (p[1] << 8)) + static_cast<int8_t>(p[2]) * 65536;
#else
    return static_cast<int32_t>(p[2] | (p[1] << 8)) + static_cast<int8_t>(p[0]) * 65536;
#endif
  } else {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
}

template <int W>
inline void Put(unsigned char *p, int32_t value) {
  if constexpr (W == 1) {
    p[0] = static_cast<unsigned char>(value);
  } else if constexpr (W == 2) {
    const auto v = static_cast<int16_t>(value);
    std::memcpy(p, &v, 2);
  } else if constexpr (W == 3) {
    const auto u = static_cast<uint32_t>(value);
#if PY_LITTLE_ENDIAN
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    p[2] = static_cast<unsigned char>(u >> 16);
#else
    p[2] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    p[0] = static_cast<unsigned char>(u >> 16);
#endif
  } else {
    std::memcpy(p, &value, 4);
  }
}

template <int W>
inline int32_t Get32(const unsigned char *p) {
  return static_cast<int32_t>(static_cast<uint32_t>(Get<W>(p)) << (32 - 8 * W));
}

template <int W>
inline void Put32(unsigned char *p, int32_t value) {
  Put<W>(p, value >> (32 - 8 * W));
}

template <int W>
using Width = std::integral_constant<int, W>;

// f(Width<w>{}) for the width w given (1 to 4, checked before).
template <class F>
inline auto ByWidth(int width, F f) {
  switch (width) {
    case 1:
      return f(Width<1>{});
    case 2:
      return f(Width<2>{});
    case 3:
      return f(Width<3>{});
    default:
      return f(Width<4>{});
  }
}

#endif  // G711_PYTHON_SAMPLES_H_
