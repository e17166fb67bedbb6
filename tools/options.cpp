#include "options.h"

#include <array>
#include <cstring>

namespace {

struct OptionInfo {
  Option id;
  const char *name;        // "--quiet"
  const char *short_name;  // "-q", or nullptr
  const char *value;       // what follows it, as the help names it ("NAME"), or nullptr
  unsigned commands;       // CommandBits of the commands that take it
  const char *help;
};

constexpr unsigned kEveryCommand = kEncode | kDecode | kRecord | kConvert | kHelpCommand | kRtp | kVersionCommand;

constexpr std::array<OptionInfo, 21> kOptions = {{
    {Option::kQuiet, "--quiet", "-q", nullptr, kEveryCommand, "no progress bar, level line, notes or summary"},
    {Option::kVerbose, "--verbose", "-v", nullptr, kEveryCommand,
     "the library's progress lines on a terminal too"},
    {Option::kHelp, "--help", "-h", nullptr, kEveryCommand, "this help"},
    {Option::kVersion, "--version", nullptr, nullptr, kEveryCommand,
     "the version, and those of the libraries behind convert and record"},
    {Option::kDevice, "--device", "-d", "NAME", kRecord, "record from the ALSA device NAME"},
    {Option::kListDevices, "--list-devices", nullptr, nullptr, kRecord, "list the capture devices ALSA knows"},
    {Option::kTo, "--to", nullptr, "FORMAT", kConvert, "output format (needed with - as OUT and in a batch)"},
    {Option::kFrom, "--from", nullptr, "KIND", kConvert, "headerless input: alaw, ulaw or s16"},
    {Option::kRate, "--rate", nullptr, "HZ", kConvert, "sample rate of headerless input (default 8000)"},
    {Option::kChannels, "--channels", nullptr, "N", kConvert, "channels of headerless input (default 1)"},
    {Option::kRules, "--rules", nullptr, "RULES", kConvert,
     "encoder arithmetic: library (default: G711Encoder's codes), g191, audioop or alawmulaw"},
    {Option::kOutputDir, "--output-dir", "-o", "DIR", kConvert,
     "batch: write each output into DIR, named after its input"},
    {Option::kJobs, "--jobs", "-j", "N", kConvert, "batch: N conversions at a time (default: one per core)"},
    {Option::kOutputDir, "--output-dir", "-o", "DIR", kRtp, "write the files into DIR, made if missing (default: the current folder)"},
    {Option::kTo, "--to", nullptr, "FORMAT", kRtp, "output format, any of convert's (default: wav)"},
    {Option::kPayloadType, "--pt", nullptr, "N=LAW", kRtp, "payload type N carries alaw or ulaw (a dynamic one; repeatable)"},
    {Option::kGaps, "--gaps", nullptr, "FILL", kRtp, "what lost packets become: plc (concealed, the default) or silence"},
    {Option::kForce, "--force", "-f", nullptr, kRtp, "replace files that exist"},
    {Option::kForceDecode, "--force-decode", nullptr, nullptr, kRtp,
     "write streams that look encrypted as audio all the same"},
    {Option::kMix, "--mix", nullptr, nullptr, kRtp,
     "also a stereo WAV per call (FOLDER/mix.wav, or A.PORT-B.PORT-mix.wav), one side a channel"},
    {Option::kReport, "--report", nullptr, "FORMAT", kRtp,
     "json: the streams as a JSON array on standard output; calls-json: the SIP calls"},
}};

// The option that a starts with, and where its attached value begins (nullptr if none).
const OptionInfo *Match(unsigned command, Arg a, Arg *attached) {
  *attached = nullptr;
  for (const OptionInfo &o : kOptions) {
    if ((o.commands & command) == 0) continue;
    Arg rest = nullptr;
    if (Is(a, o.name) || (o.short_name != nullptr && Is(a, o.short_name))) return &o;
    if (o.value == nullptr) continue;
    if (StartsWith(a, o.name, &rest) && *rest == '=') {
      *attached = rest + 1;
      return &o;
    }
    if (o.short_name != nullptr && StartsWith(a, o.short_name, &rest) && *rest != 0) {
      *attached = rest;
      return &o;
    }
  }
  return nullptr;
}

}  // namespace

std::string ParseCommandLine(unsigned command, const char *command_name, int argc, Arg const *argv,
                             CommandLine *line) {
  bool options_end = false;
  for (int i = 0; i < argc; ++i) {
    const Arg a = argv[i];
    Arg rest = nullptr;
    if (options_end || !StartsWith(a, "-", &rest) || *rest == 0) {
      line->operands.push_back(a);
      continue;
    }
    if (Is(a, "--")) {
      options_end = true;
      continue;
    }
    Arg value = nullptr;
    const OptionInfo *o = Match(command, a, &value);
    if (o == nullptr) return std::string(command_name) + ": unknown option " + Show(a);
    if (o->value != nullptr && value == nullptr) {
      if (i + 1 >= argc) return std::string(command_name) + ": " + o->name + " needs " + o->value;
      value = argv[++i];
    }
    line->options.push_back({o->id, value});
  }
  return "";
}

Arg LastValue(const CommandLine &line, Option id, bool *given) {
  Arg value = nullptr;
  *given = false;
  for (const GivenOption &g : line.options) {
    if (g.id != id) continue;
    value = g.value;
    *given = true;
  }
  return value;
}

bool Given(const CommandLine &line, Option id) {
  bool given = false;
  LastValue(line, id, &given);
  return given;
}

void PrintOptionHelp(unsigned commands, std::FILE *out) {
  for (const OptionInfo &o : kOptions) {
    if ((o.commands & commands) != commands) continue;
    std::string spelling = o.short_name != nullptr ? std::string(o.short_name) + ", " + o.name : o.name;
    if (o.value != nullptr) spelling += std::string(" ") + o.value;
    std::fprintf(out, "  %-22s %s\n", spelling.c_str(), o.help);
  }
  std::fprintf(out, "  %-22s %s\n", "--", "ends the options, for names that start with '-'");
}
