// The two laws and the encoders' arithmetic as the tool, the Python module and any other
// binding name them to their users: one definition, one spelling of each name. The
// values are the public header's; this header adds only the names.
#ifndef G711_CODEC_G711_NAMES_H
#define G711_CODEC_G711_NAMES_H

#include <cstring>
#include <string>

#include "KestromAudioG711EVC.h"

// A G.711 law, or none: 16-bit linear samples where an output format is meant, no audio
// yet where a stream is.
enum class Law { kNone, kALaw, kMuLaw };

// "alaw" or "ulaw"; nullptr for kNone.
inline const char *LawName(Law law) {
  switch (law) {
    case Law::kALaw:
      return "alaw";
    case Law::kMuLaw:
      return "ulaw";
    case Law::kNone:
      break;
  }
  return nullptr;
}

// The law a name spells, or kNone.
inline Law LawByName(const char *name) {
  if (std::strcmp(name, "alaw") == 0) return Law::kALaw;
  if (std::strcmp(name, "ulaw") == 0) return Law::kMuLaw;
  return Law::kNone;
}

// The encoders' arithmetic (G711_RULES_*) by name, in the order the help and the errors
// list them.
struct RulesName {
  const char *name;
  int rules;
};
inline constexpr RulesName kRulesNames[] = {
    {"library", G711_RULES_LIBRARY},
    {"g191", G711_RULES_G191},
    {"audioop", G711_RULES_AUDIOOP},
    {"alawmulaw", G711_RULES_ALAWMULAW},
};

// The names as a sentence lists them, "library, g191, audioop or alawmulaw", each between quotes.
inline std::string RulesNamesList(const char *quote) {
  std::string text;
  const std::size_t count = sizeof kRulesNames / sizeof kRulesNames[0];
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += i + 1 < count ? ", " : " or ";
    text += std::string(quote) + kRulesNames[i].name + quote;
  }
  return text;
}

// G711_RULES_* for a name, or -1.
inline int RulesByName(const char *name) {
  for (const RulesName &r : kRulesNames)
    if (std::strcmp(name, r.name) == 0) return r.rules;
  return -1;
}

#endif
