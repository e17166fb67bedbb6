// The formats g711 convert writes and the headerless inputs it reads itself, with the
// file extensions that name them.
#ifndef G711_TOOLS_CONVERT_FORMATS_H
#define G711_TOOLS_CONVERT_FORMATS_H

#include <string>

enum class OutFormat { kALaw, kMuLaw, kS16, kWav, kWavALaw, kWavMuLaw, kAuMuLaw, kAuALaw };

// What the samples become in the output.
enum class Codec { kPcm16, kALaw, kMuLaw };

struct OutFormatInfo {
  OutFormat format;
  Codec codec;
  const char *name;
  const char *extensions[3];  // the first one names batch outputs; unused entries null
  const char *description;
};

// The table, in the order the help lists it; count in *count.
const OutFormatInfo *OutFormats(int *count);

// nullptr when no format has that name.
const OutFormatInfo *FindOutFormat(const std::string &name);

// The format an extension means when --to is not given: the first in the table that
// takes it (so .wav is 16-bit PCM WAV and .au is mu-law AU). nullptr when none does.
const OutFormatInfo *OutFormatForExtension(const std::string &extension);

bool FormatTakesExtension(const OutFormatInfo &format, const std::string &extension);

// Headerless input, read by us rather than by libsndfile.
enum class RawInput { kNone, kALaw, kMuLaw, kS16 };

// kNone for an extension that is not a raw one.
RawInput RawInputForExtension(const std::string &extension);

// kNone for an unknown --from name.
RawInput RawInputForName(const std::string &name);

// Lower-case extension of the last path component, without the dot; empty if none.
std::string PathExtension(const std::string &path);

#endif
