#include "file_checks.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

bool StartsLikeWav(const unsigned char *h, int n) {
  return n >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0;
}

}  // namespace

#if defined(_WIN32)

int CheckInput(Arg in, uint64_t *size, bool *looks_like_wav) {
  struct _stat64 st {};
  if (_wstat64(in, &st) != 0) return errno;
  if (st.st_mode & _S_IFDIR) return EISDIR;
  const int fd = _wopen(in, _O_RDONLY | _O_BINARY);
  if (fd < 0) return errno;
  unsigned char head[12];
  const int n = _read(fd, head, sizeof head);
  _close(fd);
  *size = static_cast<uint64_t>(st.st_size);
  *looks_like_wav = StartsLikeWav(head, n);
  return 0;
}

bool Exists(Arg path) {
  struct _stat64 st {};
  return _wstat64(path, &st) == 0;
}

// Windows has no inode numbers in stat; the library refuses an output that is its input.
bool SameFile(Arg, Arg) { return false; }
bool IsStandardOutput(Arg) { return false; }

#else

int CheckInput(Arg in, uint64_t *size, bool *looks_like_wav) {
  // Non-blocking, so that a FIFO does not wait here for a writer.
  const int fd = ::open(in, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  unsigned char head[12];
  ssize_t n = 0;
  if (S_ISREG(st.st_mode)) n = ::read(fd, head, sizeof head);  // a FIFO is read only once
  ::close(fd);
  *size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  *looks_like_wav = StartsLikeWav(head, static_cast<int>(n));
  return 0;
}

bool Exists(Arg path) {
  struct stat st {};
  return ::stat(path, &st) == 0;
}

bool SameFile(Arg a, Arg b) {
  struct stat sa {}, sb {};
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsStandardOutput(Arg path) {
  struct stat out {}, named {}, null {};
  if (::fstat(1, &out) != 0 || ::stat(path, &named) != 0) return false;
  if (out.st_dev != named.st_dev || out.st_ino != named.st_ino) return false;
  // Lines that go to /dev/null harm nothing.
  return !(::stat("/dev/null", &null) == 0 && null.st_dev == named.st_dev && null.st_ino == named.st_ino);
}

#endif
