// The two file conversions through their exported functions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>

#include "KestromAudioG711EVC.h"
#include "codec/g711.h"
#include "fileconv/file_convert.h"
#include "platform/file.h"
#include "support/process_probe.h"
#include "support/temp_dir.h"

namespace {

using Export = int (*)(const wchar_t *, const wchar_t *);

struct Outcome {
  int result;
  std::string console;
  int error;  // errno right after the call
};

Outcome Call(Export f, const wchar_t *in, const wchar_t *out) {
  testing::internal::CaptureStdout();
  errno = 0;
  const int result = f(in, out);
  const int error = errno;
  return {result, testing::internal::GetCapturedStdout(), error};
}

Outcome Call(Export f, const std::wstring &in, const std::wstring &out) {
  return Call(f, in.c_str(), out.c_str());
}

std::string Repeat(const std::string &line, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += line;
  return s;
}

namespace fs = std::filesystem;

// Open file descriptors of this process (0 where the system cannot tell).
std::size_t OpenDescriptors() {
  std::size_t n = 0;
#if defined(__linux__)
  for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd")) ++n;
#endif
  return n;
}

const std::string kEncodeLine = "G711a encode start......\n";
const std::string kDecodeLine = "G711a decode start......\n";
const std::string kOpenFailed = "open file failed\n";

TEST(Encoder, ConvertsChunksAndDropsAnOddTrailingByte) {
  struct Case {
    const char *what;
    Bytes input;
    Bytes output;
    int lines;
  };
  Bytes big(2001, 0x00);  // 1000 zero samples and one stray byte
  const Case cases[] = {
      {"empty", {}, {}, 0},
      {"2001 bytes", big, Bytes(1000, 0xD5), 3},
      {"zero", {0x00, 0x00, 0x00, 0x00}, {0xD5, 0xD5}, 1},
      {"extremes", {0xFF, 0x7F, 0x00, 0x80}, {0xAA, 0x2A}, 1},
      {"one byte", {0x12}, {}, 1},
  };
  for (const Case &c : cases) {
    TempDir dir;
    WriteFile(dir.Path("in.raw"), c.input);
    const Outcome run = Call(G711Encoder, dir.WidePath("in.raw"), dir.WidePath("out.alaw"));
    EXPECT_EQ(run.result, G711_SUCCESS) << c.what;
    EXPECT_EQ(run.console, Repeat(kEncodeLine, c.lines)) << c.what;
    EXPECT_EQ(ReadFile(dir.Path("out.alaw")), c.output) << c.what;
  }
}

TEST(Decoder, WritesTheHeaderAndOneSamplePerCode) {
  struct Case {
    const char *what;
    std::size_t codes;
    int lines;
  };
  // 2500 codes: reads of 1000, 1000 and 500, output 5044 bytes.
  const Case cases[] = {{"empty", 0, 0}, {"road of one request", 2500, 3}, {"one second", 8000, 8}};
  for (const Case &c : cases) {
    TempDir dir;
    Bytes input(c.codes);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 31);
    WriteFile(dir.Path("in.alaw"), input);
    const Outcome run = Call(G711Decoder, dir.WidePath("in.alaw"), dir.WidePath("out.wav"));
    EXPECT_EQ(run.result, G711_SUCCESS) << c.what;
    EXPECT_EQ(run.console, Repeat(kDecodeLine, c.lines)) << c.what;
    const Bytes out = ReadFile(dir.Path("out.wav"));
    ASSERT_EQ(out.size(), 44 + 2 * c.codes) << c.what;
    {
      SCOPED_TRACE(c.what);
      ExpectWavHeader(out, static_cast<uint32_t>(2 * c.codes));
    }
    for (std::size_t i = 0; i < c.codes; ++i) {
      const int16_t s = static_cast<int16_t>(out[44 + 2 * i] | out[45 + 2 * i] << 8);
      ASSERT_EQ(s, G711ALawToLinear(input[i])) << c.what << " " << i;
    }
  }
}

TEST(Decoder, KnownCodesGiveKnownSampleBytes) {
  TempDir dir;
  WriteFile(dir.Path("in.alaw"), {0xD5, 0x55, 0xAA, 0x2A});
  ASSERT_EQ(Call(G711Decoder, dir.WidePath("in.alaw"), dir.WidePath("out.wav")).result, G711_SUCCESS);
  const Bytes out = ReadFile(dir.Path("out.wav"));
  EXPECT_EQ(Bytes(out.begin() + 44, out.end()),
            (Bytes{0x08, 0x00, 0xF8, 0xFF, 0x00, 0x7E, 0x00, 0x82}));
}

