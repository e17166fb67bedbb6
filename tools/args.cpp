#include "args.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)

// Windows hands the program its arguments as UTF-16 already.
bool ToPath(Arg a, Path *out, size_t *) {
  *out = a;
  return true;
}

std::string Show(Arg a) {
  std::string s;
  for (const wchar_t *p = a; *p; ++p) {
    const unsigned c = static_cast<unsigned>(*p);
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      const unsigned v = 0x10000 + ((c - 0xD800) << 10) + (static_cast<unsigned>(p[1]) - 0xDC00);
      ++p;
      s += static_cast<char>(0xF0 | (v >> 18));
      s += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (v & 0x3F));
    } else {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

bool Is(Arg a, const char *word) {
  for (; *a && *word; ++a, ++word)
    if (*a != static_cast<unsigned char>(*word)) return false;
  return *a == 0 && *word == 0;
}

bool StartsWith(Arg a, const char *prefix, Arg *rest) {
  for (; *prefix; ++a, ++prefix)
    if (*a != static_cast<unsigned char>(*prefix)) return false;
  *rest = a;
  return true;
}

#else

namespace {

// Strict UTF-8 decoding of bytes into code points.
bool DecodeUtf8(const std::string &bytes, std::u32string *out, size_t *bad_offset) {
  out->clear();
  const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned c = s[i];
    int extra = 0;
    // The second byte's range is what excludes overlong forms (E0, F0), surrogates (ED)
    // and values past U+10FFFF (F4); C0, C1 and F5..FF never start a sequence.
    unsigned lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      *bad_offset = i;
      return false;
    }
    char32_t value = extra == 0 ? c : c & (0x3Fu >> extra);
    for (int k = 1; k <= extra; ++k) {
      const size_t at = i + static_cast<size_t>(k);
      const unsigned b = at < n ? s[at] : 0;
      const unsigned min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (at >= n || b < min || b > max) {
        *bad_offset = i;
        return false;
      }
      value = (value << 6) | (b & 0x3F);
    }
    out->push_back(value);
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

}  // namespace

bool ToPath(Arg a, Path *out, size_t *bad_offset) {
  std::u32string points;
  if (!DecodeUtf8(a, &points, bad_offset)) return false;
  out->assign(points.begin(), points.end());  // wchar_t holds UTF-32 here
  return true;
}

std::string Show(Arg a) {
  std::u32string points;
  size_t bad = 0;
  if (DecodeUtf8(a, &points, &bad)) return a;
  std::string s;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(a); *p; ++p) {
    if (*p >= 0x20 && *p < 0x7F && *p != '\\') {
      s += static_cast<char>(*p);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", *p);
      s += hex;
    }
  }
  return s;
}

bool Is(Arg a, const char *word) { return std::strcmp(a, word) == 0; }

bool StartsWith(Arg a, const char *prefix, Arg *rest) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(a, prefix, n) != 0) return false;
  *rest = a + n;
  return true;
}

#endif

std::string NotUtf8Message(Arg a, size_t bad_offset) {
  return "'" + Show(a) + "' is not a valid UTF-8 name (bad byte at offset " + std::to_string(bad_offset) +
         "); nothing was written";
}

bool ParseCount(Arg a, long min, long max, long *value) {
  long v = 0;
  if (!*a) return false;
  for (; *a; ++a) {
    if (*a < '0' || *a > '9') return false;
    v = v * 10 + static_cast<long>(*a - '0');
    if (v > max) return false;
  }
  if (v < min) return false;
  *value = v;
  return true;
}
