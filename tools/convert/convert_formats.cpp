#include "convert_formats.h"

#include <cctype>
#include <cstring>
#include <iterator>

namespace {

const OutFormatInfo kOutFormats[] = {
    {OutFormat::kALaw, Codec::kALaw, "alaw", {"al", "alaw", nullptr}, "raw G.711 A-law, one byte a sample"},
    {OutFormat::kMuLaw, Codec::kMuLaw, "ulaw", {"ul", "ulaw", "mu"}, "raw G.711 mu-law, one byte a sample"},
    {OutFormat::kS16, Codec::kPcm16, "s16", {"raw", "pcm", nullptr}, "raw 16-bit little-endian PCM"},
    {OutFormat::kWav, Codec::kPcm16, "wav", {"wav", nullptr, nullptr}, "WAV, 16-bit PCM (as g711 decode writes)"},
    {OutFormat::kWavALaw, Codec::kALaw, "wav-alaw", {"wav", nullptr, nullptr}, "WAV, A-law (format tag 6)"},
    {OutFormat::kWavMuLaw, Codec::kMuLaw, "wav-ulaw", {"wav", nullptr, nullptr}, "WAV, mu-law (format tag 7)"},
    {OutFormat::kAuMuLaw, Codec::kMuLaw, "au-ulaw", {"au", nullptr, nullptr}, "Sun AU, mu-law"},
    {OutFormat::kAuALaw, Codec::kALaw, "au-alaw", {"au", nullptr, nullptr}, "Sun AU, A-law"},
};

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

bool FormatTakesExtension(const OutFormatInfo &format, const std::string &extension) {
  for (const char *e : format.extensions)
    if (e != nullptr && extension == e) return true;
  return false;
}

const OutFormatInfo *OutFormatForExtension(const std::string &extension) {
  for (const OutFormatInfo &f : kOutFormats)
    if (FormatTakesExtension(f, extension)) return &f;
  return nullptr;
}

RawInput RawInputForExtension(const std::string &extension) {
  if (extension == "al" || extension == "alaw") return RawInput::kALaw;
  if (extension == "ul" || extension == "ulaw" || extension == "mu") return RawInput::kMuLaw;
  if (extension == "raw" || extension == "pcm") return RawInput::kS16;
  return RawInput::kNone;
}

RawInput RawInputForName(const std::string &name) {
  if (name == "alaw") return RawInput::kALaw;
  if (name == "ulaw") return RawInput::kMuLaw;
  if (name == "s16") return RawInput::kS16;
  return RawInput::kNone;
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
