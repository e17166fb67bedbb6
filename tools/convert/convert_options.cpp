#include "convert_options.h"

#include <cstring>

#include "args.h"
#include "codec/g711_names.h"

namespace {

// A whole decimal number from low to high, as every command takes one.
bool ParseInt(const std::string &text, long low, long high, int *value) {
  long v = 0;
  if (!ParseCount(text.c_str(), low, high, &v)) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

bool ParseConvertOptions(const CommandLine &line, ConvertOptions *o, std::string *error) {
  for (Arg a : line.operands) o->paths.push_back(a);
  for (const GivenOption &given : line.options) {
    const std::string value = given.value != nullptr ? given.value : "";
    switch (given.id) {
      case Option::kTo:
        o->to = OutFormatOption(value, "convert", error);
        if (o->to == nullptr) return false;
        break;
      case Option::kFrom:
        o->from = RawInputForName(value);
        if (o->from == RawInput::kNone) {
          *error = "convert: --from takes alaw, ulaw or s16, not '" + value + "'";
          return false;
        }
        break;
      case Option::kRate:
        if (!ParseInt(value, 1, 768000, &o->rate)) {
          *error = "convert: --rate must be a sample rate from 1 to 768000 Hz";
          return false;
        }
        o->raw_layout_given = true;
        break;
      case Option::kChannels:
        if (!ParseInt(value, 1, 64, &o->channels)) {
          *error = "convert: --channels must be a number from 1 to 64";
          return false;
        }
        o->raw_layout_given = true;
        break;
      case Option::kRules:
        o->rules = RulesByName(value.c_str());
        if (o->rules < 0) {
          *error = "convert: --rules takes " + RulesNamesList("") + ", not '" + value + "'";
          return false;
        }
        break;
      case Option::kOutputDir:
        if (value.empty()) {
          *error = "convert: -o needs a folder";
          return false;
        }
        o->output_dir = value;
        break;
      case Option::kJobs:
        if (!ParseInt(value, 1, 1024, &o->jobs)) {
          *error = "convert: -j must be a number from 1 to 1024";
          return false;
        }
        break;
      default:  // the verbosity options act for every command
        break;
    }
  }
  return true;
}
