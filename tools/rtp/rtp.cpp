#include "rtp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KestromAudioG711EVC.h"
#include "args.h"
#include "convert/container.h"
#include "convert/convert_formats.h"
#include "convert/convert_output.h"
#include "file_checks.h"
#include "fileconv/byte_order.h"
#include "fileconv/wav_header.h"
#include "report.h"
#include "rtp_conceal.h"
#include "capture/rtp_streams.h"
#include "signals.h"

namespace {

constexpr std::size_t kMaxOpenFiles = 64;
constexpr std::size_t kWriteBlock = 1 << 15;

struct RtpOptions {
  std::string capture;
  std::string dir = ".";
  const OutFormatInfo *to = nullptr;
  bool force = false;
  bool json = false;
  bool conceal = true;  // --gaps plc (the default), or silence
  bool mix = false;     // a stereo file per call as well
  PayloadMap map;
};

bool ParseOptions(const CommandLine &line, RtpOptions *o, std::string *error) {
  o->to = FindOutFormat("wav");
  for (const GivenOption &given : line.options) {
    const std::string value = given.value != nullptr ? given.value : "";
    switch (given.id) {
      case Option::kOutputDir:
        if (value.empty()) {
          *error = "rtp: --output-dir needs a folder";
          return false;
        }
        o->dir = value;
        break;
      case Option::kTo:
        o->to = OutFormatOption(value, "rtp", error);
        if (o->to == nullptr) return false;
        break;
      case Option::kForce:
        o->force = true;
        break;
      case Option::kMix:
        o->mix = true;
        break;
      case Option::kGaps:
        if (value != "plc" && value != "silence") {
          *error = "rtp: --gaps takes plc or silence, not '" + value + "'";
          return false;
        }
        o->conceal = value == "plc";
        break;
      case Option::kReport:
        if (value != "json") {
          *error = "rtp: --report takes json, not '" + value + "'";
          return false;
        }
        o->json = true;
        break;
      case Option::kPayloadType: {
        const std::size_t eq = value.find('=');
        long pt = -1;
        const std::string number = value.substr(0, eq);
        const std::string law = eq == std::string::npos ? "" : value.substr(eq + 1);
        if (eq == std::string::npos || !ParseCount(number.c_str(), 0, 127, &pt) || pt == kComfortNoise ||
            (pt >= 72 && pt <= 76) || (law != "alaw" && law != "ulaw")) {
          *error = "rtp: --pt takes N=alaw or N=ulaw with N a payload type from 0 to 127 (not 13 or 72 to 76), not '" +
                   value + "'";
          return false;
        }
        o->map.law[static_cast<std::size_t>(pt)] = law == "alaw" ? Law::kALaw : Law::kMuLaw;
        break;
      }
      default:
        break;
    }
  }
  for (Arg a : line.operands) {
    if (!o->capture.empty()) {
      *error = "rtp: takes one capture";
      return false;
    }
    o->capture = a;
  }
  if (o->capture.empty()) {
    *error = "rtp: needs a capture file (or - for standard input)";
    return false;
  }
  return true;
}

// An existing file of that name is kept unless --force: "" when the name is free to use.
std::string RefuseToReplace(const RtpOptions &o, const std::string &path) {
  struct stat st {};
  if (!o.force && ::lstat(path.c_str(), &st) == 0) return "refusing to replace " + path + " (--force replaces it)";
  return "";
}

std::string AddressText(const FlowKey &f, const Endpoint &e) {
  char text[INET6_ADDRSTRLEN] = "";
  inet_ntop(f.v6 ? AF_INET6 : AF_INET, e.addr.data(), text, sizeof text);
  return text;
}

std::string EndpointText(const FlowKey &f, const Endpoint &e) { return AddressText(f, e) + ":" + std::to_string(e.port); }

std::string Hex8(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08" PRIX32, v);
  return text;
}

std::string FileName(const Stream &s, const OutFormatInfo &format) {
  std::string src = AddressText(s.key.flow, s.key.flow.src);
  std::string dst = AddressText(s.key.flow, s.key.flow.dst);
  std::replace(src.begin(), src.end(), ':', '_');
  std::replace(dst.begin(), dst.end(), ':', '_');
  std::string name = src + "." + std::to_string(s.key.flow.src.port) + "-" + dst + "." +
                     std::to_string(s.key.flow.dst.port) + "-" + Hex8(s.key.ssrc);
  if (s.segments > 1) name += "-" + std::to_string(s.segments);
  return name + "." + FormatExtensions(format)[0];
}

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

FileState::~FileState() {
  if (sink != nullptr) sink->Forget(this);
}

void FileSink::Fault(FileState *f, const std::string &why) {
  if (!f->failed) errors.push_back(why);
  f->failed = true;
  f->pending.clear();
}

// Below kMaxOpenFiles descriptors: the least recently written file gives its way.
void FileSink::MakeRoom() {
  if (open_.size() < kMaxOpenFiles) return;
  auto oldest = std::min_element(open_.begin(), open_.end(),
                                 [](const FileState *a, const FileState *b) { return a->last_use < b->last_use; });
  ::close((*oldest)->out.fd);
  (*oldest)->out.fd = -1;
  open_.erase(oldest);
}

bool FileSink::Reopen(FileState *f) {
  f->last_use = ++clock_;
  if (f->out.fd >= 0) return true;
  MakeRoom();
  f->out.fd = ::open(f->out.temp_path.c_str(), O_WRONLY | O_CLOEXEC);
  if (f->out.fd < 0 || ::lseek(f->out.fd, 0, SEEK_END) < 0) {
    Fault(f, FileReason("write", f->out.path, errno));
    return false;
  }
  open_.push_back(f);
  return true;
}

bool FileSink::Begin(Stream &s) {
  const std::string name = FileName(s, *o_.to);
  const std::string path = PathIn(o_.dir, name);
  s.files.push_back(path);
  const std::string refused = RefuseToReplace(o_, path);
  if (!refused.empty()) {
    errors.push_back(refused);
    return false;
  }
  auto f = std::make_unique<FileState>();
  f->law = s.law;
  MakeRoom();
  const std::string error = OutputOpen(&f->out, path, {});
  if (!error.empty()) {
    errors.push_back(error);
    return false;
  }
  if (f->out.temp_path.empty()) {
    // A device or FIFO of that name: it cannot be shut and opened again.
    errors.push_back("refusing to write " + path + ": it is not a regular file");
    return false;
  }
  if (o_.conceal) {
    f->conceal = std::make_unique<Concealment>(o_.to->codec != Codec::kPcm16);
    if (!f->conceal->Ready()) {
      errors.push_back("out of memory for the concealer of " + path);
      return false;
    }
  }
  f->sink = this;
  f->last_use = ++clock_;
  open_.push_back(f.get());
  const std::vector<uint8_t> header = ContainerHeader(*o_.to, 0);
  f->pending.assign(header.begin(), header.end());
  s.out = std::move(f);
  return true;
}

void FileSink::Drain(FileState *f) {
  if (f->failed || f->pending.empty()) return;
  if (!Reopen(f)) return;
  const std::string error = OutputWrite(&f->out, f->pending.data(), f->pending.size());
  f->pending.clear();
  if (!error.empty()) Fault(f, error);
}

void FileSink::AppendSamples(FileState *f, const int16_t *samples, std::size_t count) {
  const std::size_t at = f->pending.size();
  f->pending.resize(at + count * 2);
  SamplesToLittleEndianBytes(samples, count, &f->pending[at]);
  f->data_bytes += count * 2;
}

// Codes of the stream's law, as the output's law: byte for byte in the same law, by
// G.711's own table in the other.
void FileSink::AppendCodes(FileState *f, const uint8_t *codes, std::size_t count) {
  const Codec codec = o_.to->codec;
  const std::size_t at = f->pending.size();
  f->pending.insert(f->pending.end(), codes, codes + count);
  if (codec == Codec::kALaw && f->law == Law::kMuLaw) G711MuLawToALaw(&f->pending[at], count, &f->pending[at]);
  if (codec == Codec::kMuLaw && f->law == Law::kALaw) G711ALawToMuLaw(&f->pending[at], count, &f->pending[at]);
  f->data_bytes += count;
}

// What the concealer has passed: PCM output takes its samples (received ones come back
// as they were, but next to a loss, where its overlap-adds smooth them); coded output
// keeps every received code and encodes only the concealed samples.
void FileSink::AppendConcealed(FileState *f) {
  Concealment &c = *f->conceal;
  if (o_.to->codec == Codec::kPcm16) {
    AppendSamples(f, c.samples.data(), c.samples.size());
  } else {
    const std::size_t total = c.samples.size();
    std::size_t i = 0;
    while (i < total) {
      const uint8_t lost = c.lost[i];
      const std::size_t end = static_cast<std::size_t>(
          std::find(c.lost.begin() + static_cast<std::ptrdiff_t>(i), c.lost.end(), lost ^ 1) - c.lost.begin());
      const std::size_t n = end - i;
      if (lost) {
        const std::size_t at = f->pending.size();
        f->pending.resize(at + n);
        if (o_.to->codec == Codec::kALaw) G711ALawEncode(&c.samples[i], n, &f->pending[at], G711_RULES_LIBRARY);
        else G711MuLawEncode(&c.samples[i], n, &f->pending[at], G711_RULES_LIBRARY);
        f->data_bytes += n;
      } else {
        AppendCodes(f, &c.codes[i], n);
      }
      i = end;
    }
  }
  c.Clear();
  if (f->pending.size() >= kWriteBlock) Drain(f);
}

void FileSink::Audio(Stream &s, const uint8_t *codes, std::size_t count) {
  auto *f = static_cast<FileState *>(s.out.get());
  // A long run (a reordering window written out at once) goes a piece at a time, so that
  // no buffer of a stream grows past a write block and a piece.
  constexpr std::size_t kPiece = 2048;
  while (count > 0) {
    if (f == nullptr || f->failed) return;
    const std::size_t n = std::min(count, kPiece);
    if (o_.to->codec == Codec::kPcm16 || f->conceal) {
      std::vector<int16_t> &samples = decoded_;  // kept: an allocation per packet costs
      samples.resize(n);
      if (f->law == Law::kALaw) G711ALawDecode(codes, n, samples.data());
      else G711MuLawDecode(codes, n, samples.data());
      if (f->conceal) {
        f->conceal->Received(codes, samples.data(), n);
        AppendConcealed(f);
      } else {
        AppendSamples(f, samples.data(), n);
      }
    } else {
      AppendCodes(f, codes, n);
    }
    if (f->pending.size() >= kWriteBlock) Drain(f);
    codes += n;
    count -= n;
  }
}

void FileSink::Lost(Stream &s, std::size_t count) {
  auto *f = static_cast<FileState *>(s.out.get());
  if (f == nullptr || f->failed) return;
  if (!f->conceal) {
    AudioSink::Lost(s, count);
    return;
  }
  f->conceal->Lost(count);
  AppendConcealed(f);
}

void FileSink::Idle(Stream &s) {
  auto *f = static_cast<FileState *>(s.out.get());
  if (f == nullptr) return;
  Drain(f);
  std::vector<uint8_t>().swap(f->pending);
  if (f->conceal) f->conceal->Release();
  if (f->out.fd >= 0) {
    ::close(f->out.fd);
    f->out.fd = -1;
    Forget(f);
  }
}

void FileSink::End(Stream &s) {
  auto *f = static_cast<FileState *>(s.out.get());
  if (f == nullptr) return;
  if (f->conceal && !f->failed) {
    f->conceal->Finish();
    AppendConcealed(f);
  }
  uint8_t trailer[4];
  const std::size_t n = ContainerTrailer(*o_.to, f->data_bytes, trailer);
  f->pending.insert(f->pending.end(), trailer, trailer + n);
  Drain(f);
  if (f->failed || !Reopen(f)) return;
  std::string error = OutputRewriteHeader(&f->out, ContainerHeader(*o_.to, f->data_bytes));
  if (!error.empty()) {
    Fault(f, error);
    return;
  }
  Forget(f);
  const ConvertResult r = OutputCommit(&f->out);
  if (r.status == ConvertStatus::kFailed) Fault(f, r.error);
  else if (r.status == ConvertStatus::kDone && s.segments == 1) committed.push_back({&s, f->out.path, f->data_bytes});
}

// --mix: the two directions of a call side by side in one stereo file. Each side is read
// back from its own finished file, a block at a time, so that a call of any length takes
// the same little memory.
bool SameEndpoint(bool v6, const Endpoint &a, const Endpoint &b) {
  return a.port == b.port && std::memcmp(a.addr.data(), b.addr.data(), v6 ? 16 : 4) == 0;
}

bool Reverse(const FlowKey &a, const FlowKey &b) {
  return a.v6 == b.v6 && SameEndpoint(a.v6, a.src, b.dst) && SameEndpoint(a.v6, a.dst, b.src);
}

bool EndpointBefore(bool v6, const Endpoint &a, const Endpoint &b) {
  const int c = std::memcmp(a.addr.data(), b.addr.data(), v6 ? 16 : 4);
  return c < 0 || (c == 0 && a.port < b.port);
}

std::string EndpointName(const FlowKey &f, const Endpoint &e) {
  std::string text = AddressText(f, e);
  std::replace(text.begin(), text.end(), ':', '_');
  return text + "." + std::to_string(e.port);
}

// One side of a call: its samples, from its mono file, after `offset` samples of silence.
struct MixSide {
  int fd = -1;
  uint64_t offset = 0;
  uint64_t samples = 0;
  uint64_t done = 0;  // samples read so far
  std::size_t width = 1;
  ~MixSide() {
    if (fd >= 0) ::close(fd);
  }
};

std::string OpenSide(const Committed &c, const OutFormatInfo &format, MixSide *side) {
  side->width = format.codec == Codec::kPcm16 ? 2 : 1;
  side->samples = c.data_bytes / side->width;
  const off_t header = static_cast<off_t>(ContainerHeader(format, 0).size());
  side->fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (side->fd < 0 || ::fstat(side->fd, &st) != 0 || ::lseek(side->fd, header, SEEK_SET) < 0)
    return FileReason("read back", c.path, errno);
  if (static_cast<uint64_t>(st.st_size) < static_cast<uint64_t>(header) + c.data_bytes)
    return "cannot read back " + c.path + ": it changed after it was written";
  return "";
}

// Fills out[0..count) with the side's next samples (silence before and after them).
std::string ReadSide(MixSide *side, const OutFormatInfo &format, uint64_t at, std::size_t count, int16_t *out,
                     const std::string &path) {
  std::fill(out, out + count, int16_t{0});
  const uint64_t begin = std::max(at, side->offset);
  const uint64_t end = std::min(at + count, side->offset + side->samples);
  if (begin >= end) return "";
  const std::size_t n = static_cast<std::size_t>(end - begin);
  std::vector<uint8_t> bytes(n * side->width);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t r = ::read(side->fd, bytes.data() + got, bytes.size() - got);
    if (r < 0 && errno == EINTR && !Interrupted()) continue;
    if (r < 0) return FileReason("read back", path, errno);
    if (r == 0) return "cannot read back " + path + ": it changed after it was written";
    got += static_cast<std::size_t>(r);
  }
  int16_t *dst = out + (begin - at);
  if (format.codec == Codec::kPcm16) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<int16_t>(GetLe16(&bytes[2 * i]));
  } else if (format.codec == Codec::kALaw) {
    G711ALawDecode(bytes.data(), n, dst);
  } else {
    G711MuLawDecode(bytes.data(), n, dst);
  }
  side->done += n;
  return "";
}

