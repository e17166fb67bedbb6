#include "convert_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "codec/g711.h"
#include "fileconv/byte_order.h"
#include "report.h"

namespace {

// libsndfile keeps the reason for a failed open in one global.
std::mutex open_lock;

int BytesPerFrame(const AudioInput &in) { return (in.raw == RawInput::kS16 ? 2 : 1) * in.channels; }

}  // namespace

std::string InputName(const std::string &path) { return path == "-" ? "standard input" : path; }

AudioInput::~AudioInput() {
  if (sf != nullptr) sf_close(sf);
  if (fd > STDIN_FILENO) ::close(fd);
}

std::string InputOpen(AudioInput *in, const std::string &path, RawInput raw, int rate, int channels) {
  in->path = path;
  const bool from_stdin = path == "-";
  int fd = STDIN_FILENO;
  if (!from_stdin) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FileReason("read", InputName(path), errno);
  }
  in->fd = fd;
  struct stat st {};
  if (fstat(fd, &st) == 0) {
    in->id = FileId{st.st_dev, st.st_ino};
    in->has_id = S_ISREG(st.st_mode);
    if (S_ISDIR(st.st_mode)) return FileReason("read", InputName(path), EISDIR);
  }
  if (raw != RawInput::kNone) {
    in->raw = raw;
    in->rate = rate;
    in->channels = channels;
    if (S_ISREG(st.st_mode)) in->frames = st.st_size / BytesPerFrame(*in);
    return "";
  }
  SF_INFO info{};
  {
    std::lock_guard<std::mutex> hold(open_lock);
    // libsndfile 1.2 closes the descriptor of a file it refuses whatever it is told, so
    // it gets a duplicate of its own to close.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return FileReason("read", InputName(path), errno);
    in->sf = sf_open_fd(own, SFM_READ, &info, SF_TRUE);
    if (in->sf == nullptr) {
      const int code = sf_error(nullptr);
      std::string why = sf_strerror(nullptr);
      while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
      std::string line = "cannot read " + InputName(path) + ": " + why;
      if (code == SF_ERR_UNRECOGNISED_FORMAT) {
        line += from_stdin ? std::string("; headerless input needs --from alaw, ulaw or s16, and FLAC"
                                         " cannot come through a pipe")
                           : "; libsndfile does not read this format, ffmpeg does (ffmpeg -i " + path +
                                 " out.wav)";
      }
      return line;
    }
  }
  in->rate = info.samplerate;
  in->channels = info.channels;
  // A pipe's length is unknown; libsndfile then reports the largest count.
  in->frames = S_ISREG(st.st_mode) && info.frames < SF_COUNT_MAX ? info.frames : -1;
  if (in->rate <= 0 || in->channels <= 0) return "cannot read " + InputName(path) + ": no audio in it";
  // Float files keep their values beyond +-1.0, to be clipped and counted later.
  sf_command(in->sf, SFC_SET_CLIPPING, nullptr, SF_FALSE);
  return "";
}

long InputRead(AudioInput *in, float *out, long max_frames, std::string *error) {
  if (in->sf != nullptr) {
    const sf_count_t n = sf_readf_float(in->sf, out, max_frames);
    if (n == 0 && sf_error(in->sf) != SF_ERR_NO_ERROR) {
      *error = "cannot read " + InputName(in->path) + ": " + sf_strerror(in->sf);
      return -1;
    }
    return static_cast<long>(n);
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
  const long frames = static_cast<long>(have / frame_bytes);
  const std::size_t samples = static_cast<std::size_t>(frames) * in->channels;
  if (in->raw == RawInput::kS16) {
    for (std::size_t i = 0; i < samples; ++i)
      out[i] = static_cast<float>(static_cast<int16_t>(GetLe16(&buf[2 * i]))) * (1.0f / 32768);
  } else {
    in->decoded.resize(samples);
    if (in->raw == RawInput::kALaw)
      G711ALawDecodeCodes(buf.data(), in->decoded.data(), samples);
    else
      G711MuLawDecodeCodes(buf.data(), in->decoded.data(), samples);
    for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<float>(in->decoded[i]) * (1.0f / 32768);
  }
  const std::size_t used = static_cast<std::size_t>(frames) * frame_bytes;
  std::memmove(buf.data(), buf.data() + used, have - used);
  buf.resize(have - used);
  return frames;
}
