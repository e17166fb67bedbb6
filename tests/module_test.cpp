// The library as a host loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "KestromAudioG711EVC.h"

namespace {

TEST(Module, ExportsTheFourFunctionsByPlainName) {
  void *lib = dlopen(G711_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char *name : {"G711Encoder", "G711Decoder", "G711SoundRecorderStart", "G711SoundRecorderStop"}) {
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  }
  // Internals stay hidden, under either linkage.
  for (const char *name : {"G711LinearToALaw", "_Z16G711LinearToALawi", "_Z19G711ALawEncodeBlockPKsPhi",
                           "DecoderHeader", "ToAnsiPath"}) {
    EXPECT_EQ(dlsym(lib, name), nullptr) << name;
  }
  using Convert = int (*)(const wchar_t *, const wchar_t *);
  auto encoder = reinterpret_cast<Convert>(dlsym(lib, "G711Encoder"));
  ASSERT_NE(encoder, nullptr);
  testing::internal::CaptureStdout();
  const int result = encoder(nullptr, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "open file failed\n");
  EXPECT_EQ(result, G711_FILE_FAILED);
  auto stop = reinterpret_cast<int (*)()>(dlsym(lib, "G711SoundRecorderStop"));
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop(), 0);  // nothing was recording
  EXPECT_EQ(dlclose(lib), 0);
}

}  // namespace
