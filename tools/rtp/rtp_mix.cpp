#include "rtp_mix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "KestromAudioG711EVC.h"
#include "file_checks.h"
#include "fileconv/byte_order.h"
#include "fileconv/wav_header.h"
#include "output/container.h"
#include "output/convert_output.h"
#include "report.h"
#include "rtp_text.h"
#include "signals.h"

namespace {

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
  side->width = format.codec == Law::kNone ? 2 : 1;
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
  if (format.codec == Law::kNone) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<int16_t>(GetLe16(&bytes[2 * i]));
  } else if (format.codec == Law::kALaw) {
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

// The two sides of one call speak within the same stretch of the capture: a side that
// starts more than kMixApart after the other has ended belongs to another call, and would
// put the whole time between them into the stereo file as silence.
constexpr double kMixApart = 10.0;  // seconds

bool Overlap(const Stream &a, const Stream &b) {
  return a.first_time <= b.last_time + kMixApart && b.first_time <= a.last_time + kMixApart;
}

// A call's side: every file of its streams, each from the capture time of its first
// sample. Where two overlap their samples add, clipped.
struct Piece {
  const Committed *file;
  MixSide side;
  bool open = false;
};

std::string WriteCallMix(const RtpOptions &o, std::vector<Piece> (&channels)[2], double origin,
                         const std::string &path) {
  const std::string refused = RefuseToReplace(o, path);
  if (!refused.empty()) return refused;
  const uint64_t width = o.to->codec == Law::kNone ? 2 : 1;
  uint64_t frames = 0;
  for (auto &pieces : channels) {
    for (Piece &p : pieces) {
      p.side.width = width;
      p.side.samples = p.file->data_bytes / width;
      p.side.offset = static_cast<uint64_t>(std::llround(std::max(0.0, p.file->start_time - origin) * 8000.0));
      frames = std::max(frames, p.side.offset + p.side.samples);
    }
  }
  if (frames * 4 > 0xFFFFFFFFu - 36) return "cannot write " + path + ": the call is too long for a WAV file";
  OutputFile out;
  std::string error = OutputOpen(&out, path, {});
  if (!error.empty()) return error;
  const auto header = StereoWavHeader(frames * 4);
  error = OutputWrite(&out, header.data(), header.size());
  constexpr std::size_t kBlock = 4096;
  std::vector<int32_t> sum[2] = {std::vector<int32_t>(kBlock), std::vector<int32_t>(kBlock)};
  std::vector<int16_t> piece(kBlock);
  std::vector<uint8_t> bytes(kBlock * 4);
  for (uint64_t at = 0; error.empty() && at < frames; at += kBlock) {
    if (Interrupted()) return "";
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kBlock, frames - at));
    for (int k = 0; k < 2 && error.empty(); ++k) {
      std::fill(sum[k].begin(), sum[k].end(), 0);
      for (Piece &p : channels[k]) {
        // Open only while the block meets it, so that a call of many files holds few.
        if (p.side.offset >= at + n || p.side.done >= p.side.samples) continue;
        if (!p.open) {
          error = OpenSide(*p.file, *o.to, &p.side);
          p.open = true;
          if (!error.empty()) break;
        }
        error = ReadSide(&p.side, *o.to, at, n, piece.data(), p.file->path);
        if (!error.empty()) break;
        for (std::size_t i = 0; i < n; ++i) sum[k][i] += piece[i];
        if (p.side.done >= p.side.samples && p.side.fd >= 0) {
          ::close(p.side.fd);
          p.side.fd = -1;
        }
      }
    }
    if (!error.empty()) break;
    for (std::size_t i = 0; i < n; ++i) {
      for (int k = 0; k < 2; ++k) {
        const int32_t v = std::clamp<int32_t>(sum[k][i], -32768, 32767);
        PutLe16(&bytes[4 * i + 2 * k], static_cast<uint16_t>(static_cast<int16_t>(v)));
      }
    }
    error = OutputWrite(&out, bytes.data(), n * 4);
  }
  if (!error.empty()) return error;
  if (Interrupted()) return "";
  const ConvertResult r = OutputCommit(&out);
  return r.status == ConvertStatus::kFailed ? r.error : "";
}

// A pair of streams with no call: the left channel is the side that the lower endpoint
// sends, each side its stream's first file, aligned as a call's files are.
std::string WriteMix(const RtpOptions &o, const Committed &left, const Committed &right, const std::string &path) {
  std::vector<Piece> channels[2];
  channels[0].push_back(Piece{&left, MixSide{}, false});
  channels[1].push_back(Piece{&right, MixSide{}, false});
  return WriteCallMix(o, channels, std::min(left.start_time, right.start_time), path);
}

}  // namespace

std::size_t MixEachCall(const RtpOptions &o, const std::vector<Committed> &files, const std::vector<Call *> &calls,
                        const CallFolders &folders, std::map<const Call *, std::string> *mixes,
                        std::vector<std::string> *errors) {
  std::size_t written = 0;
  for (const Call *call : calls) {
    if (Interrupted()) break;
    const std::string folder = folders.Made(*call);
    if (folder.empty()) continue;
    // The caller's side left; each side's files in the order they were finished, which
    // within a stream is the order of its audio.
    std::vector<Piece> channels[2];
    double origin = 0;
    bool any = false;
    for (const Committed &c : files) {
      if (c.stream->call != call) continue;
      channels[c.stream->caller_side ? 0 : 1].push_back(Piece{&c, MixSide{}, false});
      origin = any ? std::min(origin, c.start_time) : c.start_time;
      any = true;
    }
    if (!any) continue;
    const std::string path = PathIn(folder, "mix.wav");
    const std::string error = WriteCallMix(o, channels, origin, path);
    if (!error.empty()) {
      errors->push_back(error);
    } else if (!Interrupted()) {
      (*mixes)[call] = path;
      ++written;
    }
  }
  return written;
}

// Pairs each stream's first file with the first unpaired one of the opposite direction
// that speaks in the same stretch of the capture;
// a second call between the same two endpoints gets -2, and so on. Returns how many
// stereo files were written; failures go to errors.
std::size_t MixCalls(const RtpOptions &o, const std::vector<Committed> &files, std::vector<std::string> *errors) {
  std::vector<bool> used(files.size(), false);
  std::vector<std::string> names;
  std::size_t written = 0;
  for (std::size_t i = 0; i < files.size() && !Interrupted(); ++i) {
    // A call's streams are mixed with the call, the rest in pairs.
    if (used[i] || !files[i].first || files[i].stream->call != nullptr) continue;
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      if (used[j] || !files[j].first || files[j].stream->call != nullptr || !Reverse(files[i].stream->key.flow, files[j].stream->key.flow)) continue;
      if (!Overlap(*files[i].stream, *files[j].stream)) continue;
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
