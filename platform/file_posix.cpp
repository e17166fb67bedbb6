#include "file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text.h"

std::FILE *OpenOutputFile(const char *path, const char *keep_path) {
  if (path == nullptr) return nullptr;
  // Open without O_TRUNC first: the identity check must come before any damage.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat out_st {};
  struct stat keep_st {};
  if (::fstat(fd, &out_st) != 0 ||
      (keep_path != nullptr && ::stat(keep_path, &keep_st) == 0 &&
       keep_st.st_dev == out_st.st_dev && keep_st.st_ino == out_st.st_ino)) {
    ::close(fd);
    return nullptr;
  }
  // Devices and pipes cannot be truncated and need not be.
  if (S_ISREG(out_st.st_mode) && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE *f = ::fdopen(fd, "wb");
  if (f == nullptr) ::close(fd);
  return f;
}

std::FILE *OpenWideOutputFile(const wchar_t *path) {
  // No wide-character file API here: open the UTF-8 form of the path.
  char narrow[kNarrowPathSize];
  const char *p = ToAnsiPath(path, narrow);
  return p == nullptr ? nullptr : std::fopen(p, "wb");
}

int64_t FileLength(std::FILE *f) {
  if (::fseeko(f, 0, SEEK_END) != 0) return -1;
  return static_cast<int64_t>(::ftello(f));
}
