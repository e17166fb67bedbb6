// g711: command-line host for the library.
//
//   g711 encode IN.raw OUT.alaw     raw 16-bit LE PCM -> raw A-law
//   g711 decode IN.alaw OUT.wav     raw A-law -> WAV (16-bit mono 8000 Hz)
//   g711 record OUT.wav SECONDS     default audio input -> WAV, SECONDS whole seconds
//
// Exit status 0 on success, 1 on failure (with one line on standard error), 2 on a usage
// error. The library's own progress lines go to standard output.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "KestromAudioG711EVC.h"
#include "convert.h"
#include "report.h"

namespace {

const char kUsage[] =
    "usage: g711 COMMAND ARGS\n"
    "\n"
    "Commands:\n"
    "  encode IN OUT        IN is raw PCM: signed 16-bit little-endian samples, no header.\n"
    "                       OUT becomes raw G.711 A-law: one byte per sample, no header.\n"
    "  decode IN OUT        IN is raw G.711 A-law, one byte per sample, no header.\n"
    "                       OUT becomes a WAV file: PCM, mono, 8000 Hz, 16 bit.\n"
    "  record OUT SECONDS   Records the default audio input into OUT, a WAV file of the\n"
    "                       same format, for SECONDS whole seconds; Ctrl-C stops early.\n"
    "  --help               Shows this text.\n"
    "\n"
    "The library prints one progress line per 1000-byte chunk on standard output.\n"
    "Exit status: 0 done, 1 failed (the reason on standard error), 2 bad usage.\n";

using Path = std::wstring;

#if defined(_WIN32)
using Arg = const wchar_t *;
Path ToPath(Arg a) { return a; }
std::string Show(Arg a) {
  std::string s;
  for (const wchar_t *p = a; *p; ++p) s += (*p < 0x80) ? static_cast<char>(*p) : '?';
  return s;
}
bool Is(Arg a, const char *word) {
  for (; *a && *word; ++a, ++word)
    if (*a != static_cast<unsigned char>(*word)) return false;
  return *a == 0 && *word == 0;
}
#else
using Arg = const char *;
// Command-line bytes are UTF-8 by convention; decode them without depending on the
// locale. A byte that is not UTF-8 becomes the code point of the same value, so a name
// that is not UTF-8 reaches the library as another name and fails to open.
Path ToPath(Arg a) {
  Path out;
  const auto *p = reinterpret_cast<const unsigned char *>(a);
  while (*p) {
    unsigned c = *p;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    unsigned value = extra == 0 ? c : c & (0x3F >> extra);
    int i = 1;
    for (; i <= extra && (p[i] & 0xC0) == 0x80; ++i) value = (value << 6) | (p[i] & 0x3F);
    if (i <= extra) {  // truncated sequence
      value = c;
      i = 1;
    }
    out += static_cast<wchar_t>(value);
    p += i;
  }
  return out;
}
std::string Show(Arg a) { return a; }
bool Is(Arg a, const char *word) { return std::strcmp(a, word) == 0; }
#endif

int Convert(bool encode, Arg in, Arg out) {
  const Path in_path = ToPath(in);
  const Path out_path = ToPath(out);
  const int result = encode ? G711Encoder(in_path.c_str(), out_path.c_str())
                            : G711Decoder(in_path.c_str(), out_path.c_str());
  if (result == G711_SUCCESS) return 0;
  return Fail(std::string(encode ? "encode" : "decode") + " failed: could not open, read or write " +
              Show(in) + " or " + Show(out) + " (an output may not be its own input)");
}

constexpr long long kWavHeaderBytes = 44;
constexpr long long kSecondBytes = 16000;  // 8000 samples of 16 bits

long long FileSize(Arg path) {
#if defined(_WIN32)
  struct _stat64 st {};
  return _wstat64(path, &st) == 0 ? st.st_size : -1;
#else
  struct stat st {};
  return ::stat(path, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
#endif
}

std::atomic<bool> interrupted{false};
extern "C" void OnInterrupt(int) { interrupted.store(true); }

int Record(Arg out, Arg seconds_arg) {
  const std::string text = Show(seconds_arg);
  char *end = nullptr;
  const long seconds = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || seconds < 1 || seconds > 24L * 3600) {
    std::fprintf(stderr, "g711: SECONDS must be a whole number from 1 to 86400\n%s", kUsage);
    return 2;
  }
  const Path path = ToPath(out);
  const int started = G711SoundRecorderStart(path.c_str());
  if (started != G711_SUCCESS) {
    G711SoundRecorderStop();  // releases the file and any device that did open
    switch (started) {
      case G711_FILE_FAILED:
        return Fail("record failed: cannot create " + Show(out));
      case G711_DEVICE_FAILED:
        return Fail("record failed: no audio input device could be opened");
      case G711_QUEUE_FAILED:
        return Fail("record failed: the audio input refused the capture buffer");
      default:
        return Fail("record failed: the audio input could not start capturing");
    }
  }
  std::signal(SIGINT, OnInterrupt);
  // The file grows by one second at a time as capture delivers it; stop once it holds
  // all of them. A device can take a few seconds to deliver its first buffer, so allow
  // some slack before giving up on one that delivers too little.
  const long long wanted = kWavHeaderBytes + seconds * kSecondBytes;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 10);
  while (!interrupted.load() && FileSize(out) < wanted &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const int recorded = G711SoundRecorderStop();
  std::printf("recorded %d s into %s\n", recorded, Show(out).c_str());
  return 0;
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t **argv) {
#else
int main(int argc, char **argv) {
#endif
  if (argc >= 2 && (Is(argv[1], "--help") || Is(argv[1], "-h") || Is(argv[1], "help"))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 4 && (Is(argv[1], "encode") || Is(argv[1], "decode"))) {
    return Convert(Is(argv[1], "encode"), argv[2], argv[3]);
  }
#if defined(G711_HAVE_CONVERT)
  if (argc >= 2 && Is(argv[1], "convert")) return ConvertCommand(argc - 2, argv + 2);
#endif
  if (argc == 4 && Is(argv[1], "record")) return Record(argv[2], argv[3]);
  std::fputs(kUsage, stderr);
  return 2;
}
