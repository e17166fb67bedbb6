// g711 convert: any audio file in, telephony G.711 out and back, streaming and in batches.
#ifndef G711_TOOLS_CONVERT_H
#define G711_TOOLS_CONVERT_H

#include <cstdio>

#include "options.h"

// The command line after "convert", parsed; returns the exit status.
int ConvertCommand(const CommandLine &line);

// The command's help text, every format with an example.
void ConvertHelp(std::FILE *out);

#endif
