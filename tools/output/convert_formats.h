// The formats g711 convert writes and the headerless inputs it reads itself, with the
// file extensions that name them.
#ifndef G711_TOOLS_CONVERT_FORMATS_H
#define G711_TOOLS_CONVERT_FORMATS_H

#include <string>
#include <vector>

#include "codec/g711_names.h"

// How the samples are held: bare, or behind a WAV or Sun AU header.
enum class Container { kRaw, kWav, kAu };


// One output format: a container with a codec.
struct OutFormatInfo {
  Container container;
  Law codec;  // what the samples become: a law, or kNone for 16-bit PCM
  const char *name;
  const char *description;
};

// The table, in the order the help lists it; count in *count.
const OutFormatInfo *OutFormats(int *count);

// nullptr when no format has that name.
const OutFormatInfo *FindOutFormat(const std::string &name);

// The format a --to value names; nullptr with the usage error, naming command, otherwise.
const OutFormatInfo *OutFormatOption(const std::string &value, const char *command, std::string *error);

// The format an extension means when --to is not given (so .wav is 16-bit PCM WAV and .au
// is mu-law AU). nullptr when none does.
const OutFormatInfo *OutFormatForExtension(const std::string &extension);

bool FormatTakesExtension(const OutFormatInfo &format, const std::string &extension);

// The extensions that name the format, the one that names batch outputs first.
std::vector<std::string> FormatExtensions(const OutFormatInfo &format);

// Headerless input, read by us rather than by libsndfile.
enum class RawInput { kNone, kALaw, kMuLaw, kS16 };

// kNone for an extension that is not a raw one.
RawInput RawInputForExtension(const std::string &extension);

// kNone for an unknown --from name (the names of the raw output formats).
RawInput RawInputForName(const std::string &name);

// Lower-case extension of the last path component, without the dot; empty if none.
std::string PathExtension(const std::string &path);

#endif
