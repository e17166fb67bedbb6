// g711 rtp: every G.711 RTP stream of a packet capture into a file of its own, placed by
// its timestamps, with a report of each stream's losses, reordering and jitter.
#ifndef G711_TOOLS_RTP_RTP_H
#define G711_TOOLS_RTP_RTP_H

#include <cstdio>

#include "options.h"

// The command line after "rtp", parsed; returns the exit status.
int RtpCommand(const CommandLine &line);

void RtpHelp(std::FILE *out);

#endif
