// File plumbing shared by the conversions and the recorder: opens that never truncate the
// input and never leak into child processes, 64-bit lengths, and finishing a file through
// the system's own handle.
#ifndef G711_PLATFORM_FILE_H
#define G711_PLATFORM_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Owns a FILE*. Close() reports whether everything written reached the system; the
// destructor closes silently (for paths that already failed).
class File {
 public:
  File() = default;
  explicit File(std::FILE *f) : f_(f) {}
  ~File() {
    if (f_ != nullptr) std::fclose(f_);
  }
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  File(File &&other) noexcept : f_(other.f_) { other.f_ = nullptr; }
  File &operator=(File &&other) noexcept {
    if (this != &other) {
      if (f_ != nullptr) std::fclose(f_);
      f_ = other.f_;
      other.f_ = nullptr;
    }
    return *this;
  }

  std::FILE *get() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }

  bool Close() {
    std::FILE *f = f_;
    f_ = nullptr;
    return f == nullptr || std::fclose(f) == 0;
  }

 private:
  std::FILE *f_ = nullptr;
};

// Every open below is close-on-exec (not inherited by a child process that a host starts
// meanwhile) and sets errno when it fails.

// Opens path for binary reading ("rb"). nullptr path: errno EINVAL. A folder is refused
// with EISDIR here, where other systems refuse it too, not at the first read.
std::FILE *OpenInputFile(const char *path);

// Opens path for binary writing, created or truncated as mode "wb" does, unless it is the
// same file as keep_path (by identity, not by name: links and other spellings count).
// In that case nothing is truncated, errno is EINVAL and nullptr is returned. keep_path
// may be nullptr.
std::FILE *OpenOutputFile(const char *path, const char *keep_path);

// Creates path as an empty file where nothing of that name exists; an existing file is
// left as it is. For the output of a conversion whose input could not be opened.
void CreateIfMissing(const char *path);

// Opens a wide-character path for binary writing without truncating it. *created tells
// whether this call made the file, so that a caller can leave an older file untouched
// until it knows it will really write.
std::FILE *OpenWideOutputFile(const wchar_t *path, bool *created);

// Whether the open file can be sized and rewritten in place: a regular file, not a pipe,
// FIFO, socket or character device.
bool IsRegularFile(std::FILE *f);

// Length of the file as the system holds it now, whatever the stream has buffered; -1 on
// error.
int64_t FileLengthOnDisk(std::FILE *f);

// Writes header over the file's first bytes and cuts the file to length bytes, both
// through the system's handle, so that they work on an unbuffered stream whatever state
// its buffer is in, on a full disk, and at process exit where the C library may no
// longer be used. true on success.
bool FinishFile(std::FILE *f, const uint8_t *header, std::size_t header_bytes, int64_t length);

#endif
