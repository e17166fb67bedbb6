// g711: command-line host for the library.
//
//   g711 encode IN.raw OUT.alaw     raw 16-bit LE PCM -> raw A-law
//   g711 decode IN.alaw OUT.wav     raw A-law -> WAV (16-bit mono 8000 Hz)
//   g711 record OUT.wav SECONDS     default audio input -> WAV, SECONDS whole seconds
//   g711 convert ...                any audio file <-> telephony G.711 (Linux builds)
//   g711 rtp CAPTURE                G.711 RTP streams of a capture -> WAVs (Linux builds)
//
// Exit status 0 on success, 1 on failure (with one line on standard error), 2 on a usage
// error.
#include <cstdio>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "args.h"
#include "codec_command.h"
#include "convert.h"
#include "help.h"
#include "options.h"
#include "record.h"
#include "report.h"
#if defined(G711_HAVE_RTP)
#include "rtp/rtp.h"
#endif
#include "signals.h"
#include "version.h"

namespace {

// A tool started with descriptor 0, 1 or 2 closed would hand that number to the next
// file it opens, and the library's console lines would land in it.
void ReopenClosedStandardDescriptors() {
#if !defined(_WIN32)
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) close(opened);  // cannot happen: the lowest is free
    }
  }
#endif
}

bool IsHelp(Arg a) { return Is(a, "--help") || Is(a, "-h"); }

int Version(const std::vector<Arg> &operands) {
  if (!operands.empty()) return UsageError("version takes nothing else");
  PrintVersion(stdout);
  return 0;
}

#if !defined(G711_HAVE_RTP)
int NoRtp() { return Fail("this build has no 'rtp' (it needs libpcap)"); }
#endif

#if !defined(G711_HAVE_CONVERT)
int NoConvert() { return Fail("this build has no 'convert' (it needs libsndfile and libsoxr)"); }
#endif

int Help(const std::vector<Arg> &args) {
  if (args.empty()) {
    PrintUsage(stdout);
    return 0;
  }
  if (args.size() > 1) return UsageError("help takes one command");
  const std::string command = Show(args[0]);
  if (command == "convert") {
#if defined(G711_HAVE_CONVERT)
    ConvertHelp(stdout);
    return 0;
#else
    return NoConvert();
#endif
  }
  if (command == "rtp") {
#if defined(G711_HAVE_RTP)
    RtpHelp(stdout);
    return 0;
#else
    return NoRtp();
#endif
  }
  if (!PrintCommandHelp(command.c_str(), stdout)) return UsageError("no command '" + command + "'");
  return 0;
}

// -q, --quiet, -v and --verbose set the verbosity; true when a was one of them.
bool TakeVerbosityOption(Arg a) {
  if (Is(a, "-q") || Is(a, "--quiet")) {
    SetVerbosity(Verbosity::kQuiet);
  } else if (Is(a, "-v") || Is(a, "--verbose")) {
    SetVerbosity(Verbosity::kVerbose);
  } else {
    return false;
  }
  return true;
}

struct CommandName {
  const char *name;
  unsigned bit;
};

int RunCommand(unsigned bit, Arg command, const CommandLine &line) {
  switch (bit) {
    case kHelpCommand:
      return Help(line.operands);
    case kVersionCommand:
      return Version(line.operands);
    case kEncode:
    case kDecode:
      if (line.operands.size() != 2) return UsageError(Show(command) + " needs IN and OUT");
      return CodecCommand(bit == kEncode, line.operands[0], line.operands[1]);
    case kRecord:
      return RecordCommand(line);
    case kRtp:
#if defined(G711_HAVE_RTP)
      return RtpCommand(line);
#else
      return NoRtp();
#endif
    default:
#if defined(G711_HAVE_CONVERT)
      return ConvertCommand(line);
#else
      return NoConvert();
#endif
  }
}
constexpr CommandName kCommands[] = {
    {"encode", kEncode}, {"decode", kDecode}, {"record", kRecord}, {"convert", kConvert}, {"help", kHelpCommand},
    {"rtp", kRtp}, {"version", kVersionCommand},
};

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t **argv) {
#else
int main(int argc, char **argv) {
#endif
  ReopenClosedStandardDescriptors();
  FileSizeLimitFailsWrites();
  // Verbosity options may come before the command too.
  int first = 1;
  while (first < argc && TakeVerbosityOption(argv[first])) ++first;
  if (first >= argc) {
    PrintUsage(stderr);
    return 2;
  }
  Arg command = argv[first];
  if (IsHelp(command)) {
    if (first + 1 != argc) return UsageError("--help takes nothing else; try 'g711 help COMMAND'");
    PrintUsage(stdout);
    return 0;
  }
  if (Is(command, "--version")) {
    if (first + 1 != argc) return UsageError("--version takes nothing else");
    PrintVersion(stdout);
    return 0;
  }
  unsigned bit = 0;
  for (const CommandName &c : kCommands) {
    if (Is(command, c.name)) bit = c.bit;
  }
  if (bit == 0) return UsageError("no command '" + Show(command) + "'");
#if !defined(G711_HAVE_CONVERT)
  if (bit == kConvert) return NoConvert();
#endif

  // One grammar for every command, from the one option table.
  CommandLine line;
  const std::string error = ParseCommandLine(bit, Show(command).c_str(), argc - first - 1,
                                             argv + first + 1, &line);
  if (!error.empty()) return UsageError(error);
  for (const GivenOption &o : line.options) {
    if (o.id == Option::kQuiet) SetVerbosity(Verbosity::kQuiet);
    if (o.id == Option::kVerbose) SetVerbosity(Verbosity::kVerbose);
  }
  if (bit != kHelpCommand && Given(line, Option::kHelp)) return Help({command});
  if (bit != kVersionCommand && Given(line, Option::kVersion)) return Version({});
  // A command reports the failures of its own work; this is for what escapes it (the
  // options, a batch's lists, a capture's streams), never a crash.
  try {
    return RunCommand(bit, command, line);
  } catch (const std::bad_alloc &) {
    return Fail(Show(command) + ": out of memory");
  } catch (const std::system_error &e) {
    return Fail(Show(command) + ": " + e.code().message());
  }
}
