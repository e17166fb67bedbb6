#include "rtp_sink.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "KestromAudioG711EVC.h"
#include "file_checks.h"
#include "fileconv/byte_order.h"
#include "output/container.h"
#include "report.h"
#include "rtp_text.h"
#include "signals.h"

namespace {

constexpr std::size_t kMostOpenFiles = 1024;  // more saves little: a reopen is cheap
constexpr std::size_t kSpareDescriptors = 8;
constexpr std::size_t kWriteBlock = 1 << 15;

// The stream's addresses and SSRC, and -2, -3 for its later files.
std::string FileName(const Stream &s, std::size_t number, const OutFormatInfo &format) {
  std::string src = AddressText(s.key.flow, s.key.flow.src);
  std::string dst = AddressText(s.key.flow, s.key.flow.dst);
  std::replace(src.begin(), src.end(), ':', '_');
  std::replace(dst.begin(), dst.end(), ':', '_');
  std::string name = src + "." + std::to_string(s.key.flow.src.port) + "-" + dst + "." +
                     std::to_string(s.key.flow.dst.port) + "-" + Hex8(s.key.ssrc);
  if (number > 1) name += "-" + std::to_string(number);
  return name + "." + FormatExtensions(format)[0];
}

std::string StreamText(const Stream &s) {
  return EndpointText(s.key.flow, s.key.flow.src) + " -> " + EndpointText(s.key.flow, s.key.flow.dst) + " SSRC " +
         Hex8(s.key.ssrc);
}

}  // namespace

std::size_t OpenFilesAllowed() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMostOpenFiles;
  // open takes the lowest free number, so what counts is how many below the limit are taken.
  const rlim_t probe = std::min<rlim_t>(limit.rlim_cur, 4 * kMostOpenFiles);
  std::size_t used = 0;
  for (rlim_t fd = 0; fd < probe; ++fd)
    if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++used;
  if (limit.rlim_cur <= used + kSpareDescriptors + 1) return 1;
  return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur - used - kSpareDescriptors, kMostOpenFiles));
}

uint64_t LargestData(const OutFormatInfo &format) {
  const uint64_t header = ContainerHeader(format, 0).size();
  switch (format.container) {
    case Container::kWav:
      // The RIFF size counts everything after its own 8 bytes, the pad byte included;
      // even, so that no 16-bit sample is cut in two.
      return (0xFFFFFFFFu - (header - 8) - 1) & ~uint64_t{1};
    case Container::kAu:
      return 0xFFFFFFFEu;  // all ones would say "unknown"
    case Container::kRaw:
      break;
  }
  return UINT64_MAX;
}

std::string RefuseToReplace(const RtpOptions &o, const std::string &path) {
  struct stat st {};
  if (!o.force && ::lstat(path.c_str(), &st) == 0) return "refusing to replace " + path + " (--force replaces it)";
  return "";
}

FileState::~FileState() {
  if (sink != nullptr) sink->Forget(this);
}

FileSink::FileSink(const RtpOptions &o) : folders(o.dir), o_(o), open_allowed_(OpenFilesAllowed()), largest_data_(LargestData(*o.to)) {}

void FileSink::Fault(FileState *f, const std::string &why) {
  if (!f->failed) errors.push_back(why);
  f->failed = true;
  f->pending.clear();
}

// Below the descriptors allowed: the least recently written file gives its way.
void FileSink::MakeRoom() {
  while (open_.size() >= open_allowed_ && !open_.empty()) {
    auto oldest = std::min_element(open_.begin(), open_.end(),
                                   [](const FileState *a, const FileState *b) { return a->last_use < b->last_use; });
    ::close((*oldest)->out->fd);
    (*oldest)->out->fd = -1;
    open_.erase(oldest);
  }
}

bool FileSink::Reopen(FileState *f) {
  f->last_use = ++clock_;
  if (f->out->fd >= 0) return true;
  MakeRoom();
  f->out->fd = ::open(f->out->temp_path.c_str(), O_WRONLY | O_CLOEXEC);
  if (f->out->fd < 0 || ::lseek(f->out->fd, 0, SEEK_END) < 0) {
    Fault(f, FileReason("write", f->out->path, errno));
    return false;
  }
  open_.push_back(f);
  return true;
}

