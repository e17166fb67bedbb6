// What every wave-input layer promises the recorder: waveInClose returns only after a
// handler call in flight has finished, and no handler call follows it. Built once against
// the scripted device and once against the ALSA layer (with a file device for "default").
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/wave_in.h"
#include "support/temp_dir.h"
#if defined(G711_WAVE_IN_SCRIPTED)
#include "support/wave_in_script.h"
#endif

using namespace wavein;

namespace {

std::atomic<int> calls_started{0};
std::atomic<int> calls_finished{0};
std::atomic<bool> closed{false};
std::atomic<bool> late_call{false};

void G711_WAVE_IN_PROC SlowHandler(HWAVEIN, unsigned message, WaveInParam, WaveInParam, WaveInParam) {
  if (message != WIM_DATA) return;
  if (closed.load()) late_call.store(true);
  calls_started.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  calls_finished.fetch_add(1);
}

// Makes "default" a device that delivers at once.
void PrepareDevice(TempDir &dir) {
#if defined(G711_WAVE_IN_SCRIPTED)
  (void)dir;
  script::Reset();
  script::FreeRun(100);
#else
  WriteFile(dir.Path("fixture.raw"), Bytes(16000, 0x11));
  std::ofstream conf(dir.Path("asound.conf"));
  conf << "pcm.!default { type file; slave.pcm \"nullslave\"; file \"/dev/null\"; infile \""
       << dir.Path("fixture.raw") << "\"; format \"raw\" }\npcm.nullslave { type null }\n";
  conf.close();
  ::setenv("ALSA_CONFIG_PATH", dir.Path("asound.conf").c_str(), 1);
#endif
}

TEST(WaveIn, CloseWaitsForAHandlerCallInFlightAndNoneFollows) {
  TempDir dir;
  PrepareDevice(dir);
  HWAVEIN device = nullptr;
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = 8000;
  format.nAvgBytesPerSec = 16000;
  format.nBlockAlign = 2;
  format.wBitsPerSample = 16;
  ASSERT_EQ(wavein::waveInOpen(&device, WAVE_MAPPER, &format, SlowHandler, 0, CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  std::vector<char> buffer(1600);
  WAVEHDR header{};
  header.lpData = buffer.data();
  header.dwBufferLength = static_cast<uint32_t>(buffer.size());
  ASSERT_EQ(wavein::waveInPrepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(wavein::waveInAddBuffer(device, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(wavein::waveInStart(device), MMSYSERR_NOERROR);
  for (int i = 0; i < 1000 && calls_started.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(calls_started.load(), 1);
  // The handler is asleep inside its call now.
  EXPECT_EQ(wavein::waveInClose(device), MMSYSERR_NOERROR);
  closed.store(true);
  EXPECT_EQ(calls_finished.load(), calls_started.load());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(late_call.load());
}

}  // namespace
