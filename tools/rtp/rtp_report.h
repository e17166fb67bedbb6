// g711 rtp's report: a line per stream, a table at a terminal, or JSON.
#ifndef G711_TOOLS_RTP_RTP_REPORT_H
#define G711_TOOLS_RTP_RTP_REPORT_H

#include <vector>

#include "capture/rtp_streams.h"

// The streams as a JSON array on standard output.
void PrintJson(const std::vector<const Stream *> &streams);
// A line per stream on standard error, or a table at a terminal; nothing when quiet.
void PrintLines(const std::vector<const Stream *> &streams);

#endif