std::array<uint8_t, kWavHeaderBytes> StereoWavHeader(uint64_t data_bytes) {
  WavFileHeader h{};
  WavFillConstants(&h);
  h.channels = 2;
  h.block_align = 4;
  h.bytes_per_second = G711_SAMPLE_RATE * 4;
  WavSetSizes(&h, data_bytes);
  return WavSerialize(h);
}

// The left channel is the side that the lower endpoint sends.
std::string WriteMix(const RtpOptions &o, const Committed &left, const Committed &right, const std::string &path) {
  const std::string refused = RefuseToReplace(o, path);
  if (!refused.empty()) return refused;
  MixSide sides[2];
  const Committed *of[2] = {&left, &right};
  for (int k = 0; k < 2; ++k) {
    const std::string error = OpenSide(*of[k], *o.to, &sides[k]);
    if (!error.empty()) return error;
  }
  // The side that started later, by the capture time of its first packet, waits in silence.
  const double lead = right.stream->first_time - left.stream->first_time;
  const auto shift = static_cast<uint64_t>(std::llround(std::fabs(lead) * 8000.0));
  sides[lead > 0 ? 1 : 0].offset = shift;
  const uint64_t frames = std::max(sides[0].offset + sides[0].samples, sides[1].offset + sides[1].samples);
  if (frames * 4 > 0xFFFFFFFFu - 36) return "cannot write " + path + ": the call is too long for a WAV file";
  OutputFile out;
  std::string error = OutputOpen(&out, path, {});
  if (!error.empty()) return error;
  const auto header = StereoWavHeader(frames * 4);
  error = OutputWrite(&out, header.data(), header.size());
  constexpr std::size_t kBlock = 4096;
  std::vector<int16_t> channel[2] = {std::vector<int16_t>(kBlock), std::vector<int16_t>(kBlock)};
  std::vector<uint8_t> bytes(kBlock * 4);
  for (uint64_t at = 0; error.empty() && at < frames; at += kBlock) {
    if (Interrupted()) return "";
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kBlock, frames - at));
    for (int k = 0; k < 2 && error.empty(); ++k) error = ReadSide(&sides[k], *o.to, at, n, channel[k].data(), of[k]->path);
    if (!error.empty()) break;
    for (std::size_t i = 0; i < n; ++i) {
      for (int k = 0; k < 2; ++k) PutLe16(&bytes[4 * i + 2 * k], static_cast<uint16_t>(channel[k][i]));
    }
    error = OutputWrite(&out, bytes.data(), n * 4);
  }
  if (!error.empty()) return error;
  if (Interrupted()) return "";
  const ConvertResult r = OutputCommit(&out);
  return r.status == ConvertStatus::kFailed ? r.error : "";
}

