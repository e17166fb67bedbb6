// The library as a host loads it: at run time, by name (and on Windows by ordinal).
#include <gtest/gtest.h>

#include <vector>

#include "KestromAudioG711EVC.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

const char *const kExports[] = {"G711Decoder", "G711Encoder", "G711SoundRecorderStop",
                                "G711SoundRecorderStart"};  // ordinals 1 to 4
const char *const kHidden[] = {"G711LinearToALaw", "_Z16G711LinearToALawi", "_Z19G711ALawEncodeBlockPKsPhi",
                               "DecoderHeader", "ToAnsiPath", "G711SoundRecorderCallback"};

#if defined(_WIN32)
struct Library {
  HMODULE handle = LoadLibraryW(L"KestromAudioG711EVC.dll");
  ~Library() {
    if (handle != nullptr) FreeLibrary(handle);
  }
  void *Find(const char *name) const { return reinterpret_cast<void *>(GetProcAddress(handle, name)); }
};
#else
struct Library {
  void *handle = dlopen(G711_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ~Library() {
    if (handle != nullptr) dlclose(handle);
  }
  void *Find(const char *name) const { return dlsym(handle, name); }
};
#endif

TEST(Module, ExportsTheFourFunctionsByPlainNameAndNothingElse) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr);
  for (const char *name : kExports) EXPECT_NE(lib.Find(name), nullptr) << name;
  for (const char *name : kHidden) EXPECT_EQ(lib.Find(name), nullptr) << name;

  using Convert = int (*)(const wchar_t *, const wchar_t *);
  auto encoder = reinterpret_cast<Convert>(lib.Find("G711Encoder"));
  ASSERT_NE(encoder, nullptr);
  testing::internal::CaptureStdout();
  const int result = encoder(nullptr, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "open file failed\n");
  EXPECT_EQ(result, G711_FILE_FAILED);
  auto stop = reinterpret_cast<int (*)()>(lib.Find("G711SoundRecorderStop"));
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop(), 0);  // nothing was recording
}

#if defined(_WIN32)
TEST(Module, OrdinalsAreFixed) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr);
  for (int ordinal = 1; ordinal <= 4; ++ordinal) {
    const auto by_ordinal = GetProcAddress(lib.handle, MAKEINTRESOURCEA(ordinal));
    EXPECT_NE(by_ordinal, nullptr) << ordinal;
    EXPECT_EQ(reinterpret_cast<void *>(by_ordinal), lib.Find(kExports[ordinal - 1])) << ordinal;
  }
}

TEST(Module, FileAndProductVersionAre1001) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr);
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(lib.handle, path, MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, data.data()));
  VS_FIXEDFILEINFO *info = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&info), &length));
  EXPECT_EQ(info->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(info->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(info->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(info->dwProductVersionLS, 0x00000001u);
}
#endif

}  // namespace
