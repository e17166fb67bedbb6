// The narrow file-open call takes paths in the system's ANSI code page.
#include "text.h"

#include <windows.h>

#include <cerrno>

const char *ToAnsiPath(const wchar_t *path, char (&buffer)[kNarrowPathSize]) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  buffer[0] = '\0';
  // A character that the code page lacks would silently become '?', which names
  // another file or none: treat it as a path that cannot be opened.
  // (The UTF-8 code page loses nothing and refuses the question.)
  BOOL lossy = FALSE;
  BOOL *ask_lossy = GetACP() == CP_UTF8 ? nullptr : &lossy;
  const int written = WideCharToMultiByte(CP_ACP, 0, path, -1, buffer,
                                          static_cast<int>(kNarrowPathSize), nullptr, ask_lossy);
  if (written <= 0 || lossy) {
    errno = lossy || GetLastError() != ERROR_INSUFFICIENT_BUFFER ? EILSEQ : ENAMETOOLONG;
    return nullptr;
  }
  return buffer;
}