TEST(RoundTrip, EverySampleComesBackAsTheDecodedValueOfItsCode) {
  TempDir dir;
  std::vector<int16_t> all;
  for (int x = -32768; x <= 32767; ++x) all.push_back(static_cast<int16_t>(x));
  WriteFile(dir.Path("all.raw"), SampleBytes(all));
  ASSERT_EQ(Call(G711Encoder, dir.WidePath("all.raw"), dir.WidePath("all.alaw")).result, G711_SUCCESS);
  ASSERT_EQ(Call(G711Decoder, dir.WidePath("all.alaw"), dir.WidePath("all.wav")).result, G711_SUCCESS);
  const Bytes wav = ReadFile(dir.Path("all.wav"));
  ASSERT_EQ(wav.size(), 44 + 2 * all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const int16_t s = static_cast<int16_t>(wav[44 + 2 * i] | wav[45 + 2 * i] << 8);
    ASSERT_EQ(s, G711ALawToLinear(G711LinearToALaw(all[i]))) << all[i];
  }
}

// Both exports share the rules for their two files.
struct Conversion {
  const char *name;
  Export f;
};

void PrintTo(const Conversion &c, std::ostream *os) { *os << c.name; }

class BadInput : public ::testing::TestWithParam<Conversion> {};

TEST_P(BadInput, FailsWithZeroAndNeverDamagesTheInput) {
  const Export f = GetParam().f;
  const Bytes original(3000, 0x5A);
  struct Case {
    const char *what;
    // Builds the two paths inside dir (the input file "in" exists already).
    std::function<std::pair<std::wstring, std::wstring>(TempDir &)> paths;
    bool open_line;  // "open file failed\n" expected
    int error;       // errno after the call, as the step that failed set it
  };
  const Case cases[] = {
      {"missing input",
       [](TempDir &d) { return std::make_pair(d.WidePath("nope"), d.WidePath("out")); }, true,
       ENOENT},
      {"empty input path", [](TempDir &d) { return std::make_pair(std::wstring(), d.WidePath("out")); },
       true, ENOENT},
      {"output in a missing folder",
       [](TempDir &d) { return std::make_pair(d.WidePath("in"), d.WidePath("no/out")); }, true,
       ENOENT},
      {"output is the input",
       [](TempDir &d) { return std::make_pair(d.WidePath("in"), d.WidePath("in")); }, true, EINVAL},
      {"output is the input by another name",
       [](TempDir &d) { return std::make_pair(d.WidePath("in"), d.WidePath("./sub/../in")); }, true,
       EINVAL},
      {"output is a hard link to the input",
       [](TempDir &d) {
         fs::create_hard_link(d.Path("in"), d.Path("twin"));
         return std::make_pair(d.WidePath("in"), d.WidePath("twin"));
       },
       true, EINVAL},
#if !defined(_WIN32)
      {"output is a symbolic link to the input",
       [](TempDir &d) {
         fs::create_symlink(d.Path("in"), d.Path("alias"));
         return std::make_pair(d.WidePath("alias"), d.WidePath("in"));
       },
       true, EINVAL},
      {"disk full", [](TempDir &d) { return std::make_pair(d.WidePath("in"), std::wstring(L"/dev/full")); },
       false, ENOSPC},
#endif
      {"input is a folder",
       [](TempDir &d) { return std::make_pair(d.WidePath("sub"), d.WidePath("out")); }, true,
#if defined(_WIN32)
       EACCES},
#else
       EISDIR},
#endif
      {"path too long",
       [](TempDir &d) { return std::make_pair(d.WidePath("in"), d.WidePath(std::string(5000, 'x'))); },
       true, ENAMETOOLONG},
      {"path with a lone surrogate",
       [](TempDir &d) { return std::make_pair(d.WidePath("in"), d.WidePath("out") + L"\xD800"); }, true,
       EILSEQ},
  };
  for (const Case &c : cases) {
    TempDir dir;
    fs::create_directory(dir.Path("sub"));
    WriteFile(dir.Path("in"), original);
    const auto [in, out] = c.paths(dir);
    const Outcome run = Call(f, in.empty() ? L"" : in.c_str(), out.c_str());
    EXPECT_EQ(run.result, G711_FILE_FAILED) << c.what;
    EXPECT_EQ(run.error, c.error) << c.what << ": " << std::strerror(run.error);
    if (c.open_line) {
      EXPECT_EQ(run.console, kOpenFailed) << c.what;
    }
    EXPECT_EQ(ReadFile(dir.Path("in")), original) << c.what;
  }
}