// The stream's next file, its header waiting to be written. False: the reason is in
// errors, or the stream has had its files.
bool FileSink::Open(Stream &s, FileState *f) {
  if (s.files.size() >= kMaxFilesPerStream) {
    if (bounded_.insert(&s).second) {
      ++files_bounded;
      errors.push_back(StreamText(s) + " has " + std::to_string(kMaxFilesPerStream) +
                       " files, the most a stream gets: the rest of its audio is not written");
    }
    return false;
  }
  // A call's streams go into its folder, the rest into DIR itself.
  std::string dir = o_.dir;
  if (s.call != nullptr) {
    std::string error;
    dir = folders.For(*s.call, &error);
    if (dir.empty()) {
      errors.push_back(error);
      return false;
    }
  }
  const std::string path = PathIn(dir, FileName(s, s.files.size() + 1, *o_.to));
  s.files.push_back(path);
  const std::string refused = RefuseToReplace(o_, path);
  if (!refused.empty()) {
    errors.push_back(refused);
    return false;
  }
  auto out = std::make_unique<OutputFile>();
  MakeRoom();
  const std::string error = OutputOpen(out.get(), path, {});
  if (!error.empty()) {
    errors.push_back(error);
    return false;
  }
  if (out->temp_path.empty()) {
    // A device or FIFO of that name: it cannot be shut and opened again.
    errors.push_back("refusing to write " + path + ": it is not a regular file");
    return false;
  }
  f->out = std::move(out);
  f->last_use = ++clock_;
  open_.push_back(f);
  const std::vector<uint8_t> header = ContainerHeader(*o_.to, 0);
  f->pending.assign(header.begin(), header.end());
  f->data_bytes = 0;
  return true;
}

bool FileSink::Begin(Stream &s) {
  auto f = std::make_unique<FileState>();
  f->law = s.law;
  f->sink = this;
  // Placed in a call's mix by the capture time of the segment's first sample.
  const auto k = static_cast<std::size_t>(s.segments - 1);
  f->segment_time = s.segments >= 1 && k < s.segment_times.size() && s.segment_times[k] >= 0 ? s.segment_times[k]
                                                                                             : s.first_time;
  if (!Open(s, f.get())) return false;
  if (o_.conceal) {
    f->conceal = std::make_unique<Concealment>(o_.to->codec != Law::kNone);
    if (!f->conceal->Ready()) {
      errors.push_back("out of memory for the concealer of " + f->out->path);
      return false;
    }
  }
  s.out = std::move(f);
  return true;
}

void FileSink::Drain(FileState *f) {
  if (f->failed || f->pending.empty()) return;
  if (!Reopen(f)) return;
  const std::string error = OutputWrite(f->out.get(), f->pending.data(), f->pending.size());
  f->pending.clear();
  if (!error.empty()) Fault(f, error);
}

// The file complete and renamed into place. False when it failed (the reason is in errors).
bool FileSink::Close(Stream &s, FileState *f) {
  uint8_t trailer[4];
  const std::size_t n = ContainerTrailer(*o_.to, f->data_bytes, trailer);
  f->pending.insert(f->pending.end(), trailer, trailer + n);
  Drain(f);
  if (f->failed || !Reopen(f)) return false;
  const std::string error = OutputRewriteHeader(f->out.get(), ContainerHeader(*o_.to, f->data_bytes));
  if (!error.empty()) {
    Fault(f, error);
    return false;
  }
  Forget(f);
  const ConvertResult r = OutputCommit(f->out.get());
  if (r.status == ConvertStatus::kFailed) {
    Fault(f, r.error);
    return false;
  }
  const uint64_t width = o_.to->codec == Law::kNone ? 2 : 1;
  if (r.status == ConvertStatus::kDone)
    committed.push_back({&s, f->out->path, f->data_bytes, s.files.size() == 1,
                         f->segment_time + static_cast<double>(f->segment_before) / 8000.0});
  f->segment_before += f->data_bytes / width;
  return r.status == ConvertStatus::kDone;
}

