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
  struct stat st {};
  if (::stat(in, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  *size = 0;
  *looks_like_wav = false;
  // A FIFO is not opened here: a writer gives its data to the first reader that opens it
  // and is gone by a second, the conversion's own, which would then wait for ever.
  if (S_ISFIFO(st.st_mode)) return ::faccessat(AT_FDCWD, in, R_OK, AT_EACCESS) == 0 ? 0 : errno;
  const int fd = ::open(in, O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a device does not wait either
  if (fd < 0) return errno;
  unsigned char head[12];
  ssize_t n = 0;
  if (S_ISREG(st.st_mode)) n = ::read(fd, head, sizeof head);
  ::close(fd);
  if (S_ISREG(st.st_mode)) *size = static_cast<uint64_t>(st.st_size);
  *looks_like_wav = StartsLikeWav(head, static_cast<int>(n));
  return 0;
}

bool Exists(Arg path) {
  struct stat st {};
  return ::stat(path, &st) == 0;
}

FileId IdOf(const struct stat &st) { return FileId{st.st_dev, st.st_ino}; }

bool IdOfPath(const char *path, FileId *id) {
  struct stat st {};
  if (::stat(path, &st) != 0) return false;
  *id = IdOf(st);
  return true;
}

// The one place two identities are compared.
bool Same(const FileId &a, const FileId &b) { return a.dev == b.dev && a.ino == b.ino; }

int MakeOutputFolder(const std::string &dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  const int err = errno;
  // Another process may have made it meanwhile: that folder serves as well.
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  return err;
}

bool IsOneOf(const FileId &id, const std::vector<FileId> &ids) {
  for (const FileId &other : ids)
    if (Same(id, other)) return true;
  return false;
}

bool SameFile(Arg a, Arg b) {
  FileId ia, ib;
  return IdOfPath(a, &ia) && IdOfPath(b, &ib) && Same(ia, ib);
}

bool IsStandardOutput(Arg path) {
  struct stat out {};
  FileId named, null;
  if (::fstat(1, &out) != 0 || !IdOfPath(path, &named) || !Same(IdOf(out), named)) return false;
  // Lines that go to /dev/null harm nothing.
  return !(IdOfPath("/dev/null", &null) && Same(null, named));
}

#endif

std::string PathIn(const std::string &dir, const std::string &name) {
  if (dir == ".") return name;
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}
