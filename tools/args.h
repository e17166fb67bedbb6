// Command-line arguments as the tool reads them: names decoded strictly from UTF-8 into
// the library's wide-character paths, words compared exactly, counts parsed strictly.
#ifndef G711_TOOLS_ARGS_H
#define G711_TOOLS_ARGS_H

#include <string>

#if defined(_WIN32)
using Arg = const wchar_t *;
#else
using Arg = const char *;
#endif

using Path = std::wstring;

// Decodes a file name. Fails on anything that is not valid UTF-8 (overlong forms,
// surrogates, values past U+10FFFF, stray or missing continuation bytes), so a name can
// never turn into another one on the way to the library. On failure *bad_offset is the
// offset of the first byte that does not decode.
bool ToPath(Arg a, Path *out, size_t *bad_offset);

// The line for a name that ToPath refused.
std::string NotUtf8Message(Arg a, size_t bad_offset);

// The argument as text for messages; bytes that are not printable ASCII or valid UTF-8
// are shown as \xHH.
std::string Show(Arg a);

// The argument equals the ASCII word.
bool Is(Arg a, const char *word);

// The argument starts with the ASCII prefix; *rest is what follows it.
bool StartsWith(Arg a, const char *prefix, Arg *rest);

// A whole number from min to max written in plain decimal digits: no sign, no spaces.
bool ParseCount(Arg a, long min, long max, long *value);

#endif
