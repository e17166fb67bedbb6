// g711 rtp's file sink: each segment of each stream into a file of its own.
#ifndef G711_TOOLS_RTP_RTP_SINK_H
#define G711_TOOLS_RTP_RTP_SINK_H

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "capture/rtp_streams.h"
#include "output/convert_output.h"
#include "rtp_calls.h"
#include "rtp_conceal.h"
#include "rtp_options.h"

// An existing file of that name is kept unless --force: "" when the name is free to use.
std::string RefuseToReplace(const RtpOptions &o, const std::string &path);

class FileSink;

// A file complete and in place: what --mix reads back.
struct Committed {
  const Stream *stream;
  std::string path;
  uint64_t data_bytes;
  bool first;         // the stream's first file
  double start_time;  // capture time of its first sample
};

struct FileState : SinkState {
  FileSink *sink = nullptr;
  std::unique_ptr<OutputFile> out;  // a new one for each file of the segment
  Law law = Law::kNone;
  uint64_t data_bytes = 0;
  double segment_time = 0;      // capture time of the segment's first sample
  uint64_t segment_before = 0;  // samples of the segment in its earlier files
  uint64_t last_use = 0;
  bool failed = false;
  std::vector<uint8_t> pending;
  std::unique_ptr<Concealment> conceal;  // with --gaps plc
  ~FileState() override;
};

// A stream gets no more files than this; the rest of its audio is skipped, with a line.
constexpr std::size_t kMaxFilesPerStream = 1000;

// How many files may be open at once under the process's descriptor limit, leaving room
// for its own: standard input, output and error, the capture, and a margin. At least one.
std::size_t OpenFilesAllowed();

// The most audio bytes a file of the format can hold with its header still stating the
// sizes (a WAV's RIFF size is 32 bits): past it the segment goes on in a new file.
uint64_t LargestData(const OutFormatInfo &format);

// Each segment into its own file (more than one when it outgrows its header), through
// convert's temporary-file outputs; no more descriptors at once than the process's limit
// allows, the least recently written giving way.
class FileSink : public AudioSink {
 public:
  explicit FileSink(const RtpOptions &o);
  bool Begin(Stream &s) override;
  void Audio(Stream &s, const uint8_t *codes, std::size_t count) override;
  void Lost(Stream &s, std::size_t count) override;
  void End(Stream &s) override;
  void Idle(Stream &s) override;
  void Forget(FileState *f) { open_.erase(std::remove(open_.begin(), open_.end(), f), open_.end()); }
  std::vector<std::string> errors;
  std::vector<Committed> committed;
  std::vector<std::string> notes;  // said as warnings: the output is whole
  uint64_t files_bounded = 0;      // streams that reached kMaxFilesPerStream
  CallFolders folders;

 private:
  bool Open(Stream &s, FileState *f);
  bool Close(Stream &s, FileState *f);
  void Overflow(Stream &s, FileState *f);
  void MakeRoom();
  bool Reopen(FileState *f);
  void Drain(FileState *f);
  void AppendSamples(FileState *f, const int16_t *samples, std::size_t count);
  void AppendCodes(FileState *f, const uint8_t *codes, std::size_t count);
  void AppendConcealed(Stream &s, FileState *f);
  void Fault(FileState *f, const std::string &why);
  const RtpOptions &o_;
  std::size_t open_allowed_;
  uint64_t largest_data_;
  std::unordered_set<const Stream *> bounded_;
  std::vector<FileState *> open_;
  std::vector<int16_t> decoded_;
  uint64_t clock_ = 0;
};

#endif