// Pairs each stream's first file with the first unpaired one of the opposite direction;
// a second call between the same two endpoints gets -2, and so on. Returns how many
// stereo files were written; failures go to errors.
std::size_t MixCalls(const RtpOptions &o, const std::vector<Committed> &files, std::vector<std::string> *errors) {
  std::vector<bool> used(files.size(), false);
  std::vector<std::string> names;
  std::size_t written = 0;
  for (std::size_t i = 0; i < files.size() && !Interrupted(); ++i) {
    if (used[i]) continue;
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      if (used[j] || !Reverse(files[i].stream->key.flow, files[j].stream->key.flow)) continue;
      used[i] = used[j] = true;
      const FlowKey &f = files[i].stream->key.flow;
      const bool i_first = EndpointBefore(f.v6, f.src, f.dst) || !EndpointBefore(f.v6, f.dst, f.src);
      const Committed &left = i_first ? files[i] : files[j];
      const Committed &right = i_first ? files[j] : files[i];
      const FlowKey &lf = left.stream->key.flow;
      std::string base = EndpointName(lf, lf.src) + "-" + EndpointName(lf, lf.dst) + "-mix";
      const auto earlier = static_cast<std::size_t>(std::count(names.begin(), names.end(), base));
      names.push_back(base);
      if (earlier > 0) base += "-" + std::to_string(earlier + 1);
      const std::string path = PathIn(o.dir, base + ".wav");
      const std::string error = WriteMix(o, left, right, path);
      if (!error.empty()) errors->push_back(error);
      else if (!Interrupted()) ++written;
      break;
    }
  }
  return written;
}

