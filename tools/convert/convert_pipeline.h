// One conversion, input to output, in constant memory.
#ifndef G711_TOOLS_CONVERT_PIPELINE_H
#define G711_TOOLS_CONVERT_PIPELINE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KestromAudioG711EVC.h"
#include "convert_options.h"
#include "file_checks.h"
#include "output/convert_formats.h"
#include "output/convert_result.h"

struct ConvertJob {
  std::string in;   // "-" for standard input
  std::string out;  // "-" for standard output
  const OutFormatInfo *format = nullptr;
  RawInput raw = RawInput::kNone;
  int rate = G711_SAMPLE_RATE;  // of raw input
  int channels = 1;
  int rules = G711_RULES_LIBRARY;  // the encoders' arithmetic
};

// A job from in to out: headerless input is what --from says, or else what in's extension
// says (standard input has none); --rate and --channels describe it.
ConvertJob MakeJob(const ConvertOptions &o, const std::string &in, const std::string &out,
                   const OutFormatInfo *format);

// The note for a conversion that clipped samples, on standard error (not when quiet).
void ReportClipped(const std::string &input_name, uint64_t clipped);

// progress(done, total) is called after each block, done and total in input frames
// (total 0 when unknown). others are inputs that the output must not overwrite.
// reader_thread reads and decodes on a second thread (for a single conversion; a batch
// already keeps every core busy).
ConvertResult ConvertFile(const ConvertJob &job, const std::vector<FileId> &others, bool reader_thread,
                          const std::function<void(uint64_t, uint64_t)> &progress);

#endif
