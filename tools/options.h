// The tool's options, in one table: every command's parser and the option lists of its
// help come from it, so that help and parser cannot disagree.
#ifndef G711_TOOLS_OPTIONS_H
#define G711_TOOLS_OPTIONS_H

#include <cstdio>
#include <string>
#include <vector>

#include "args.h"

enum class Option {
  kQuiet, kVerbose, kHelp, kDevice, kListDevices, kTo, kFrom, kRate, kChannels, kRules, kOutputDir, kJobs,
  kForce, kGaps, kPayloadType, kReport, kMix, kVersion, kForceDecode
};

// Which commands take an option (a bit each).
enum CommandBit : unsigned {
  kEncode = 1u << 0,
  kDecode = 1u << 1,
  kRecord = 1u << 2,
  kConvert = 1u << 3,
  kHelpCommand = 1u << 4,
  kRtp = 1u << 5,
  kVersionCommand = 1u << 6,
};

struct GivenOption {
  Option id;
  Arg value;  // nullptr for an option without a value
};

struct CommandLine {
  std::vector<GivenOption> options;  // in the order given
  std::vector<Arg> operands;
};

// Parses argv for one command: its options may stand anywhere before "--" ("--name VALUE",
// "--name=VALUE", "-n VALUE", "-nVALUE"), everything else and everything after "--" is an
// operand, "-" included. "" on success, else the usage error, naming the command.
std::string ParseCommandLine(unsigned command, const char *command_name, int argc, Arg const *argv,
                             CommandLine *line);

// The last value given for id, or nullptr; *given tells whether it was given at all.
Arg LastValue(const CommandLine &line, Option id, bool *given);
bool Given(const CommandLine &line, Option id);

// The help lines ("  -q, --quiet   no progress bar ...") of the options that every one of
// commands (CommandBits) takes, and of "--".
void PrintOptionHelp(unsigned commands, std::FILE *out);

#endif
