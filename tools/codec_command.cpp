#include "codec_command.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include "KestromAudioG711EVC.h"
#include "codec/g711.h"
#include "console_capture.h"
#include "file_checks.h"
#include "report.h"

namespace {

// A line the library prints, as the capture sees it: without its newline.
std::string ProgressLineText(const char *line) { return std::string(line, std::strlen(line) - 1); }

}  // namespace

int CodecCommand(bool encode, Arg in, Arg out) {
  const char *verb = encode ? "encode" : "decode";
  Path in_path, out_path;
  size_t bad = 0;
  if (!ToPath(in, &in_path, &bad)) return Fail(NotUtf8Message(in, bad));
  if (!ToPath(out, &out_path, &bad)) return Fail(NotUtf8Message(out, bad));
  if (Is(in, "-") || Is(out, "-"))
    return UsageError(std::string(verb) +
                      " reads and writes named files only; 'g711 convert' streams through '-'");
  if (IsStandardOutput(out))
    return Fail(Show(out) + " is standard output, where the progress lines go; name a file, " +
                "or stream with 'g711 convert'");

  uint64_t in_size = 0;
  bool looks_like_wav = false;
  if (const int err = CheckInput(in, &in_size, &looks_like_wav)) return FailFile("read", Show(in), err);
  if (SameFile(in, out)) return Fail(Show(out) + " is the input file; the output must be another file");
  if (encode && looks_like_wav)
    std::fprintf(stderr,
                 "g711: %s looks like a WAV file: encode reads raw PCM, so its header becomes "
                 "noise; 'g711 convert' reads WAV files\n",
                 Show(in).c_str());
  const bool out_existed = Exists(out);

  // On a terminal the library's thousands of lines give way to a bar; elsewhere they pass
  // through unchanged, as scripts may read them.
  const bool capture = isatty(1) && GetVerbosity() != Verbosity::kVerbose;
  Progress progress;
  ProgressStart(&progress, std::string(encode ? "encoding " : "decoding ") + Show(in),
                (in_size + 999) / 1000);  // one line per 1000-byte chunk of input
  ConsoleCapture console;
  const bool captured =
      capture && CaptureStart(&console, ProgressLineText(encode ? G711ALawEncodeLine : G711ALawDecodeLine),
                              &progress);

  const auto started = std::chrono::steady_clock::now();
  errno = 0;
  const int result = encode ? G711Encoder(in_path.c_str(), out_path.c_str())
                            : G711Decoder(in_path.c_str(), out_path.c_str());
  const int err = errno;
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (captured) CaptureEnd(&console);
  ProgressEnd(&progress);

  if (result != G711_SUCCESS) {
    uint64_t size_now = 0;
    bool wav = false;
    if (const int in_err = CheckInput(in, &size_now, &wav)) return FailFile("read", Show(in), in_err);
    if (err == EINVAL && SameFile(in, out))
      return Fail(Show(out) + " is the input file; the output must be another file");
    if (err == 0) return Fail(std::string(verb) + " failed writing " + Show(out));
    return FailFile(out_existed ? "write" : "create", Show(out), err);
  }
  if (captured || GetVerbosity() == Verbosity::kVerbose) {
    const uint64_t samples = encode ? in_size / 2 : in_size;
    Summary(std::string(encode ? "encoded " : "decoded ") + Show(in) + " into " + Show(out) +
            (encode ? " (raw A-law): " : " (WAV, 16-bit PCM): ") + AudioAmount(samples) + ", in " +
            Seconds(took) + " s");
  }
  return 0;
}
