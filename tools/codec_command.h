// g711 encode and g711 decode: the library's two file conversions, run as any host would
// run them, with a progress bar, a summary and errors that name the file.
#ifndef G711_TOOLS_CODEC_COMMAND_H
#define G711_TOOLS_CODEC_COMMAND_H

#include "args.h"

// Returns the exit status.
int CodecCommand(bool encode, Arg in, Arg out);

#endif