TEST_P(BadInput, AbsentPathsFailAndLeaveNothingOpen) {
  const Export f = GetParam().f;
  TempDir dir;
  WriteFile(dir.Path("in"), Bytes(10, 1));
  const std::wstring in = dir.WidePath("in");
  const std::wstring out = dir.WidePath("out");
  const std::size_t open_before = OpenDescriptors();
  const Outcome no_output = Call(f, in.c_str(), nullptr);
  EXPECT_EQ(no_output.result, G711_FILE_FAILED);
  EXPECT_EQ(no_output.console, kOpenFailed);
  const Outcome no_input = Call(f, nullptr, out.c_str());
  EXPECT_EQ(no_input.result, G711_FILE_FAILED);
  EXPECT_EQ(no_input.console, kOpenFailed);
  // Both opens are attempted: the output exists, empty, and is closed.
  EXPECT_TRUE(FileExists(dir.Path("out")));
  EXPECT_TRUE(ReadFile(dir.Path("out")).empty());
  EXPECT_EQ(Call(f, nullptr, nullptr).result, G711_FILE_FAILED);
  EXPECT_EQ(OpenDescriptors(), open_before);
}

// An input that cannot be opened leaves an output that existed as it was, and still
// creates one that did not, empty.
TEST_P(BadInput, AFailedCallNeverDestroysAnExistingOutput) {
  const Export f = GetParam().f;
  const Bytes precious(5000, 0x42);
#if defined(_WIN32)
  const int folder_error = EACCES;
#else
  const int folder_error = EISDIR;
#endif
  struct Case {
    const char *what;
    const char *input;  // inside the folder; "" for an empty path
    int error;
  };
  const Case cases[] = {
      {"missing input", "missing", ENOENT},
      {"input is a folder", "sub", folder_error},
      {"empty input path", "", ENOENT},
  };
  for (const Case &c : cases) {
    TempDir dir;
    fs::create_directory(dir.Path("sub"));
    WriteFile(dir.Path("precious"), precious);
    const std::wstring in = *c.input ? dir.WidePath(c.input) : std::wstring();
    const Outcome existing = Call(f, in, dir.WidePath("precious"));
    EXPECT_EQ(existing.result, G711_FILE_FAILED) << c.what;
    EXPECT_EQ(existing.error, c.error) << c.what << ": " << std::strerror(existing.error);
    EXPECT_EQ(existing.console, kOpenFailed) << c.what;
    EXPECT_EQ(ReadFile(dir.Path("precious")), precious) << c.what;

    const Outcome fresh = Call(f, in, dir.WidePath("new"));
    EXPECT_EQ(fresh.result, G711_FILE_FAILED) << c.what;
    EXPECT_EQ(fresh.error, c.error) << c.what;
    EXPECT_TRUE(FileExists(dir.Path("new"))) << c.what;
    EXPECT_TRUE(ReadFile(dir.Path("new")).empty()) << c.what;
  }
}

// Names are UTF-8 on Linux (whatever the locale) and the ANSI code page on Windows.
TEST_P(BadInput, NonAsciiPathsOpen) {
  const Export f = GetParam().f;
  TempDir dir;
  WriteFile(dir.Path("in"), Bytes(100, 0xD5));
#if defined(_WIN32)
  const std::wstring name = L"\u00e9t\u00e9 \u00e0 Z\u00fcrich";  // Latin-1 letters
  const fs::path expected = fs::path(dir.Path("")) / fs::path(name);
  // Whether the code page holds them depends on the system's locale; where it does not,
  // the open must fail cleanly instead of opening a name with '?' in it.
  BOOL lossy = FALSE;
  char narrow[64];
  const bool representable =
      WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, narrow, sizeof narrow, nullptr, &lossy) > 0 && !lossy;
#else
  // 40 Japanese characters: 120 bytes of UTF-8, more than 2 x (40 + 1).
  std::wstring name;
  for (int i = 0; i < 20; ++i) name += L"\u97f3\u58f0";
  std::string utf8;
  for (int i = 0; i < 20; ++i) utf8 += "\xE9\x9F\xB3\xE5\xA3\xB0";
  const fs::path expected = dir.Path("") + utf8;
  const bool representable = true;
#endif
  const Outcome run = Call(f, dir.WidePath("in"), dir.WidePath("") + name);
  if (representable) {
    EXPECT_EQ(run.result, G711_SUCCESS);
    EXPECT_TRUE(fs::exists(expected));
  } else {
    EXPECT_EQ(run.result, G711_FILE_FAILED);
    EXPECT_EQ(run.console, kOpenFailed);
  }
}

