// g711 record: the recorder's start and stop around a wait that watches the file grow,
// with a level line on a terminal, a choice of ALSA device and a list of them.
#ifndef G711_TOOLS_RECORD_H
#define G711_TOOLS_RECORD_H

#include "args.h"

// argv holds the arguments after "record" (verbosity options already taken out);
// returns the exit status.
int RecordCommand(int argc, Arg *argv);

#endif
