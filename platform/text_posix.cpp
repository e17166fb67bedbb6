// wchar_t holds UTF-32 here and file names are UTF-8 by convention. The conversion is
// our own so that it does not depend on setlocale() having been called by the host.
#include "text.h"

#include <cerrno>
#include <cstdint>

namespace {

enum class Append { kDone, kNotUnicode, kNoRoom };

// Appends the UTF-8 form of one code point; refuses a surrogate or a value beyond Unicode,
// which no file name can hold.
Append AppendUtf8(uint32_t c, char *out, std::size_t size, std::size_t *used) {
  unsigned char bytes[4];
  std::size_t n = 0;
  if (c < 0x80) {
    bytes[n++] = static_cast<unsigned char>(c);
  } else if (c < 0x800) {
    bytes[n++] = static_cast<unsigned char>(0xC0 | (c >> 6));
    bytes[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) return Append::kNotUnicode;
    bytes[n++] = static_cast<unsigned char>(0xE0 | (c >> 12));
    bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    bytes[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    bytes[n++] = static_cast<unsigned char>(0xF0 | (c >> 18));
    bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    bytes[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  } else {
    return Append::kNotUnicode;
  }
  if (size - *used < n) return Append::kNoRoom;
  for (std::size_t i = 0; i < n; ++i) out[(*used)++] = static_cast<char>(bytes[i]);
  return Append::kDone;
}

}  // namespace

const char *ToAnsiPath(const wchar_t *path, char (&buffer)[kNarrowPathSize]) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  buffer[0] = '\0';
  std::size_t used = 0;
  for (const wchar_t *p = path; *p != L'\0'; ++p) {
    // Keep one byte for the terminator.
    const Append result = AppendUtf8(static_cast<uint32_t>(*p), buffer, kNarrowPathSize - 1, &used);
    if (result != Append::kDone) {
      errno = result == Append::kNoRoom ? ENAMETOOLONG : EILSEQ;
      return nullptr;
    }
  }
  buffer[used] = '\0';
  return buffer;
}
