#include "record.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include "alsa_devices.h"
#endif

#include "KestromAudioG711EVC.h"
#include "file_checks.h"
#include "fileconv/wav_header.h"
#include "levels.h"
#include "options.h"
#include "report.h"
#include "signals.h"

namespace {

using Clock = std::chrono::steady_clock;

// The recording file as the recorder opened it, watched through a descriptor of our own
// opened right after start, so a name replaced meanwhile cannot mislead the wait. Opened
// for writing too where it can be, for the cut after stop.
struct Watched {
  int fd = -1;
  bool writable = false;
  Arg path = nullptr;
  Watched() = default;
  Watched(const Watched &) = delete;
  Watched &operator=(const Watched &) = delete;
  ~Watched() {
#if defined(_WIN32)
    if (fd >= 0) _close(fd);
#else
    if (fd >= 0) ::close(fd);
#endif
  }
};

bool WatchOpen(Watched *w, Arg path) {
  w->path = path;
#if defined(_WIN32)
  w->fd = _wopen(path, _O_RDWR | _O_BINARY);
  w->writable = w->fd >= 0;
  if (w->fd < 0) w->fd = _wopen(path, _O_RDONLY | _O_BINARY);
#else
  w->fd = ::open(path, O_RDWR | O_CLOEXEC);
  w->writable = w->fd >= 0;
  if (w->fd < 0) w->fd = ::open(path, O_RDONLY | O_CLOEXEC);
#endif
  return w->fd >= 0;
}

// The size through our descriptor; by name only when the file could not be opened for
// reading (then without levels).
long long WatchSize(const Watched &w) {
#if defined(_WIN32)
  struct _stat64 st {};
  if (w.fd >= 0) return _fstat64(w.fd, &st) == 0 ? st.st_size : -1;
  return _wstat64(w.path, &st) == 0 ? st.st_size : -1;
#else
  struct stat st {};
  if (w.fd >= 0) return ::fstat(w.fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  return ::stat(w.path, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
#endif
}

bool WatchRead(const Watched &w, long long offset, unsigned char *buf, size_t size) {
  if (w.fd < 0) return false;
#if defined(_WIN32)
  if (_lseeki64(w.fd, offset, SEEK_SET) != offset) return false;
  return _read(w.fd, buf, static_cast<unsigned>(size)) == static_cast<int>(size);
#else
  return ::pread(w.fd, buf, size, offset) == static_cast<ssize_t>(size);
#endif
}

// What became of the recording's name while it ran. Another file under the name, or none,
// means the seconds go where nobody will find them.
enum class Fate { kKept, kDeleted, kReplaced, kMoved };

Fate WatchFate(const Watched &w) {
#if defined(_WIN32)
  // Windows refuses to delete or rename over a file while the recorder holds it open
  // (no delete sharing), so the name cannot lose the file.
  (void)w;
  return Fate::kKept;
#else
  struct stat mine {};
  if (w.fd < 0 || ::fstat(w.fd, &mine) != 0 || !S_ISREG(mine.st_mode)) return Fate::kKept;  // nothing to compare
  FileId named;
  if (IdOfPath(w.path, &named)) return IsOneOf(named, {IdOf(mine)}) ? Fate::kKept : Fate::kReplaced;
  if (errno != ENOENT && errno != ENOTDIR) return Fate::kKept;  // cannot tell (a folder closed to us)
  return mine.st_nlink == 0 ? Fate::kDeleted : Fate::kMoved;
#endif
}

int FateFailed(Fate fate, const std::string &name) {
  const char *what = fate == Fate::kDeleted ? "deleted" : fate == Fate::kReplaced ? "replaced" : "moved away";
  return Fail(std::string("the recording file was ") + what + " while recording into " + name);
}

// Cuts the stopped recording to seconds whole seconds with a header to match: a device
// that delivers faster than real time, or in bursts, has the recorder append past them
// before stop returns. The header goes first, so a cut that fails still leaves a header
// that the file's bytes back. Returns 0 or the errno value.
int CutRecording(const Watched &w, long seconds) {
  WavFileHeader h{};
  WavFillConstants(&h);
  WavSetSizes(&h, static_cast<uint64_t>(seconds) * G711_BYTES_PER_SECOND);
  const std::array<uint8_t, kWavHeaderBytes> header = WavSerialize(h);
  const long long length = G711_WAV_HEADER_BYTES + static_cast<long long>(seconds) * G711_BYTES_PER_SECOND;
#if defined(_WIN32)
  const int fd = w.writable ? w.fd : _wopen(w.path, _O_WRONLY | _O_BINARY);
  if (fd < 0) return errno;
  int err = 0;
  errno = 0;
  if (_lseeki64(fd, 0, SEEK_SET) != 0 || _write(fd, header.data(), kWavHeaderBytes) != kWavHeaderBytes)
    err = errno ? errno : EIO;
  else
    err = _chsize_s(fd, length);
  if (fd != w.fd) _close(fd);
#else
  const int fd = w.writable ? w.fd : ::open(w.path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  errno = 0;
  if (::pwrite(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
    err = errno ? errno : EIO;
  else if (::ftruncate(fd, static_cast<off_t>(length)) != 0)
    err = errno;
  if (fd != w.fd) ::close(fd);
#endif
  return err;
}

// Whether the file system that holds the recording has no room for another second.
bool DiskFull(const Watched &w) {
#if defined(_WIN32)
  (void)w;
  return false;
#else
  struct statvfs fs {};
  return w.fd >= 0 && ::fstatvfs(w.fd, &fs) == 0 &&
         static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < G711_BYTES_PER_SECOND;
#endif
}

// What the level line and its warnings remember between seconds.
struct Meter {
  Levels last;
  bool have_levels = false;
  int silent_run = 0;     // seconds of digital silence in a row
  bool warned_silent = false;
  bool clipping = false;  // the last second clipped (warned once per stretch)
};

void Measure(Meter *m, const unsigned char *second, Progress *line) {
  m->last = MeasureLevels(second, G711_BYTES_PER_SECOND);
  m->have_levels = true;
  m->silent_run = m->last.silent ? m->silent_run + 1 : 0;
  if (!m->last.silent) m->warned_silent = false;
  if (m->silent_run >= 3 && !m->warned_silent) {
    Warn(line, "the input has been digital silence for 3 seconds: is it muted?");
    m->warned_silent = true;
  }
  if (m->last.clipped > 0 && !m->clipping)
    Warn(line, "the input clips (" + std::to_string(m->last.clipped) +
                   " samples at full scale in the last second): lower its gain");
  m->clipping = m->last.clipped > 0;
}

std::string StatusText(const std::string &name, long long seconds_done, long seconds, const Meter &m) {
  std::string s = "recording " + name + "  " + std::to_string(seconds_done) + "/" +
                  std::to_string(seconds) + " s";
  if (m.have_levels) {
    char levels[96];
    std::snprintf(levels, sizeof levels, "  peak %6s dBFS  rms %6s dBFS  [%s]", Dbfs(m.last.peak_dbfs).c_str(),
                  Dbfs(m.last.rms_dbfs).c_str(), LevelBar(m.last.peak_dbfs, 20).c_str());
    s += levels;
  } else {
    s += "  waiting for the input...";
  }
  return s;
}

int StartFailed(int started, int err, Arg out, const std::string &device) {
  G711SoundRecorderStop();  // releases the file and any device that did open
  const std::string which = device.empty()
                                ? " (ALSA's \"default\"; 'g711 record --list-devices' shows others)"
                                : " (ALSA device " + device + ")";
  switch (started) {
    case G711_FILE_FAILED:
      return err ? FailFile("create", Show(out), err) : Fail("cannot create " + Show(out));
    case G711_DEVICE_FAILED:
      return Fail("no audio input device could be opened" + which);
    case G711_QUEUE_FAILED:
      return Fail("the audio input refused the capture buffer" + which);
    default:
      return Fail("the audio input could not start capturing" + which);
  }
}

int ListDevices() {
#if defined(_WIN32)
  return Fail("this build records from the system's default input only");
#else
  QuietAlsa();
  std::string error;
  const int n = ListCaptureDevices(stdout, &error);
  if (n < 0) return Fail("ALSA lists no devices: " + error);
  if (n == 0) std::fprintf(stderr, "g711: ALSA knows no capture device\n");
  return 0;
#endif
}

}  // namespace

int RecordCommand(const CommandLine &command_line) {
  bool have_device = false;
  const Arg device_arg = LastValue(command_line, Option::kDevice, &have_device);
  const std::string device = have_device ? Show(device_arg) : "";
  const std::vector<Arg> &positional = command_line.operands;
  if (Given(command_line, Option::kListDevices)) {
    if (have_device || !positional.empty()) return UsageError("--list-devices takes nothing else");
    return ListDevices();
  }
  if (positional.size() != 2) return UsageError("record needs OUT and SECONDS");
  if (have_device && device.empty()) return UsageError("--device needs a device name");
  const Arg out = positional[0];
  long seconds = 0;
  if (!ParseCount(positional[1], 1, 24L * 3600, &seconds))
    return UsageError("SECONDS must be a whole number from 1 to 86400, not '" + Show(positional[1]) + "'");
  Path path;
  size_t bad = 0;
  if (!ToPath(out, &path, &bad))
    return Fail(NotUtf8Message(out, bad));
  if (Is(out, "-")) return UsageError("record writes a named WAV file; '-' is not one");
  if (IsStandardOutput(out)) return Fail(Show(out) + " is standard output; name a file to record into");

#if defined(_WIN32)
  if (have_device) return Fail("this build records from the system's default input only");
#else
  QuietAlsa();
  std::string alsa_folder;
  if (have_device) {
    std::string error;
    if (!UseDevice(device, &alsa_folder, &error)) return Fail(error);
  }
  struct Cleanup {
    std::string folder;
    ~Cleanup() { ForgetDevice(folder); }
  } cleanup{alsa_folder};
#endif

  // Ctrl-C, SIGTERM and SIGHUP all end the recording the normal way: stop, header written.
  InterruptsCatch();
  errno = 0;
  const int started = G711SoundRecorderStart(path.c_str());
  if (started != G711_SUCCESS) return StartFailed(started, errno, out, device);

  Watched file;
  WatchOpen(&file, out);
  const std::string name = Show(out);
  Progress line;
  ProgressStart(&line, name, 0);
  Meter meter;
  std::vector<unsigned char> second(G711_BYTES_PER_SECOND);
  const long long wanted = G711_WAV_HEADER_BYTES + static_cast<long long>(seconds) * G711_BYTES_PER_SECOND;
  long long measured = G711_WAV_HEADER_BYTES, last_size = -1;
  const auto start = Clock::now();
  auto last_growth = start;
  // A device can take a few seconds to deliver its first buffer; after that, one that
  // stops delivering for several seconds (device gone, disk full) ends the wait.
  const auto first_wait = std::chrono::seconds(10), stall = std::chrono::seconds(5);
  bool stalled = false;
  Fate fate = Fate::kKept;
  std::string shown;
  while (!Interrupted()) {
    fate = WatchFate(file);
    if (fate != Fate::kKept) break;
    const long long size = WatchSize(file);
    const auto now = Clock::now();
    if (size != last_size) {
      last_size = size;
      last_growth = now;
    }
    // Levels of the seconds wanted only: the cut after stop drops any beyond them.
    const long long kept = std::min(size, wanted);
    while (measured + G711_BYTES_PER_SECOND <= kept && WatchRead(file, measured, second.data(), second.size())) {
      Measure(&meter, second.data(), &line);
      measured += G711_BYTES_PER_SECOND;
    }
    if (size >= wanted) break;
    if (LiveOutputWanted()) {
      const long long done = size > G711_WAV_HEADER_BYTES ? (size - G711_WAV_HEADER_BYTES) / G711_BYTES_PER_SECOND : 0;
      const std::string text = StatusText(name, done, seconds, meter);
      if (text != shown || !line.drawn) {
        StatusLine(&line, text);
        shown = text;
      }
    }
    if (size <= G711_WAV_HEADER_BYTES ? now - start > first_wait : now - last_growth > stall) {
      stalled = true;
      break;
    }
    // A device faster than real time fills the file in moments: while the file runs ahead
    // of the clock (and for the first second, before its pace shows) it is polled closely,
    // so stop comes soon after the last second wanted and little is written past it.
    const long long elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    const bool fast = elapsed_ms < 1000 ||
                      (size - G711_WAV_HEADER_BYTES) * 1000 > (elapsed_ms + 1000) * G711_BYTES_PER_SECOND;
    std::this_thread::sleep_for(std::chrono::milliseconds(fast ? 1 : 50));
  }
  int recorded = G711SoundRecorderStop();
  ProgressEnd(&line);
  if (fate == Fate::kKept) fate = WatchFate(file);
  if (fate != Fate::kKept) return FateFailed(fate, name);
  if (recorded > seconds) {
    const int err = CutRecording(file, seconds);
    if (err != 0) return Fail(FileReason("cut", name + " to " + std::to_string(seconds) + " s", err));
    recorded = static_cast<int>(seconds);
  }
  const bool full = stalled && DiskFull(file);
  std::printf("recorded %d s into %s\n", recorded, name.c_str());
  std::fflush(stdout);
  if (recorded < seconds && !Interrupted()) {
    return Fail("only " + std::to_string(recorded) + " of " + std::to_string(seconds) + " seconds were recorded: " +
                (full ? "the disk is full" : "the audio input stopped delivering"));
  }
  return 0;
}
