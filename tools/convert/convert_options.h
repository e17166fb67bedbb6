// The command line of g711 convert.
#ifndef G711_TOOLS_CONVERT_OPTIONS_H
#define G711_TOOLS_CONVERT_OPTIONS_H

#include <string>
#include <vector>

#include "KestromAudioG711EVC.h"
#include "options.h"
#include "output/convert_formats.h"

struct ConvertOptions {
  const OutFormatInfo *to = nullptr;  // --to, or nullptr
  RawInput from = RawInput::kNone;    // --from
  int rate = G711_SAMPLE_RATE;        // --rate, for raw PCM input
  int channels = 1;                   // --channels, for raw PCM input
  int rules = G711_RULES_LIBRARY;     // --rules: the encoders' arithmetic
  bool raw_layout_given = false;  // --rate or --channels
  std::string output_dir;             // -o: a batch
  int jobs = 0;                       // -j; 0 means one per core
  std::vector<std::string> paths;     // IN OUT, or the batch's inputs
};

// Takes convert's options from its parsed command line, checking their values. On a
// usage error returns false with the reason in *error.
bool ParseConvertOptions(const CommandLine &line, ConvertOptions *options, std::string *error);

#endif
