// g711 rtp's report: a line per stream, a table at a terminal, or JSON.
#ifndef G711_TOOLS_RTP_RTP_REPORT_H
#define G711_TOOLS_RTP_RTP_REPORT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "capture/rtp_streams.h"

// What the capture held that did not become audio, as the command gathers it from the
// stream table, the frame parser and the sink: the report says each.
struct Unwritten {
  uint64_t candidates_dropped = 0;  // flows pushed out of a full table of candidates
  uint64_t streams_over_limit = 0;  // streams past Streams::kMaxStreams
  uint64_t frames_cut = 0;          // frames the capture kept shorter than they were
  uint64_t snap_length = 0;         // where the capture cut them
  uint64_t files_bounded = 0;       // streams that reached their most files
  // RTP streams with no G.711 audio: other payload types (Stream::payload_types), only
  // comfort noise, or payloads that look encrypted (not written without --force-decode).
  std::vector<const Stream *> undecoded;
  std::vector<const Stream *> noise_only;
  std::vector<const Stream *> encrypted;
};

// The G.711 streams as a JSON array on standard output, then, given what was not written,
// the RTP streams without G.711 audio; each says what kept its audio back ("not_written").
void PrintJson(const std::vector<const Stream *> &streams, const Unwritten *unwritten = nullptr);
// A line per stream on standard error, or a table at a terminal; nothing when quiet.
// in_call: the streams of a call, whose table PrintCalls prints.
void PrintLines(const std::vector<const Stream *> &streams, bool in_call = false);

// The calls with their folders and mix files, as the report shows them.
struct CallReport {
  std::vector<const Call *> calls;
  std::map<const Call *, std::string> folders, mixes;
};
// Per call a line and its streams' lines, or at a terminal a block with its streams' table.
void PrintCalls(const CallReport &calls, const std::vector<const Stream *> &audio);
// --report calls-json: the calls as a JSON array, each with its streams as PrintJson
// writes them.
void PrintCallsJson(const CallReport &calls, const Unwritten *unwritten);
// A line for each kind of thing not written, on standard error; nothing when quiet.
void PrintUnwritten(const Unwritten &unwritten);

#endif
