#include "convert_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "codec/g711.h"
#include "fileconv/byte_order.h"
#include "report.h"
#include "signals.h"

namespace {

// libsndfile keeps the reason for a failed open in one global.
std::mutex open_lock;

// Enough to tell RIFF....WAVE from other RIFF forms.
constexpr std::size_t kSniffBytes = 12;
constexpr std::size_t kCopyBytes = 65536;

int BytesPerFrame(const AudioInput &in) { return (in.raw == RawInput::kS16 ? 2 : 1) * in.channels; }

void CloseFd(int *fd, bool owned) {
  if (*fd >= 0 && owned) ::close(*fd);
  *fd = -1;
}

// What libsndfile reads from a pipe as it comes: WAV (RIFF, RIFX, RF64) and AU in
// either byte order. The rest it reads only from a file it can seek.
bool Streams(const std::vector<uint8_t> &p) {
  auto is = [&p](std::size_t at, const char *id) {
    return p.size() >= at + 4 && std::memcmp(p.data() + at, id, 4) == 0;
  };
  const bool riff = is(0, "RIFF") || is(0, "RIFX") || is(0, "RF64");
  return (riff && is(8, "WAVE")) || is(0, ".snd") || is(0, "dns.");
}

// Up to count bytes, fewer only at the end of the input; an errno on failure.
int ReadUpTo(int fd, std::size_t count, std::vector<uint8_t> *out) {
  out->resize(count);
  std::size_t have = 0;
  while (have < count) {
    const ssize_t n = ::read(fd, out->data() + have, count - have);
    if (n < 0) {
      if (errno == EINTR && !Interrupted()) continue;
      return errno;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  out->resize(have);
  return 0;
}

bool WriteAll(int fd, const uint8_t *bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies the sniffed bytes and the rest of source into an unnamed file in the system's
// temporary folder, left at its start in in->fd. Unlinked as soon as it exists, it goes
// with the process however that ends.
std::string Spool(AudioInput *in) {
  const char *env = std::getenv("TMPDIR");
  const std::string dir = env != nullptr && env[0] != '\0' ? env : "/tmp";
  std::string name = dir + "/g711-spool-XXXXXX";
  int fd = -1;
  {
    SignalsHeld held;
    fd = ::mkostemp(&name[0], O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  const std::string failed = "cannot copy " + InputName(in->path) + " into " + dir + ": ";
  if (fd < 0) return failed + std::strerror(errno);
  in->fd = fd;
  in->fd_owned = true;
  if (!WriteAll(fd, in->prefix.data(), in->prefix.size())) return failed + std::strerror(errno);
  std::vector<uint8_t> buf;
  for (;;) {
    const int err = ReadUpTo(in->source, kCopyBytes, &buf);
    if (err != 0) return FileReason("read", InputName(in->path), err);
    if (buf.empty()) break;
    if (!WriteAll(fd, buf.data(), buf.size())) return failed + std::strerror(errno);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) return failed + std::strerror(errno);
  return "";
}

// Waits until fd is ready for events; false when woken instead.
bool WaitFor(int fd, short events, int wake) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    const int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;  // the read or write that follows gives the reason
    if (p[1].revents != 0) return false;
    if (p[0].revents != 0) return true;
  }
}

// The feeder: the sniffed bytes, then source as it comes, into the pipe at to; closing
// to is the end of the input for the reader.
void Feed(AudioInput *in, int to) {
  std::array<uint8_t, kCopyBytes> buf;
  std::size_t have = in->prefix.size();
  if (have > 0) std::memcpy(buf.data(), in->prefix.data(), have);
  for (bool more = true; more;) {
    if (have == 0) {
      if (!WaitFor(in->source, POLLIN, in->wake[0])) break;
      const ssize_t n = ::read(in->source, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        in->source_error.store(errno);
        break;
      }
      if (n == 0) break;
      have = static_cast<std::size_t>(n);
    }
    for (std::size_t done = 0; more && done < have;) {
      more = WaitFor(to, POLLOUT, in->wake[0]);
      const ssize_t n = more ? ::write(to, buf.data() + done, have - done) : 0;
      if (n < 0 && errno != EINTR && errno != EAGAIN) more = false;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    have = 0;
  }
  ::close(to);
}

std::string StartFeeder(AudioInput *in) {
  int data[2];
  if (::pipe2(in->wake, O_CLOEXEC) != 0 || ::pipe2(data, O_CLOEXEC) != 0)
    return FileReason("read", InputName(in->path), errno);
  in->fd = data[0];
  in->fd_owned = true;
  // The feeder's end never blocks, so that a wake-up reaches it while the reader is idle.
  ::fcntl(data[1], F_SETFL, O_NONBLOCK);
  try {
    // Started with SIGINT and SIGTERM held, as every thread of a conversion is.
    SignalsHeld held;
    in->feeder = std::thread(Feed, in, data[1]);
  } catch (...) {
    ::close(data[1]);
    throw;
  }
  return "";
}

// The reason a read failed: the source's errno when the feeder met one.
std::string SourceReason(AudioInput *in) {
  const int err = in->source_error.load();
  return err != 0 ? FileReason("read", InputName(in->path), err) : "";
}

// The first bytes of the input, as they were before libsndfile read any.
std::vector<uint8_t> Head(AudioInput *in) {
  if (in->source >= 0) return in->prefix;  // a pipe: what was sniffed
  std::vector<uint8_t> head(kSniffBytes);
  const ssize_t n = ::pread(in->fd, head.data(), head.size(), in->start);
  head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return head;
}

// What follows libsndfile's reason for a format it does not know: where to turn. Not for
// an empty input or one that starts like a format libsndfile reads (a damaged one).
std::string UnknownFormatHint(AudioInput *in, const std::vector<uint8_t> &head) {
  if (head.empty() || Streams(head)) return "";
  if (in->path == "-") return "; headerless input needs --from alaw, ulaw or s16";
  return "; libsndfile does not read this format, ffmpeg does (ffmpeg -i " + ShellQuoted(in->path) + " out.wav)";
}

std::string OpenSndfile(AudioInput *in, bool from_file) {
  SF_INFO info{};
  {
    std::lock_guard<std::mutex> hold(open_lock);
    // libsndfile 1.2 closes the descriptor of a file it refuses whatever it is told, so
    // it gets a duplicate of its own to close.
    const int own = ::fcntl(in->fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return FileReason("read", InputName(in->path), errno);
    in->sf = sf_open_fd(own, SFM_READ, &info, SF_TRUE);
    if (in->sf == nullptr) {
      const std::string source = SourceReason(in);
      if (!source.empty()) return source;
      const int code = sf_error(nullptr);
      std::string why = sf_strerror(nullptr);
      while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
      const std::vector<uint8_t> head = Head(in);
      // libsndfile calls an empty file a format it does not know.
      if (head.empty()) return "cannot read " + InputName(in->path) + ": it is empty";
      std::string line = "cannot read " + InputName(in->path) + ": " + why;
      if (code == SF_ERR_UNRECOGNISED_FORMAT) line += UnknownFormatHint(in, head);
      return line;
    }
  }
  in->rate = info.samplerate;
  in->channels = info.channels;
  // A pipe's length is unknown; libsndfile then reports the largest count.
  in->frames = from_file && info.frames < SF_COUNT_MAX ? info.frames : -1;
  if (in->rate <= 0 || in->channels <= 0) return "cannot read " + InputName(in->path) + ": no audio in it";
  // Float files keep their values beyond +-1.0, to be clipped and counted later.
  sf_command(in->sf, SFC_SET_CLIPPING, nullptr, SF_FALSE);
  return "";
}

}  // namespace

std::string InputName(const std::string &path) { return path == "-" ? "standard input" : path; }

std::string ShellQuoted(const std::string &name) {
  bool safe = !name.empty();
  for (const char c : name)
    safe = safe && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("@%+=:,./-_", c) != nullptr);
  if (safe) return name;
  std::string quoted = "'";
  for (const char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void InputCancel(AudioInput *in) {
  if (in->wake[1] < 0) return;
  const char byte = 0;
  while (::write(in->wake[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

AudioInput::~AudioInput() {
  InputCancel(this);
  if (feeder.joinable()) feeder.join();
  if (sf != nullptr) sf_close(sf);
  CloseFd(&fd, fd_owned);
  CloseFd(&source, source_owned);
  CloseFd(&wake[0], true);
  CloseFd(&wake[1], true);
}

std::string InputOpen(AudioInput *in, const std::string &path, RawInput raw, int rate, int channels) {
  in->path = path;
  const std::string name = InputName(path);
  int fd = STDIN_FILENO;
  if (path != "-") {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FileReason("read", name, errno);
  }
  in->fd = fd;
  in->fd_owned = path != "-";
  struct stat st {};
  if (fstat(fd, &st) != 0) return FileReason("read", name, errno);
  in->id = IdOf(st);
  in->has_id = S_ISREG(st.st_mode);
  if (S_ISDIR(st.st_mode)) return FileReason("read", name, EISDIR);
  if (raw != RawInput::kNone) {
    in->raw = raw;
    in->rate = rate;
    in->channels = channels;
  }
  if (S_ISREG(st.st_mode)) {
    // A descriptor that cannot be read (standard input opened for writing) says so here,
    // rather than as a format libsndfile does not know.
    uint8_t probe;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    in->start = at > 0 ? at : 0;
    if (::pread(fd, &probe, 1, at > 0 ? at : 0) < 0) return FileReason("read", name, errno);
    if (raw == RawInput::kNone) return OpenSndfile(in, true);
    in->frames = (st.st_size - (at > 0 ? at : 0)) / BytesPerFrame(*in);
    return "";
  }
  // A pipe, FIFO or device: read here only through the feeder or a spool file.
  in->source = fd;
  in->source_owned = in->fd_owned;
  in->fd = -1;
  in->fd_owned = false;
  if (raw == RawInput::kNone) {
    const int err = ReadUpTo(in->source, kSniffBytes, &in->prefix);
    if (err != 0) return FileReason("read", name, err);
    if (!Streams(in->prefix)) {
      const std::string error = Spool(in);
      return error.empty() ? OpenSndfile(in, true) : error;
    }
  }
  const std::string error = StartFeeder(in);
  if (!error.empty() || raw != RawInput::kNone) return error;
  return OpenSndfile(in, false);
}

long InputRead(AudioInput *in, float *out, long max_frames, std::string *error) {
  if (in->sf != nullptr) {
    const sf_count_t n = sf_readf_float(in->sf, out, max_frames);
    if (n == 0 && sf_error(in->sf) != SF_ERR_NO_ERROR) {
      *error = "cannot read " + InputName(in->path) + ": " + sf_strerror(in->sf);
      return -1;
    }
    if (n == 0) *error = SourceReason(in);
    return n == 0 && !error->empty() ? -1 : static_cast<long>(n);
  }
  // Headerless: whole frames from what read() gives, the rest kept for the next call.
  const int frame_bytes = BytesPerFrame(*in);
  const std::size_t want = static_cast<std::size_t>(max_frames) * frame_bytes;
  std::vector<uint8_t> &buf = in->pending;
  std::size_t have = buf.size();
  buf.resize(want);
  while (have < static_cast<std::size_t>(frame_bytes)) {
    const ssize_t n = ::read(in->fd, buf.data() + have, want - have);
    if (n < 0) {
      if (errno == EINTR && !Interrupted()) continue;
      buf.resize(have);
      *error = FileReason("read", InputName(in->path), errno);
      return -1;
    }
    if (n == 0) break;  // a trailing partial frame is dropped
    have += static_cast<std::size_t>(n);
  }
  if (have < static_cast<std::size_t>(frame_bytes)) {
    buf.resize(have);
    *error = SourceReason(in);
    return error->empty() ? 0 : -1;
  }
  const long frames = static_cast<long>(have / frame_bytes);
  const std::size_t samples = static_cast<std::size_t>(frames) * in->channels;
  if (in->raw == RawInput::kS16) {
    for (std::size_t i = 0; i < samples; ++i)
      out[i] = static_cast<float>(static_cast<int16_t>(GetLe16(&buf[2 * i]))) * (1.0f / 32768);
  } else {
    in->decoded.resize(samples);
    if (in->raw == RawInput::kALaw)
      G711ALawDecode(buf.data(), samples, in->decoded.data());
    else
      G711MuLawDecode(buf.data(), samples, in->decoded.data());
    for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<float>(in->decoded[i]) * (1.0f / 32768);
  }
  const std::size_t used = static_cast<std::size_t>(frames) * frame_bytes;
  std::memmove(buf.data(), buf.data() + used, have - used);
  buf.resize(have - used);
  return frames;
}
