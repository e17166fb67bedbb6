// Wide-character paths to the narrow strings that the C library's fopen takes.
#ifndef G711_PLATFORM_TEXT_H
#define G711_PLATFORM_TEXT_H

#include <cstddef>

// Room for the longest path the system opens, terminator included.
inline constexpr std::size_t kNarrowPathSize = 4096;

// A path buffer for callers to allocate per call: host threads may have small stacks.
struct NarrowPath {
  char text[kNarrowPathSize];
};

// Converts a NUL-terminated wide path into buffer and returns buffer, or returns
// nullptr when the path is absent (errno EINVAL), cannot be represented (EILSEQ), or does
// not fit (ENAMETOOLONG). A nullptr result counts as a file that cannot be opened.
// Windows: the ANSI code page. Elsewhere: UTF-8, whatever the process locale.
const char *ToAnsiPath(const wchar_t *path, char (&buffer)[kNarrowPathSize]);

#endif
