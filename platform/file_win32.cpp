#include "file.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace {

// Volume serial number and file index identify a file whatever name reaches it.
bool FileIdentity(HANDLE h, BY_HANDLE_FILE_INFORMATION *info) {
  return h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, info) != 0;
}

bool SameFile(HANDLE out, const char *keep_path) {
  if (keep_path == nullptr) return false;
  HANDLE keep = CreateFileA(keep_path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (keep == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  const bool same = FileIdentity(out, &a) && FileIdentity(keep, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(keep);
  return same;
}

HANDLE SystemHandle(std::FILE *f) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))); }

}  // namespace

std::FILE *OpenInputFile(const char *path) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  return std::fopen(path, "rbN");
}

std::FILE *OpenOutputFile(const char *path, const char *keep_path) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // Open without truncating first: the identity check must come before any damage.
  const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  int error = 0;
  if (SameFile(h, keep_path)) {
    error = EINVAL;
  } else if (GetFileType(h) == FILE_TYPE_DISK && _chsize(fd, 0) != 0) {
    error = errno;
  }
  std::FILE *f = error == 0 ? _fdopen(fd, "wb") : nullptr;
  if (f == nullptr) {
    if (error == 0) error = errno;
    _close(fd);
    errno = error;
  }
  return f;
}

void CreateIfMissing(const char *path) {
  if (path == nullptr) return;
  const int error = errno;
  const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                       _S_IREAD | _S_IWRITE);
  if (fd >= 0) _close(fd);
  errno = error;
}

std::FILE *OpenWideOutputFile(const wchar_t *path, bool *created) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  constexpr int kFlags = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT;
  int fd = _wopen(path, kFlags | _O_EXCL, _S_IREAD | _S_IWRITE);
  *created = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = _wopen(path, kFlags, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE *f = _fdopen(fd, "wb");
  if (f == nullptr) {
    const int error = errno;
    _close(fd);
    errno = error;
  }
  return f;
}

bool IsRegularFile(std::FILE *f) { return GetFileType(SystemHandle(f)) == FILE_TYPE_DISK; }

int64_t FileLengthOnDisk(std::FILE *f) {
  LARGE_INTEGER size{};
  return GetFileSizeEx(SystemHandle(f), &size) ? size.QuadPart : -1;
}

bool FinishFile(std::FILE *f, const uint8_t *header, std::size_t header_bytes, int64_t length) {
  // Only kernel calls: at process exit the loader lock is held and the C runtime may be
  // half torn down.
  HANDLE h = SystemHandle(f);
  LARGE_INTEGER at{};
  DWORD written = 0;
  if (h == INVALID_HANDLE_VALUE || !SetFilePointerEx(h, at, nullptr, FILE_BEGIN) ||
      !WriteFile(h, header, static_cast<DWORD>(header_bytes), &written, nullptr) ||
      written != header_bytes) {
    return false;
  }
  at.QuadPart = length;
  return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}