INSTANTIATE_TEST_SUITE_P(BothExports, BadInput,
                         ::testing::Values(Conversion{"Encoder", G711Encoder},
                                           Conversion{"Decoder", G711Decoder}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// Encoder and decoder calls from several host threads at once each get their own,
// correct file: the calls share no state.
TEST(Conversions, ConcurrentCallsGiveCorrectFiles) {
  TempDir dir;
  constexpr int kThreads = 4;
  constexpr int kCalls = 8;
  auto input_size = [](int t) { return 1500 + 700 * t; };
  for (int t = 0; t < kThreads; ++t) {
    WriteFile(dir.Path("in" + std::to_string(t)), Bytes(input_size(t), static_cast<uint8_t>(t)));
  }
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::wstring in = dir.WidePath("in" + std::to_string(t));
      for (int i = 0; i < kCalls; ++i) {
        const std::string n = std::to_string(t) + "_" + std::to_string(i);
        if (G711Decoder(in.c_str(), dir.WidePath("wav" + n).c_str()) != G711_SUCCESS) ++failures[t];
        if (G711Encoder(in.c_str(), dir.WidePath("alaw" + n).c_str()) != G711_SUCCESS) ++failures[t];
      }
    });
  }
  for (auto &th : threads) th.join();
  testing::internal::GetCapturedStdout();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0);
    const uint32_t data = 2 * input_size(t);
    // Every byte of input t is t, so every sample is t * 0x101 and every code the same.
    const Bytes codes(input_size(t) / 2, G711LinearToALaw(t * 0x101));
    for (int i = 0; i < kCalls; ++i) {
      const std::string n = std::to_string(t) + "_" + std::to_string(i);
      const Bytes wav = ReadFile(dir.Path("wav" + n));
      ASSERT_EQ(wav.size(), 44 + data);
      ExpectWavHeader(wav, data);
      EXPECT_EQ(ReadFile(dir.Path("alaw" + n)), codes) << n;
    }
  }
}

#if defined(__linux__)
// An input stream that delivers `good` bytes of code 0xD5 and then fails with EIO.
struct FailingInput {
  std::size_t good;
  std::size_t given = 0;
};

ssize_t ReadThenFail(void *cookie, char *buffer, std::size_t size) {
  auto *in = static_cast<FailingInput *>(cookie);
  if (in->given >= in->good) {
    errno = EIO;
    return -1;
  }
  const std::size_t n = std::min(size, in->good - in->given);
  std::memset(buffer, 0xD5, n);
  in->given += n;
  return static_cast<ssize_t>(n);
}

// Whatever fails part-way, the decoder's output ends self-consistent: a header for the
// whole samples in the file, a half sample cut off, and the failure reported.
TEST(Decoder, AFailurePartWayLeavesAFileWhoseHeaderMatchesIt) {
  struct Case {
    const char *what;
    std::size_t readable;    // input bytes before a read error (all: no read error)
    rlim_t file_size_limit;  // where writes start to fail (RLIM_INFINITY: never)
    uint32_t data_bytes;     // what the file keeps after its header
    int error;
  };
  const Case cases[] = {
      {"read error after 2500 codes", 2500, RLIM_INFINITY, 5000, EIO},
      {"read error before any code", 0, RLIM_INFINITY, 0, EIO},
      {"disk full inside a sample", 40000, 44 + 2000 + 1, 2000, EFBIG},
      {"disk full inside the header", 40000, 20, 0, EFBIG},
  };
  std::signal(SIGXFSZ, SIG_IGN);
  for (const Case &c : cases) {
    TempDir dir;
    FailingInput state{c.readable};
    std::FILE *in = fopencookie(&state, "r", cookie_io_functions_t{ReadThenFail, nullptr, nullptr, nullptr});
    std::FILE *out = std::fopen(dir.Path("out.wav").c_str(), "wb");
    ASSERT_TRUE(in != nullptr && out != nullptr);
    std::setvbuf(in, nullptr, _IONBF, 0);
    std::setvbuf(out, nullptr, _IONBF, 0);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limit = old;
    limit.rlim_cur = c.file_size_limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    errno = 0;
    const int result = Quietly([&] { return G711DecodeStreams(in, out); });
    const int error = errno;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    std::fclose(in);
    std::fclose(out);
    EXPECT_EQ(result, G711_FILE_FAILED) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    const Bytes file = ReadFile(dir.Path("out.wav"));
    if (c.file_size_limit < 44) {
      // Not even the header fits: the file holds no more than what did.
      EXPECT_LE(file.size(), 44u) << c.what;
      continue;
    }
    ASSERT_EQ(file.size(), 44u + c.data_bytes) << c.what;
    {
      SCOPED_TRACE(c.what);
      ExpectWavHeader(file, static_cast<uint32_t>(c.data_bytes));
    }
    for (std::size_t i = 44; i + 1 < file.size(); i += 2) ASSERT_EQ(file[i], 8) << c.what;
  }
}
#endif

