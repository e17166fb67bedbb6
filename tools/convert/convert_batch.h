// g711 convert --to FORMAT -o DIR IN...: many files at once, in parallel.
#ifndef G711_TOOLS_CONVERT_BATCH_H
#define G711_TOOLS_CONVERT_BATCH_H

#include <string>

#include "convert_options.h"

// The output path for input in folder dir: its name with the format's first extension.
std::string BatchOutputPath(const std::string &dir, const std::string &input, const OutFormatInfo &format);

// Runs the batch; returns the exit status (1 when any input failed).
int ConvertBatch(const ConvertOptions &options);

#endif
