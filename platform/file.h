// File plumbing shared by the conversions and the recorder: an owning handle, an output
// open that never truncates the input, and 64-bit positions.
#ifndef G711_PLATFORM_FILE_H
#define G711_PLATFORM_FILE_H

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

// Opens path for binary writing, created or truncated as mode "wb" does, unless it is the
// same file as keep_path (by identity, not by name: links and other spellings count).
// In that case nothing is truncated and nullptr is returned. keep_path may be nullptr.
std::FILE *OpenOutputFile(const char *path, const char *keep_path);

// Opens a wide-character path for binary writing ("wb").
std::FILE *OpenWideOutputFile(const wchar_t *path);

// Length of the file in bytes via a seek to its end, with 64-bit positions; -1 on error.
// Leaves the position at the end.
int64_t FileLength(std::FILE *f);

#endif