#if !defined(_WIN32)
// An output that cannot be sized gets the samples as a stream: the largest sizes the
// header holds, no seek, and success when every write succeeded.
TEST(Decoder, OutputsThatCannotBeSizedGetAStreamingHeader) {
  TempDir dir;
  WriteFile(dir.Path("in.alaw"), Bytes(2500, 0xD5));
  EXPECT_EQ(Call(G711Decoder, dir.WidePath("in.alaw"), std::wstring(L"/dev/null")).result, G711_SUCCESS);

  ASSERT_EQ(::mkfifo(dir.Path("pipe").c_str(), 0600), 0);
  Bytes received;
  std::thread reader([&] { received = ReadFile(dir.Path("pipe")); });
  const Outcome run = Call(G711Decoder, dir.WidePath("in.alaw"), dir.WidePath("pipe"));
  reader.join();
  EXPECT_EQ(run.result, G711_SUCCESS);
  ASSERT_EQ(received.size(), 44u + 5000u);
  EXPECT_EQ(std::string(received.begin(), received.begin() + 4), "RIFF");
  EXPECT_EQ(Le32(received, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Le32(received, 40), 0xFFFFFFFFu);
  EXPECT_EQ(received[44], 8);
}

// Files of 2 GiB and more, on 32-bit targets too: a sparse 5 GiB file costs no disk.
TEST(Files, LengthsBeyond4GiB) {
  TempDir dir;
  constexpr int64_t kFiveGiB = int64_t{5} << 30;
  WriteFile(dir.Path("big"), {});
  std::error_code ec;
  fs::resize_file(dir.Path("big"), static_cast<std::uintmax_t>(kFiveGiB), ec);
  if (ec) GTEST_SKIP() << "no sparse 5 GiB file here: " << ec.message();
  std::FILE *f = OpenInputFile(dir.Path("big").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FileLengthOnDisk(f), kFiveGiB);
  std::fclose(f);
}
#endif

#if defined(__linux__)
// Every file the conversions open is close-on-exec: a child that the host starts during a
// call must not inherit it. The input is a FIFO, so the call waits while we look.
TEST(Files, ConversionFilesAreCloseOnExec) {
  for (const Export f : {G711Encoder, G711Decoder}) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.Path("in").c_str(), 0600), 0);
    int result = -1;
    testing::internal::CaptureStdout();
    std::thread call([&] { result = f(dir.WidePath("in").c_str(), dir.WidePath("out").c_str()); });
    const int writer = ::open(dir.Path("in").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, std::string(1000, '\0').data(), 1000), 1000);
    std::vector<int> in_flags;
    std::vector<int> out_flags;
    for (int tries = 0; tries < 500 && (in_flags.size() < 2 || out_flags.empty()); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      in_flags = DescriptorFlags(dir.Path("in"));
      out_flags = DescriptorFlags(dir.Path("out"));
    }
    ::close(writer);
    call.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, G711_SUCCESS);
    EXPECT_EQ(in_flags.size(), 2u);  // ours and the library's
    EXPECT_EQ(out_flags.size(), 1u);
    for (const int flags : in_flags) EXPECT_TRUE(flags & O_CLOEXEC);
    for (const int flags : out_flags) EXPECT_TRUE(flags & O_CLOEXEC);
  }
}
#endif

#if defined(G711_CAN_PAINT_STACKS)
// A host thread may have a small stack: each conversion touches at most 8 KB of it and
// succeeds on a 32 KB thread. (Not under the sanitizers, whose frames are larger.)
TEST(Exports, ConversionsFitSmallHostStacks) {
  TempDir dir;
  WriteFile(dir.Path("in"), Bytes(100000, 0x5A));
  for (const Export f : {G711Encoder, G711Decoder}) {
    int result = 0;
    testing::internal::CaptureStdout();
    const std::size_t touched = StackBytesOfCall(64 * 1024, [&] {
      result = f(dir.WidePath("in").c_str(), dir.WidePath("out").c_str());
    });
    int small_result = 0;
    StackBytesOfCall(32 * 1024, [&] {
      small_result = f(dir.WidePath("in").c_str(), dir.WidePath("out2").c_str());
    });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, G711_SUCCESS);
    EXPECT_EQ(small_result, G711_SUCCESS);
    EXPECT_LE(touched, 8u * 1024);
    std::printf("stack touched by the call: %zu bytes\n", touched);
  }
}
#endif

}  // namespace
