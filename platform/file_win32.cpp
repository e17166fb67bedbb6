#include "file.h"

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

}  // namespace

std::FILE *OpenOutputFile(const char *path, const char *keep_path) {
  if (path == nullptr) return nullptr;
  // Open without truncating first: the identity check must come before any damage.
  const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (SameFile(h, keep_path) || (GetFileType(h) == FILE_TYPE_DISK && _chsize(fd, 0) != 0)) {
    _close(fd);
    return nullptr;
  }
  std::FILE *f = _fdopen(fd, "wb");
  if (f == nullptr) _close(fd);
  return f;
}

std::FILE *OpenWideOutputFile(const wchar_t *path) {
  return path == nullptr ? nullptr : _wfopen(path, L"wb");
}

int64_t FileLength(std::FILE *f) {
  if (_fseeki64(f, 0, SEEK_END) != 0) return -1;
  return _ftelli64(f);
}
