// g711 rtp's file sink: each segment of each stream into a file of its own.
#ifndef G711_TOOLS_RTP_RTP_SINK_H
#define G711_TOOLS_RTP_RTP_SINK_H

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "capture/rtp_streams.h"
#include "output/convert_output.h"
#include "rtp_conceal.h"
#include "rtp_options.h"

// An existing file of that name is kept unless --force: "" when the name is free to use.
std::string RefuseToReplace(const RtpOptions &o, const std::string &path);

class FileSink;

// A stream's first file, complete and in place: what --mix reads back.
struct Committed {
  const Stream *stream;
  std::string path;
  uint64_t data_bytes;
};

struct FileState : SinkState {
  FileSink *sink = nullptr;
  OutputFile out;
  Law law = Law::kNone;
  uint64_t data_bytes = 0;
  uint64_t last_use = 0;
  bool failed = false;
  std::vector<uint8_t> pending;
  std::unique_ptr<Concealment> conceal;  // with --gaps plc
  ~FileState() override;
};

// Each segment into its own file, through convert's temporary-file outputs; no more than
// kMaxOpenFiles descriptors at once, the least recently written giving way.
class FileSink : public AudioSink {
 public:
  explicit FileSink(const RtpOptions &o) : o_(o) {}
  bool Begin(Stream &s) override;
  void Audio(Stream &s, const uint8_t *codes, std::size_t count) override;
  void Lost(Stream &s, std::size_t count) override;
  void End(Stream &s) override;
  void Idle(Stream &s) override;
  void Forget(FileState *f) { open_.erase(std::remove(open_.begin(), open_.end(), f), open_.end()); }
  std::vector<std::string> errors;
  std::vector<Committed> committed;

 private:
  void MakeRoom();
  bool Reopen(FileState *f);
  void Drain(FileState *f);
  void AppendSamples(FileState *f, const int16_t *samples, std::size_t count);
  void AppendCodes(FileState *f, const uint8_t *codes, std::size_t count);
  void AppendConcealed(FileState *f);
  void Fault(FileState *f, const std::string &why);
  const RtpOptions &o_;
  std::vector<FileState *> open_;
  std::vector<int16_t> decoded_;
  uint64_t clock_ = 0;
};

#endif
