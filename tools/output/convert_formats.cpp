#include "convert_formats.h"

#include <cctype>
#include <cstring>
#include <iterator>

namespace {

const OutFormatInfo kOutFormats[] = {
    {Container::kRaw, Law::kALaw, "alaw", "raw G.711 A-law, one byte a sample"},
    {Container::kRaw, Law::kMuLaw, "ulaw", "raw G.711 mu-law, one byte a sample"},
    {Container::kRaw, Law::kNone, "s16", "raw 16-bit little-endian PCM"},
    {Container::kWav, Law::kNone, "wav", "WAV, 16-bit PCM (as g711 decode writes)"},
    {Container::kWav, Law::kALaw, "wav-alaw", "WAV, A-law (format tag 6)"},
    {Container::kWav, Law::kMuLaw, "wav-ulaw", "WAV, mu-law (format tag 7)"},
    {Container::kAu, Law::kMuLaw, "au-ulaw", "Sun AU, mu-law"},
    {Container::kAu, Law::kALaw, "au-alaw", "Sun AU, A-law"},
};

// Every extension, once. A headerless one names its codec; a container's names the
// container, with the codec it gets when --to does not say.
struct Extension {
  const char *name;
  Container container;
  Law codec;
};

const Extension kExtensions[] = {
    {"al", Container::kRaw, Law::kALaw},   {"alaw", Container::kRaw, Law::kALaw},
    {"ul", Container::kRaw, Law::kMuLaw},  {"ulaw", Container::kRaw, Law::kMuLaw},
    {"mu", Container::kRaw, Law::kMuLaw},  {"raw", Container::kRaw, Law::kNone},
    {"pcm", Container::kRaw, Law::kNone}, {"wav", Container::kWav, Law::kNone},
    {"au", Container::kAu, Law::kMuLaw},
};

const Extension *FindExtension(const std::string &extension) {
  for (const Extension &e : kExtensions)
    if (extension == e.name) return &e;
  return nullptr;
}

bool Names(const Extension &e, const OutFormatInfo &f) {
  return e.container == f.container && (f.container != Container::kRaw || e.codec == f.codec);
}

const OutFormatInfo *FindFormat(Container container, Law codec) {
  for (const OutFormatInfo &f : kOutFormats)
    if (f.container == container && f.codec == codec) return &f;
  return nullptr;
}

RawInput RawInputFor(Law codec) {
  switch (codec) {
    case Law::kALaw:
      return RawInput::kALaw;
    case Law::kMuLaw:
      return RawInput::kMuLaw;
    case Law::kNone:
      break;
  }
  return RawInput::kS16;
}

}  // namespace

const OutFormatInfo *OutFormats(int *count) {
  *count = static_cast<int>(std::size(kOutFormats));
  return kOutFormats;
}

const OutFormatInfo *FindOutFormat(const std::string &name) {
  for (const OutFormatInfo &f : kOutFormats)
    if (name == f.name) return &f;
  return nullptr;
}

const OutFormatInfo *OutFormatOption(const std::string &value, const char *command, std::string *error) {
  const OutFormatInfo *f = FindOutFormat(value);
  if (f == nullptr) {
    *error = std::string(command) + ": unknown output format '" + value + "' (see g711 help " + command + ")";
  }
  return f;
}

bool FormatTakesExtension(const OutFormatInfo &format, const std::string &extension) {
  const Extension *e = FindExtension(extension);
  return e != nullptr && Names(*e, format);
}

const OutFormatInfo *OutFormatForExtension(const std::string &extension) {
  const Extension *e = FindExtension(extension);
  return e != nullptr ? FindFormat(e->container, e->codec) : nullptr;
}

std::vector<std::string> FormatExtensions(const OutFormatInfo &format) {
  std::vector<std::string> names;
  for (const Extension &e : kExtensions)
    if (Names(e, format)) names.push_back(e.name);
  return names;
}

RawInput RawInputForExtension(const std::string &extension) {
  const Extension *e = FindExtension(extension);
  return e != nullptr && e->container == Container::kRaw ? RawInputFor(e->codec) : RawInput::kNone;
}

RawInput RawInputForName(const std::string &name) {
  const OutFormatInfo *f = FindOutFormat(name);
  return f != nullptr && f->container == Container::kRaw ? RawInputFor(f->codec) : RawInput::kNone;
}

std::string PathExtension(const std::string &path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = base.substr(dot + 1);
  for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}
