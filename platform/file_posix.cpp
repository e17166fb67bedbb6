#include "file.h"

#include <cerrno>
#include <memory>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text.h"

static_assert(sizeof(off_t) == 8, "64-bit file offsets (_FILE_OFFSET_BITS=64 on 32-bit targets)");

std::FILE *OpenInputFile(const char *path) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  std::FILE *f = std::fopen(path, "rbe");
  struct stat st {};
  if (f != nullptr && ::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    errno = EISDIR;
    return nullptr;
  }
  return f;
}

std::FILE *OpenOutputFile(const char *path, const char *keep_path) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // Open without O_TRUNC first: the identity check must come before any damage.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat out_st {};
  struct stat keep_st {};
  int error = 0;
  if (::fstat(fd, &out_st) != 0) {
    error = errno;
  } else if (keep_path != nullptr && ::stat(keep_path, &keep_st) == 0 &&
             keep_st.st_dev == out_st.st_dev && keep_st.st_ino == out_st.st_ino) {
    error = EINVAL;
  } else if (S_ISREG(out_st.st_mode) && ::ftruncate(fd, 0) != 0) {
    // Devices and pipes cannot be truncated and need not be.
    error = errno;
  }
  std::FILE *f = error == 0 ? ::fdopen(fd, "wb") : nullptr;
  if (f == nullptr) {
    if (error == 0) error = errno;
    ::close(fd);
    errno = error;
  }
  return f;
}

void CreateIfMissing(const char *path) {
  if (path == nullptr) return;
  const int error = errno;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) ::close(fd);
  errno = error;
}

std::FILE *OpenWideOutputFile(const wchar_t *path, bool *created) {
  // No wide-character file API here: open the UTF-8 form of the path, converted in a
  // buffer of the call's own that stays off a host thread's small stack.
  std::unique_ptr<NarrowPath> narrow(new (std::nothrow) NarrowPath);
  if (narrow == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  const char *p = ToAnsiPath(path, narrow->text);
  if (p == nullptr) return nullptr;
  int fd = ::open(p, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  *created = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = ::open(p, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE *f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return f;
}

bool IsRegularFile(std::FILE *f) {
  struct stat st {};
  return ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t FileLengthOnDisk(std::FILE *f) {
  struct stat st {};
  return ::fstat(::fileno(f), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool FinishFile(std::FILE *f, const uint8_t *header, std::size_t header_bytes, int64_t length) {
  const int fd = ::fileno(f);
  std::size_t done = 0;
  while (done < header_bytes) {
    const ssize_t n = ::pwrite(fd, header + done, header_bytes - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return ::ftruncate(fd, static_cast<off_t>(length)) == 0;
}
