#include "help.h"

#include <cstring>

#include "options.h"

namespace {

const char kUsage[] =
    "usage: g711 [--quiet | --verbose] COMMAND ARGS\n"
    "\n"
    "Commands:\n"
    "  encode IN OUT        IN is raw PCM: signed 16-bit little-endian samples, no header.\n"
    "                       OUT becomes raw G.711 A-law: one byte per sample, no header.\n"
    "  decode IN OUT        IN is raw G.711 A-law, one byte per sample, no header.\n"
    "                       OUT becomes a WAV file: PCM, mono, 8000 Hz, 16 bit.\n"
    "  record OUT SECONDS   Records the default audio input into OUT, a WAV file of the\n"
    "                       same format, for SECONDS whole seconds; Ctrl-C stops early.\n"
    "         --device NAME records from the ALSA device NAME instead\n"
    "         --list-devices lists the capture devices ALSA knows\n"
    "  convert [OPTIONS] IN OUT\n"
    "                       Any audio file in, telephony G.711 out and back (not in every\n"
    "                       build); see 'g711 help convert'.\n"
    "  rtp [OPTIONS] CAPTURE\n"
    "                       Every G.711 RTP stream of a packet capture into a WAV file\n"
    "                       of its own (not in every build); see 'g711 help rtp'.\n"
    "  help [COMMAND]       Shows this text, or one command's.\n"
    "  version              Shows g711's version and those of the libraries it uses.\n"
    "\n"
    "Options of every command, before or after its name:\n";

const char kUsageEnd[] =
    "\n"
    "On a terminal, encode and decode show a progress bar and a summary; with standard\n"
    "output redirected, the library's own lines (one per 1000-byte chunk) pass through.\n"
    "Exit status: 0 done, 1 failed (the reason on standard error), 2 bad usage.\n";

const char kEncodeHelp[] =
    "usage: g711 encode [--quiet | --verbose] IN OUT\n"
    "Encodes IN, raw signed 16-bit little-endian PCM at 8000 Hz (no header), into OUT,\n"
    "raw G.711 A-law, one byte per sample. An odd last byte is ignored. A WAV file is\n"
    "encoded as it stands, header included; 'g711 convert' reads WAV files.\n"
    "\n"
    "Options:\n";

const char kDecodeHelp[] =
    "usage: g711 decode [--quiet | --verbose] IN OUT\n"
    "Decodes IN, raw G.711 A-law (one byte per sample, no header), into OUT, a WAV file:\n"
    "16-bit PCM, mono, 8000 Hz, 44-byte header. OUT may be a pipe or a device.\n"
    "\n"
    "Options:\n";

const char kRecordHelp[] =
    "usage: g711 record [--quiet] [--device NAME] OUT SECONDS\n"
    "       g711 record --list-devices\n"
    "Records SECONDS whole seconds (1 to 86400) from ALSA's \"default\" capture device, or\n"
    "from NAME, into OUT, a WAV file (16-bit PCM, mono, 8000 Hz). On a terminal a status\n"
    "line shows the seconds, the last second's peak and RMS level in dBFS, and warns when\n"
    "the input is silent or clips. Ctrl-C, SIGTERM and SIGHUP end the recording early\n"
    "with the seconds so far (exit 0); fewer seconds than asked otherwise exit 1.\n"
    "\n"
    "Options:\n";

const char kVersionHelp[] =
    "usage: g711 version\n"
    "       g711 --version\n"
    "Prints \"g711 VERSION\", then one line for each optional part of this build with the\n"
    "versions of the libraries it runs on: convert (libsndfile, libsoxr), record (ALSA),\n"
    "rtp (libpcap).\n"
    "\n"
    "Options:\n";

}  // namespace

void PrintUsage(std::FILE *out) {
  std::fputs(kUsage, out);
  PrintOptionHelp(kEncode | kDecode | kRecord | kConvert | kHelpCommand | kVersionCommand, out);
  std::fputs(kUsageEnd, out);
}

bool PrintCommandHelp(const char *command, std::FILE *out) {
  struct Text {
    const char *command;
    unsigned bit;
    const char *text;
  };
  static const Text kTexts[] = {{"encode", kEncode, kEncodeHelp}, {"decode", kDecode, kDecodeHelp},
                                {"record", kRecord, kRecordHelp},
                                {"version", kVersionCommand, kVersionHelp}};
  for (const Text &t : kTexts) {
    if (std::strcmp(command, t.command) != 0) continue;
    std::fputs(t.text, out);
    PrintOptionHelp(t.bit, out);
    return true;
  }
  return false;
}
