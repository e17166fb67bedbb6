#include "convert_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool ParseInt(const std::string &text, long low, long high, int *value) {
  if (text.empty()) return false;
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

bool ParseConvertOptions(int argc, char **argv, ConvertOptions *o, std::string *error) {
  bool options_end = false;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_end || arg == "-" || arg.empty() || arg[0] != '-') {
      o->paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      o->help = true;
      continue;
    }
    if (arg == "-q" || arg == "--quiet") {
      o->quiet = true;
      continue;
    }
    // Options with a value: "--to ulaw", "--to=ulaw", "-j4", "-j 4".
    std::string name = arg;
    std::string value;
    bool has_value = false;
    const std::size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    } else if (arg.size() > 2 && arg[1] != '-') {
      name = arg.substr(0, 2);
      value = arg.substr(2);
      has_value = true;
    }
    const bool known = name == "--to" || name == "--from" || name == "--rate" || name == "--channels" ||
                       name == "-o" || name == "--output-dir" || name == "-j" || name == "--jobs";
    if (!known) {
      *error = "convert: unknown option " + arg;
      return false;
    }
    if (!has_value) {
      if (i + 1 >= argc) {
        *error = "convert: " + name + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (name == "--to") {
      o->to = FindOutFormat(value);
      if (o->to == nullptr) {
        *error = "convert: unknown output format '" + value + "' (see g711 help convert)";
        return false;
      }
    } else if (name == "--from") {
      o->from = RawInputForName(value);
      if (o->from == RawInput::kNone) {
        *error = "convert: --from takes alaw, ulaw or s16, not '" + value + "'";
        return false;
      }
    } else if (name == "--rate") {
      if (!ParseInt(value, 1, 768000, &o->rate)) {
        *error = "convert: --rate must be a sample rate from 1 to 768000 Hz";
        return false;
      }
      o->raw_layout_given = true;
    } else if (name == "--channels") {
      if (!ParseInt(value, 1, 64, &o->channels)) {
        *error = "convert: --channels must be a number from 1 to 64";
        return false;
      }
      o->raw_layout_given = true;
    } else if (name == "-o" || name == "--output-dir") {
      if (value.empty()) {
        *error = "convert: -o needs a folder";
        return false;
      }
      o->output_dir = value;
    } else {
      if (!ParseInt(value, 1, 1024, &o->jobs)) {
        *error = "convert: -j must be a number from 1 to 1024";
        return false;
      }
    }
  }
  return true;
}
