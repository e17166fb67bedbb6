// Small file helpers for the tests: a private temporary folder and whole-file I/O.
#ifndef G711_TESTS_TEMP_DIR_H
#define G711_TESTS_TEMP_DIR_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A fresh folder, removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  // The same path as the library's wide-character argument.
  std::wstring WidePath(const std::string &name) const;

 private:
  std::string dir_;
};

std::wstring Widen(const std::string &ascii);
Bytes ReadFile(const std::string &path);
void WriteFile(const std::string &path, const Bytes &data);
bool FileExists(const std::string &path);
// little-endian 16-bit samples as file bytes
Bytes SampleBytes(const std::vector<int16_t> &samples);
uint32_t Le32(const Bytes &b, std::size_t offset);
// The file starts with the library's 44-byte WAV header for data_bytes of samples.
void ExpectWavHeader(const Bytes &file, uint32_t data_bytes);

// Runs f with the library's progress lines swallowed. Keep assertions outside: gtest
// reports failures on standard output too.
template <typename F>
auto Quietly(F &&f) {
  testing::internal::CaptureStdout();
  auto result = f();
  testing::internal::GetCapturedStdout();
  return result;
}

#endif
