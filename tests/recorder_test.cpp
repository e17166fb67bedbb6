// The recorder's lifecycle, driven through the exports against the scripted device.
#include <gtest/gtest.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "KestromAudioG711EVC.h"
#include "support/process_probe.h"
#include "support/temp_dir.h"
#include "support/wave_in_script.h"

using namespace wavein;  // the scripted device speaks the portable declarations

namespace {

using Calls = std::vector<std::string>;

const Calls kStartCalls = {"open", "prepare", "add", "start"};
const Calls kStopCalls = {"stop", "unprepare", "close"};

Calls Concat(Calls a, const Calls &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

long SizeOnDisk(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

class Recorder : public ::testing::Test {
 protected:
  void SetUp() override { script::Reset(); }
  void TearDown() override {
    G711SoundRecorderStop();
    EXPECT_FALSE(script::DeviceOpen());
  }
  TempDir dir;
};

TEST_F(Recorder, KeepsTheWholeSecondsCapturedBeforeStop) {
  ASSERT_EQ(G711SoundRecorderStart(dir.WidePath("rec.wav").c_str()), G711_SUCCESS);
  const wavein::WAVEFORMATEX f = script::LastFormat();
  EXPECT_EQ(f.wFormatTag, 1);
  EXPECT_EQ(f.nChannels, 1);
  EXPECT_EQ(f.nSamplesPerSec, 8000u);
  EXPECT_EQ(f.nAvgBytesPerSec, 16000u);
  EXPECT_EQ(f.nBlockAlign, 2);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_EQ(f.cbSize, 0);
  for (uint8_t second = 1; second <= 3; ++second) {
    ASSERT_TRUE(script::CompleteBuffer(second));
    // Each second reaches the file as soon as it is appended.
    EXPECT_EQ(SizeOnDisk(dir.Path("rec.wav")), 44 + 16000L * second);
  }
  // Stop part-way through the fourth second: the part is handed back and dropped.
  script::SetPartialBytes(5000);
  EXPECT_EQ(G711SoundRecorderStop(), 3);

  const Bytes file = ReadFile(dir.Path("rec.wav"));
  ASSERT_EQ(file.size(), 48044u);
  ExpectWavHeader(file, 48000);
  for (std::size_t i = 44; i < file.size(); ++i) {
    ASSERT_EQ(file[i], 1 + (i - 44) / 16000) << i;
  }
  EXPECT_EQ(script::Calls(), Concat(Concat(kStartCalls, {"add", "add", "add"}), kStopCalls));
}

TEST_F(Recorder, StopBeforeTheFirstSecondLeavesAnEmptyWav) {
  ASSERT_EQ(G711SoundRecorderStart(dir.WidePath("rec.wav").c_str()), G711_SUCCESS);
  EXPECT_EQ(G711SoundRecorderStop(), 0);
  const Bytes file = ReadFile(dir.Path("rec.wav"));
  EXPECT_EQ(file.size(), 44u);
  ExpectWavHeader(file, 0);
}

TEST_F(Recorder, PlaceholderIsThePreviousRecordingsHeader) {
  ASSERT_EQ(G711SoundRecorderStart(dir.WidePath("one.wav").c_str()), G711_SUCCESS);
  ASSERT_TRUE(script::CompleteBuffer(7));
  ASSERT_TRUE(script::CompleteBuffer(7));
  ASSERT_EQ(G711SoundRecorderStop(), 2);
  const Bytes first = ReadFile(dir.Path("one.wav"));

  ASSERT_EQ(G711SoundRecorderStart(dir.WidePath("two.wav").c_str()), G711_SUCCESS);
  const Bytes placeholder = ReadFile(dir.Path("two.wav"));
  EXPECT_EQ(placeholder, Bytes(first.begin(), first.begin() + 44));
  ASSERT_TRUE(script::CompleteBuffer(9));
  EXPECT_EQ(G711SoundRecorderStop(), 1);
  ExpectWavHeader(ReadFile(dir.Path("two.wav")), 16000);
}

TEST_F(Recorder, DeviceFailuresAtStartGiveTheirCodes) {
  struct Case {
    const char *what;
    script::Failures failures;
    int result;
    Calls start_calls;
    Calls stop_calls;
  };
  const Case cases[] = {
      {"open", {MMSYSERR_BADDEVICEID, 0, 0}, G711_DEVICE_FAILED, {"open"}, {}},
      {"queue", {0, MMSYSERR_ERROR, 0}, G711_QUEUE_FAILED, {"open", "prepare", "add"}, kStopCalls},
      {"start", {0, 0, MMSYSERR_ERROR}, G711_START_FAILED, kStartCalls, kStopCalls},
  };
  for (const Case &c : cases) {
    script::Reset(c.failures);
    const std::string name = std::string(c.what) + ".wav";
    EXPECT_EQ(G711SoundRecorderStart(dir.WidePath(name).c_str()), c.result) << c.what;
    EXPECT_EQ(script::Calls(), c.start_calls) << c.what;
    // The file is open with its placeholder until stop.
    EXPECT_EQ(SizeOnDisk(dir.Path(name)), 44) << c.what;
    EXPECT_EQ(G711SoundRecorderStop(), 0) << c.what;
    EXPECT_EQ(script::Calls(), Concat(c.start_calls, c.stop_calls)) << c.what;
    ExpectWavHeader(ReadFile(dir.Path(name)), 0);
  }
}

// A file that existed is replaced only once the device has been opened and queued: a
// start that fails before that leaves it byte for byte, and so does the stop after it.
TEST_F(Recorder, AStartThatFailsAtTheDeviceLeavesAnExistingFileAsItWas) {
  struct Case {
    const char *what;
    script::Failures failures;
    int result;
    long size_after;  // -1: the file's own bytes, untouched
  };
  const Case cases[] = {
      {"open", {MMSYSERR_BADDEVICEID, 0, 0}, G711_DEVICE_FAILED, -1},
      {"queue", {0, MMSYSERR_ERROR, 0}, G711_QUEUE_FAILED, -1},
      {"start", {0, 0, MMSYSERR_ERROR}, G711_START_FAILED, 44},
      {"none", {}, G711_SUCCESS, 44 + 16000},
  };
  const Bytes earlier(100000, 0x61);  // a user's earlier recording, longer than the new one
  for (const Case &c : cases) {
    script::Reset(c.failures);
    const std::string name = std::string(c.what) + ".wav";
    WriteFile(dir.Path(name), earlier);
    EXPECT_EQ(G711SoundRecorderStart(dir.WidePath(name).c_str()), c.result) << c.what;
    if (c.result == G711_SUCCESS) {
      ASSERT_TRUE(script::CompleteBuffer(9));
    }
    G711SoundRecorderStop();
    const Bytes file = ReadFile(dir.Path(name));
    if (c.size_after < 0) {
      EXPECT_EQ(file, earlier) << c.what;
    } else {
      ASSERT_EQ(static_cast<long>(file.size()), c.size_after) << c.what;
      ExpectWavHeader(file, static_cast<uint32_t>(c.size_after - 44));
    }
  }
}

TEST_F(Recorder, AStartAfterAFailedStartFinishesItFirst) {
  script::Reset({0, 0, MMSYSERR_ERROR});
  ASSERT_EQ(G711SoundRecorderStart(dir.WidePath("failed.wav").c_str()), G711_START_FAILED);
  script::Reset();
  ASSERT_EQ(G711SoundRecorderStart(dir.WidePath("good.wav").c_str()), G711_SUCCESS);
  EXPECT_EQ(script::Calls(), Concat(kStopCalls, kStartCalls));
  ExpectWavHeader(ReadFile(dir.Path("failed.wav")), 0);
  ASSERT_TRUE(script::CompleteBuffer(1));
  EXPECT_EQ(G711SoundRecorderStop(), 1);
}

TEST_F(Recorder, AFileThatCannotBeCreatedOpensNoDevice) {
  EXPECT_EQ(G711SoundRecorderStart(dir.WidePath("missing/rec.wav").c_str()), G711_FILE_FAILED);
  EXPECT_EQ(G711SoundRecorderStart(nullptr), G711_FILE_FAILED);
  EXPECT_TRUE(script::Calls().empty());
  EXPECT_EQ(G711SoundRecorderStop(), 0);
  EXPECT_TRUE(script::Calls().empty());
}

TEST_F(Recorder, StopsWithoutARecordingTouchNothing) {
  EXPECT_EQ(G711SoundRecorderStop(), 0);
  ASSERT_EQ(G711SoundRecorderStart(dir.WidePath("rec.wav").c_str()), G711_SUCCESS);
  ASSERT_TRUE(script::CompleteBuffer(3));
  EXPECT_EQ(G711SoundRecorderStop(), 1);
  const Bytes done = ReadFile(dir.Path("rec.wav"));
  const Calls calls = script::Calls();
  EXPECT_EQ(G711SoundRecorderStop(), 0);
  EXPECT_EQ(ReadFile(dir.Path("rec.wav")), done);
  EXPECT_EQ(script::Calls(), calls);
}

TEST_F(Recorder, AStartWhileRecordingIsRefusedAndChangesNothing) {
  ASSERT_EQ(G711SoundRecorderStart(dir.WidePath("rec.wav").c_str()), G711_SUCCESS);
  ASSERT_TRUE(script::CompleteBuffer(4));
  EXPECT_EQ(G711SoundRecorderStart(dir.WidePath("other.wav").c_str()), G711_DEVICE_FAILED);
  EXPECT_FALSE(FileExists(dir.Path("other.wav")));
  ASSERT_TRUE(script::CompleteBuffer(5));
  EXPECT_EQ(G711SoundRecorderStop(), 2);
  const Bytes file = ReadFile(dir.Path("rec.wav"));
  ASSERT_EQ(file.size(), 44u + 32000u);
  EXPECT_EQ(file[44], 4);
  EXPECT_EQ(file[44 + 16000], 5);
}

#if !defined(_WIN32)
// Disk full part-way: only the seconds really in the file are counted and described, and
// the part of a second that did fit is cut off again.
TEST_F(Recorder, AFailedAppendIsNotCounted) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 44 + 16000 + 6356;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  ASSERT_EQ(G711SoundRecorderStart(dir.WidePath("rec.wav").c_str()), G711_SUCCESS);
  ASSERT_TRUE(script::CompleteBuffer(1));
  ASSERT_TRUE(script::CompleteBuffer(2));  // does not fit
  ASSERT_TRUE(script::CompleteBuffer(3));  // would leave a gap: not appended either
  EXPECT_EQ(G711SoundRecorderStop(), 1);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);

  const Bytes file = ReadFile(dir.Path("rec.wav"));
  ASSERT_EQ(file.size(), 44u + 16000u);
  ExpectWavHeader(file, 16000);
  EXPECT_EQ(file[44 + 15999], 1);
}
#endif

#if !defined(_WIN32)
// A child forked mid-recording shares the file's descriptor and a copy of the state: its
// stop or its exit must leave the parent's recording alone.
TEST_F(Recorder, AForkedChildNeverTouchesTheParentsRecording) {
  for (const char *ending : {"exit", "stop", "start"}) {
    script::Reset();
    const std::string name = std::string(ending) + ".wav";
    ASSERT_EQ(G711SoundRecorderStart(dir.WidePath(name).c_str()), G711_SUCCESS);
    ASSERT_TRUE(script::CompleteBuffer(1));
    ASSERT_TRUE(script::CompleteBuffer(2));
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      char c = 0;
      if (::read(go[0], &c, 1) != 1) ::_exit(90);
      if (std::string(ending) == "exit") std::exit(0);  // runs the library's exit finisher
      if (std::string(ending) == "stop") ::_exit(G711SoundRecorderStop());
      ::_exit(G711SoundRecorderStart(dir.WidePath("child.wav").c_str()));
    }
    // The parent goes on recording before and after the child ends.
    ASSERT_TRUE(script::CompleteBuffer(3));
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(go[0]);
    ::close(go[1]);
    ASSERT_TRUE(WIFEXITED(status)) << ending;
    const int expected = std::string(ending) == "start" ? G711_DEVICE_FAILED : 0;
    EXPECT_EQ(WEXITSTATUS(status), expected) << ending;
    ASSERT_TRUE(script::CompleteBuffer(4));
    EXPECT_EQ(G711SoundRecorderStop(), 4) << ending;
    const Bytes file = ReadFile(dir.Path(name));
    ASSERT_EQ(file.size(), 44u + 4 * 16000u) << ending;
    ExpectWavHeader(file, 4 * 16000);
    for (std::size_t i = 44; i < file.size(); i += 4000) {
      ASSERT_EQ(file[i], 1 + (i - 44) / 16000) << ending << " at " << i;
    }
    EXPECT_FALSE(FileExists(dir.Path("child.wav"))) << ending;
  }
}
#endif

