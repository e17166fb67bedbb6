#include "convert_formats.h"

#include <cctype>
#include <cstring>
#include <iterator>

namespace {

const OutFormatInfo kOutFormats[] = {
    {Container::kRaw, Codec::kALaw, "alaw", "raw G.711 A-law, one byte a sample"},
    {Container::kRaw, Codec::kMuLaw, "ulaw", "raw G.711 mu-law, one byte a sample"},
    {Container::kRaw, Codec::kPcm16, "s16", "raw 16-bit little-endian PCM"},
    {Container::kWav, Codec::kPcm16, "wav", "WAV, 16-bit PCM (as g711 decode writes)"},
    {Container::kWav, Codec::kALaw, "wav-alaw", "WAV, A-law (format tag 6)"},
    {Container::kWav, Codec::kMuLaw, "wav-ulaw", "WAV, mu-law (format tag 7)"},
    {Container::kAu, Codec::kMuLaw, "au-ulaw", "Sun AU, mu-law"},
    {Container::kAu, Codec::kALaw, "au-alaw", "Sun AU, A-law"},
};

// Every extension, once. A headerless one names its codec; a container's names the
// container, with the codec it gets when --to does not say.
struct Extension {
  const char *name;
  Container container;
  Codec codec;
};

const Extension kExtensions[] = {
    {"al", Container::kRaw, Codec::kALaw},   {"alaw", Container::kRaw, Codec::kALaw},
    {"ul", Container::kRaw, Codec::kMuLaw},  {"ulaw", Container::kRaw, Codec::kMuLaw},
    {"mu", Container::kRaw, Codec::kMuLaw},  {"raw", Container::kRaw, Codec::kPcm16},
    {"pcm", Container::kRaw, Codec::kPcm16}, {"wav", Container::kWav, Codec::kPcm16},
    {"au", Container::kAu, Codec::kMuLaw},
};

const Extension *FindExtension(const std::string &extension) {
  for (const Extension &e : kExtensions)
    if (extension == e.name) return &e;
  return nullptr;
}

bool Names(const Extension &e, const OutFormatInfo &f) {
  return e.container == f.container && (f.container != Container::kRaw || e.codec == f.codec);
}

const OutFormatInfo *FindFormat(Container container, Codec codec) {
  for (const OutFormatInfo &f : kOutFormats)
    if (f.container == container && f.codec == codec) return &f;
  return nullptr;
}

RawInput RawInputFor(Codec codec) {
  switch (codec) {
    case Codec::kALaw:
      return RawInput::kALaw;
    case Codec::kMuLaw:
      return RawInput::kMuLaw;
    case Codec::kPcm16:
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