// The file has more audio than its header can state: what is past that goes on in the
// stream's next file.
void FileSink::Overflow(Stream &s, FileState *f) {
  while (!f->failed && f->data_bytes > largest_data_) {
    // Only audio appended since the last write is past the limit, and it is all pending.
    const std::size_t over = static_cast<std::size_t>(f->data_bytes - largest_data_);
    std::vector<uint8_t> rest(f->pending.end() - static_cast<std::ptrdiff_t>(over), f->pending.end());
    f->pending.resize(f->pending.size() - over);
    f->data_bytes = largest_data_;
    const std::string full = f->out->path;
    if (!Close(s, f)) return;
    if (!Open(s, f)) {
      f->failed = true;
      f->pending.clear();
      return;
    }
    notes.push_back(full + " holds all the audio its header can state: " + StreamText(s) + " goes on in " +
                    f->out->path);
    f->pending.insert(f->pending.end(), rest.begin(), rest.end());
    f->data_bytes = over;
  }
}

void FileSink::AppendSamples(FileState *f, const int16_t *samples, std::size_t count) {
  // Nothing may have passed the concealer, whose buffers an idle stream gave back.
  if (count == 0) return;
  const std::size_t at = f->pending.size();
  f->pending.resize(at + count * 2);
  SamplesToLittleEndianBytes(samples, count, &f->pending[at]);
  f->data_bytes += count * 2;
}

// Codes of the stream's law, as the output's law: byte for byte in the same law, by
// G.711's own table in the other.
void FileSink::AppendCodes(FileState *f, const uint8_t *codes, std::size_t count) {
  if (count == 0) return;
  const Law codec = o_.to->codec;
  const std::size_t at = f->pending.size();
  f->pending.insert(f->pending.end(), codes, codes + count);
  if (codec == Law::kALaw && f->law == Law::kMuLaw) G711MuLawToALaw(&f->pending[at], count, &f->pending[at]);
  if (codec == Law::kMuLaw && f->law == Law::kALaw) G711ALawToMuLaw(&f->pending[at], count, &f->pending[at]);
  f->data_bytes += count;
}

// What the concealer has passed: PCM output takes its samples (received ones come back
// as they were, but next to a loss, where its overlap-adds smooth them); coded output
// keeps every received code and encodes only the concealed samples.
void FileSink::AppendConcealed(Stream &s, FileState *f) {
  Concealment &c = *f->conceal;
  if (o_.to->codec == Law::kNone) {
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
        if (o_.to->codec == Law::kALaw) G711ALawEncode(&c.samples[i], n, &f->pending[at], G711_RULES_LIBRARY);
        else G711MuLawEncode(&c.samples[i], n, &f->pending[at], G711_RULES_LIBRARY);
        f->data_bytes += n;
      } else {
        AppendCodes(f, &c.codes[i], n);
      }
      i = end;
    }
  }
  c.Clear();
  if (f->data_bytes > largest_data_) Overflow(s, f);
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
    if (o_.to->codec == Law::kNone || f->conceal) {
      std::vector<int16_t> &samples = decoded_;  // kept: an allocation per packet costs
      samples.resize(n);
      if (f->law == Law::kALaw) G711ALawDecode(codes, n, samples.data());
      else G711MuLawDecode(codes, n, samples.data());
      if (f->conceal) {
        f->conceal->Received(codes, samples.data(), n);
        AppendConcealed(s, f);
      } else {
        AppendSamples(f, samples.data(), n);
      }
    } else {
      AppendCodes(f, codes, n);
    }
    if (f->data_bytes > largest_data_) Overflow(s, f);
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
  AppendConcealed(s, f);
}

void FileSink::Idle(Stream &s) {
  auto *f = static_cast<FileState *>(s.out.get());
  if (f == nullptr) return;
  Drain(f);
  std::vector<uint8_t>().swap(f->pending);
  if (f->conceal) f->conceal->Release();
  if (f->out->fd >= 0) {
    ::close(f->out->fd);
    f->out->fd = -1;
    Forget(f);
  }
}

void FileSink::End(Stream &s) {
  auto *f = static_cast<FileState *>(s.out.get());
  if (f == nullptr || Interrupted()) return;  // its temporary file goes with the process
  if (f->conceal && !f->failed) {
    f->conceal->Finish();
    AppendConcealed(s, f);
  }
  if (!f->failed) Close(s, f);
}
