// g711 record: the recorder's start and stop around a wait that watches the file grow,
// with a level line on a terminal, a choice of ALSA device and a list of them.
#ifndef G711_TOOLS_RECORD_H
#define G711_TOOLS_RECORD_H

#include "options.h"

// The command line after "record", parsed; returns the exit status.
int RecordCommand(const CommandLine &line);

#endif