#if defined(__linux__)
TEST_F(Recorder, TheRecordingFileIsCloseOnExec) {
  ASSERT_EQ(G711SoundRecorderStart(dir.WidePath("rec.wav").c_str()), G711_SUCCESS);
  const std::vector<int> flags = DescriptorFlags(dir.Path("rec.wav"));
  EXPECT_EQ(G711SoundRecorderStop(), 0);
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_TRUE(flags[0] & O_CLOEXEC);
}
#endif

#if defined(G711_CAN_PAINT_STACKS)
// Start and stop touch at most 8 KB of a host thread's stack and work on a 32 KB one.
TEST_F(Recorder, StartAndStopFitSmallHostStacks) {
  int started = 0;
  const std::size_t start_bytes = StackBytesOfCall(64 * 1024, [&] {
    started = G711SoundRecorderStart(dir.WidePath("rec.wav").c_str());
  });
  ASSERT_EQ(started, G711_SUCCESS);
  ASSERT_TRUE(script::CompleteBuffer(1));
  int stopped = -1;
  const std::size_t stop_bytes = StackBytesOfCall(64 * 1024, [&] { stopped = G711SoundRecorderStop(); });
  EXPECT_EQ(stopped, 1);
  EXPECT_LE(start_bytes, 8u * 1024);
  EXPECT_LE(stop_bytes, 8u * 1024);
  StackBytesOfCall(32 * 1024, [&] { started = G711SoundRecorderStart(dir.WidePath("two.wav").c_str()); });
  EXPECT_EQ(started, G711_SUCCESS);
  StackBytesOfCall(32 * 1024, [&] { stopped = G711SoundRecorderStop(); });
  EXPECT_EQ(stopped, 0);
  std::printf("stack touched: start %zu, stop %zu bytes\n", start_bytes, stop_bytes);
}
#endif

// Many recordings with buffers completing as fast as they are queued: stop must wait
// for a handler in flight, and the header must always match the file. Run under TSan.
// Each recording gets at most 200 seconds (3.2 MB), however long a busy machine holds
// this thread back.
TEST_F(Recorder, StartStopCyclesAgainstAFreeRunningDevice) {
  int total = 0;
  for (int cycle = 0; cycle < 50; ++cycle) {
    script::Reset();
    script::FreeRun(200);
    const std::string name = "cycle" + std::to_string(cycle % 3) + ".wav";
    ASSERT_EQ(G711SoundRecorderStart(dir.WidePath(name).c_str()), G711_SUCCESS);
    for (int spin = 0; spin < cycle * 20; ++spin) std::this_thread::yield();
    const int seconds = G711SoundRecorderStop();
    total += seconds;
    const Bytes file = ReadFile(dir.Path(name));
    ASSERT_EQ(file.size(), 44u + 16000u * static_cast<unsigned>(seconds)) << cycle;
    ExpectWavHeader(file, 16000u * static_cast<unsigned>(seconds));
  }
  EXPECT_GT(total, 0);  // the device did deliver while recordings ran
}

}  // namespace