const char *LawName(Law law) { return law == Law::kALaw ? "alaw" : "ulaw"; }

std::string JsonString(const std::string &text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Number(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

struct Figures {
  int64_t lost;
  uint64_t missing;
  double mean_jitter_ms, max_jitter_ms, max_delta_ms, duration;
};

Figures FiguresOf(const Stream &s) {
  Figures f{};
  const int64_t expected = s.max_seq - s.min_seq + 1;
  f.lost = expected - static_cast<int64_t>(s.packets);
  f.missing = static_cast<uint64_t>(std::max<int64_t>(0, expected - static_cast<int64_t>(s.distinct)));
  f.mean_jitter_ms = s.jitter_count > 0 ? s.jitter_sum / static_cast<double>(s.jitter_count) / 8.0 : 0.0;
  f.max_jitter_ms = s.max_jitter / 8.0;
  f.max_delta_ms = s.max_delta * 1000.0;
  f.duration = s.last_time - s.first_time;
  return f;
}

void PrintJson(const std::vector<const Stream *> &streams) {
  std::string out = "[";
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const Stream &s = *streams[i];
    const Figures f = FiguresOf(s);
    std::string files = "[";
    for (std::size_t k = 0; k < s.files.size(); ++k) files += (k ? ", " : "") + JsonString(s.files[k]);
    files += "]";
    out += i ? ",\n " : "\n ";
    out += "{\"file\": " + (s.files.empty() ? std::string("null") : JsonString(s.files[0])) + ", \"files\": " + files +
           ", \"src\": " + JsonString(AddressText(s.key.flow, s.key.flow.src)) +
           ", \"src_port\": " + std::to_string(s.key.flow.src.port) +
           ", \"dst\": " + JsonString(AddressText(s.key.flow, s.key.flow.dst)) +
           ", \"dst_port\": " + std::to_string(s.key.flow.dst.port) + ", \"ssrc\": " + JsonString(Hex8(s.key.ssrc)) +
           ", \"payload_type\": " + std::to_string(s.first_payload_type) + ", \"codec\": " +
           JsonString(LawName(s.first_law)) + ", \"packets\": " + std::to_string(s.packets) +
           ", \"lost\": " + std::to_string(f.lost) + ", \"missing\": " + std::to_string(f.missing) +
           ", \"duplicates\": " + std::to_string(s.duplicates) + ", \"late\": " + std::to_string(s.late) +
           ", \"samples\": " + std::to_string(s.samples) + ", \"first_time\": " + Number(s.first_time, 6) +
           ", \"duration_s\": " + Number(f.duration, 6) + ", \"max_delta_ms\": " + Number(f.max_delta_ms, 3) +
           ", \"mean_jitter_ms\": " + Number(f.mean_jitter_ms, 3) + ", \"max_jitter_ms\": " + Number(f.max_jitter_ms, 3) +
           "}";
  }
  out += streams.empty() ? "]\n" : "\n]\n";
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

std::string FileShown(const Stream &s) {
  std::string text = s.files.empty() ? std::string("(no file)") : s.files[0];
  if (s.files.size() > 1) text += " (+" + std::to_string(s.files.size() - 1) + " more)";
  return text;
}

// At a terminal the streams are easier to compare as columns: one header row, one row
// per stream, numbers right-aligned.
void PrintTable(const std::vector<const Stream *> &streams) {
  static const char *const kHeads[] = {"file", "source", "destination", "SSRC", "PT", "codec", "packets",
                                       "lost", "missing", "dup", "late", "audio s", "jitter ms", "max ms"};
  constexpr std::size_t kColumns = sizeof kHeads / sizeof kHeads[0];
  constexpr std::size_t kFirstNumber = 6;  // packets onwards
  std::vector<std::array<std::string, kColumns>> rows;
  std::array<std::string, kColumns> head;
  for (std::size_t c = 0; c < kColumns; ++c) head[c] = kHeads[c];
  rows.push_back(head);
  for (const Stream *p : streams) {
    const Stream &s = *p;
    const Figures f = FiguresOf(s);
    rows.push_back({FileShown(s), EndpointText(s.key.flow, s.key.flow.src), EndpointText(s.key.flow, s.key.flow.dst),
                    Hex8(s.key.ssrc), std::to_string(s.first_payload_type), LawName(s.first_law),
                    std::to_string(s.packets), std::to_string(f.lost), std::to_string(f.missing),
                    std::to_string(s.duplicates), std::to_string(s.late),
                    Number(static_cast<double>(s.samples) / 8000.0, 1), Number(f.mean_jitter_ms, 2),
                    Number(f.max_jitter_ms, 2)});
  }
  std::array<std::size_t, kColumns> width{};
  for (const auto &row : rows)
    for (std::size_t c = 0; c < kColumns; ++c) width[c] = std::max(width[c], row[c].size());
  for (const auto &row : rows) {
    std::string line;
    for (std::size_t c = 0; c < kColumns; ++c) {
      const std::string pad(width[c] - row[c].size(), ' ');
      if (c > 0) line += "  ";
      if (c >= kFirstNumber) line += pad + row[c];
      else if (c + 1 < kColumns) line += row[c] + pad;
      else line += row[c];
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void PrintLines(const std::vector<const Stream *> &streams) {
  if (GetVerbosity() == Verbosity::kQuiet) return;
  if (LiveOutputWanted()) {
    if (!streams.empty()) PrintTable(streams);
    return;
  }
  for (const Stream *p : streams) {
    const Stream &s = *p;
    const Figures f = FiguresOf(s);
    std::string line = FileShown(s) + ": " + EndpointText(s.key.flow, s.key.flow.src) + " -> " +
            EndpointText(s.key.flow, s.key.flow.dst) + " SSRC " +
            Hex8(s.key.ssrc) + " PT " + std::to_string(s.first_payload_type) + " " + LawName(s.first_law) + ", " +
            std::to_string(s.packets) + " packets, " + std::to_string(f.lost) + " lost, " +
            std::to_string(f.missing) + " missing, " + std::to_string(s.duplicates) + " duplicates, " +
            std::to_string(s.late) + " late, " + AudioAmount(s.samples) + ", jitter mean " +
            Number(f.mean_jitter_ms, 2) + " ms max " + Number(f.max_jitter_ms, 2) + " ms";
    std::fprintf(stderr, "g711: %s\n", line.c_str());
  }
}

}  // namespace

int RtpCommand(const CommandLine &line) {
  RtpOptions o;
  std::string error;
  if (!ParseOptions(line, &o, &error)) return UsageError(error);
  struct stat st {};
  if (o.capture != "-" && ::stat(o.capture.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return FailFile("read", o.capture, EISDIR);

  OutputReadUmask();
  // Opened here so that the capture is read in large blocks rather than stdio's default.
  FILE *file = o.capture == "-" ? stdin : std::fopen(o.capture.c_str(), "rb");
  if (file == nullptr) return FailFile("read", o.capture, errno);
  std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  pcap_t *pcap = pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_NANO, errbuf);
  const std::string shown = o.capture == "-" ? "standard input" : o.capture;
  if (pcap == nullptr) {
    if (file != stdin) std::fclose(file);
    return Fail("cannot read " + shown + ": " + errbuf);
  }
  struct PcapCloser {
    pcap_t *p;
    ~PcapCloser() { pcap_close(p); }
  } closer{pcap};
  const int link = pcap_datalink(pcap);
  if (!LinkTypeKnown(link)) {
    const char *name = pcap_datalink_val_to_name(link);
    return Fail("cannot read " + shown + ": link type " + std::to_string(link) + (name ? std::string(" (") + name + ")" : "") +
                " is not Ethernet, Linux cooked or raw IP");
  }
  // Made only once the capture is known to be readable, so that a mistyped capture name
  // leaves no empty folder behind.
  if (const int err = MakeOutputFolder(o.dir); err != 0)
    return err == ENOTDIR ? Fail("cannot write into " + o.dir + ": not a folder") : FailFile("create", o.dir, err);
  OutputCatchInterrupts(false);
  FileSink sink(o);
  Streams streams(o.map, &sink);
  FrameParser parser;
  std::string capture_error;
  for (;;) {
    struct pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    const int r = pcap_next_ex(pcap, &header, &data);
    if (Interrupted()) break;
    if (r == PCAP_ERROR_BREAK) break;
    if (r != 1) {
      capture_error = pcap_geterr(pcap);
      break;
    }
    ++streams.counts.frames;
    const double time = static_cast<double>(header->ts.tv_sec) + static_cast<double>(header->ts.tv_usec) * 1e-9;
    UdpDatagram d;
    const FrameKind kind = ParseFrame(&parser, link, time, data, header->caplen, &d);
    if (kind == FrameKind::kMalformed) ++streams.counts.malformed;
    if (kind == FrameKind::kUdp) streams.Datagram(d, time);
  }
  if (Interrupted()) InterruptsDie();  // the sink's temporary files go with it
  streams.Finish();
  if (Interrupted()) InterruptsDie();
  const std::size_t mixed = o.mix ? MixCalls(o, sink.committed, &sink.errors) : 0;
  if (Interrupted()) InterruptsDie();

  std::vector<const Stream *> audio;
  for (const Stream *s : streams.List())
    if (s->first_law != Law::kNone) audio.push_back(s);
  if (o.json) PrintJson(audio);
  PrintLines(audio);
  if (GetVerbosity() != Verbosity::kQuiet) {
    const StreamCounts &c = streams.counts;
    std::string summary = std::to_string(audio.size()) + " G.711 stream" + (audio.size() == 1 ? "" : "s") + " in " +
                          std::to_string(c.frames) + " frames";
    if (o.mix) summary += ", " + std::to_string(mixed) + " call" + (mixed == 1 ? "" : "s") + " mixed";
    if (c.malformed > 0) summary += ", " + std::to_string(c.malformed) + " malformed frames skipped";
    if (c.streams_over_limit > 0)
      summary += ", " + std::to_string(c.streams_over_limit) + " streams past the limit of 10000 skipped";
    std::fprintf(stderr, "g711: %s\n", summary.c_str());
  }
  int status = 0;
  for (const std::string &e : sink.errors) status = Fail(e);
  if (!capture_error.empty()) status = Fail("capture " + shown + " ends early: " + capture_error);
  return status;
}

void RtpHelp(std::FILE *out) {
  std::fputs(
      "usage: g711 rtp [OPTIONS] CAPTURE|-\n"
      "\n"
      "Writes every G.711 RTP stream of a packet capture (pcap or pcapng, as libpcap reads\n"
      "them; - is standard input) into a file of its own, SRC.SPORT-DST.DPORT-SSRC.wav, with\n"
      "IPv6 addresses written with _ for :, and -2, -3 before the extension for later files\n"
      "of a stream. Link types: Ethernet (with VLAN tags), Linux cooked (v1 and v2) and raw\n"
      "IP; IPv4 (fragments reassembled) and IPv6; UDP on any port. A stream counts once 3\n"
      "packets of one SSRC and payload type follow each other by 1 to 100 sequence numbers.\n"
      "\n"
      "The audio is placed by RTP timestamp: reordered packets (within 2 s) and duplicates\n"
      "land once where they belong, later ones are counted as late and dropped, lost packets\n"
      "are concealed (G.711 Appendix I: pitch repetition, silent after 60 ms; --gaps silence\n"
      "fills them with silence instead) and comfort noise (payload type 13) becomes noise at\n"
      "its level. Coded outputs keep every received code; PCM output may be smoothed next to\n"
      "a loss, where the concealer's overlap-adds join it. Telephone events and other\n"
      "payload types are skipped. A change between audio payload types, or a timestamp jump\n"
      "of more than 60 s, starts the stream's next file.\n"
      "\n"
      "Each stream gets a line on standard error: packets, lost (expected less received, as\n"
      "RTP counts it), sequence numbers missing, duplicates, late packets and jitter; at a\n"
      "terminal the streams are an aligned table instead, a header and a row per stream.\n"
      "\n"
      "--mix also writes a stereo WAV (16-bit, 8000 Hz) for every call: two streams between\n"
      "the same two address and port pairs in opposite directions. It is named\n"
      "A.PORT-B.PORT-mix.wav, the lower endpoint (by address, then port) first and its side\n"
      "in the left channel, -2, -3 for later calls between the two. Each side is its\n"
      "stream's first file, starting at the capture time of the stream's first packet: the\n"
      "later side begins with silence. The sides are read back from their finished files,\n"
      "so memory does not grow with the call; --force governs the mix as it does the rest.\n"
      "\n"
      "Options:\n",
      out);
  PrintOptionHelp(kRtp, out);
  std::fputs(
      "\n"
      "Examples:\n"
      "  g711 rtp call.pcap                       WAVs in the current folder\n"
      "  g711 rtp --pt 96=alaw -o calls/ cap.pcapng\n"
      "  g711 rtp --to wav-ulaw --report json call.pcap > streams.json\n"
      "\n"
      "Files are written to a temporary file beside them and renamed into place when\n"
      "complete. Exit status: 0 done, 1 failed or the capture ended early (the streams read\n"
      "so far are written), 2 bad usage.\n",
      out);
}
