#include "sound_recorder.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "KestromAudioG711EVC.h"
#include "fileconv/wav_header.h"
#include "platform/file.h"

using namespace wavein;

namespace {

// The last stopped recording's header: the next one's placeholder. All zero at load.
WavFileHeader RecorderHeader{};

enum class Phase {
  kIdle,         // no file, no device
  kRecording,    // start returned 999
  kStartFailed,  // start returned 1, 2 or 3: the file (and maybe the device) is still open
};

struct RecorderState {
  File output;
  HWAVEIN device = nullptr;  // set while the device is open
  Phase phase = Phase::kIdle;
  WAVEHDR capture{};
  alignas(16) char capture_buffer[kRecorderBlockBytes];
  alignas(16) char copy_buffer[kRecorderBlockBytes];
  // Shared with the handler's thread.
  std::atomic<int> stop_flag{0};
  std::atomic<int> block_count{0};
  std::atomic<int> handlers_inside{0};  // handler calls past the stop-flag check
  std::atomic<bool> append_failed{false};
  int sample_rate = 8000;
};

RecorderState state;

// Start and stop come from host threads; they must not interleave with each other.
std::mutex control_mutex;

// Ends whatever start left behind: device, header, file. Returns the whole seconds kept.
int FinishRecording() {
  state.stop_flag.store(1);
  if (state.device != nullptr) {
    waveInStop(state.device);
    waveInUnprepareHeader(state.device, &state.capture, sizeof state.capture);
    waveInClose(state.device);
    state.device = nullptr;
  }
  // A handler that passed the flag check before it was set finishes its append first.
  while (state.handlers_inside.load() != 0) std::this_thread::yield();

  const int blocks = state.block_count.load();
  WavFillConstants(&RecorderHeader);
  WavSetSizes(&RecorderHeader, static_cast<uint64_t>(blocks) * kRecorderBlockBytes);
  if (std::FILE *f = state.output.get()) {
    if (std::fseek(f, 0, SEEK_SET) == 0) WavWrite(f, RecorderHeader);
  }
  state.output.Close();
  state.phase = Phase::kIdle;
  return blocks;
}

}  // namespace

int G711SoundRecorderOpenDevice() {
  state.stop_flag.store(0);
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = static_cast<uint32_t>(state.sample_rate);
  format.nAvgBytesPerSec = static_cast<uint32_t>(2 * state.sample_rate);
  format.nBlockAlign = 2;
  format.wBitsPerSample = 16;
  format.cbSize = 0;
  HWAVEIN device = nullptr;
  if (waveInOpen(&device, WAVE_MAPPER, &format, G711SoundRecorderCallback, 0,
                 CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
    return G711_DEVICE_FAILED;
  }
  state.device = device;

  state.capture = WAVEHDR{};
  state.capture.lpData = state.capture_buffer;
  state.capture.dwBufferLength = kRecorderBlockBytes;
  waveInPrepareHeader(state.device, &state.capture, sizeof state.capture);
  if (waveInAddBuffer(state.device, &state.capture, sizeof state.capture) != MMSYSERR_NOERROR) {
    return G711_QUEUE_FAILED;
  }
  if (waveInStart(state.device) != MMSYSERR_NOERROR) return G711_START_FAILED;
  return G711_SUCCESS;
}

void G711SoundRecorderCallback(HWAVEIN device, unsigned message, uintptr_t, uintptr_t,
                               uintptr_t) {
  if (message != WIM_DATA) return;
  state.handlers_inside.fetch_add(1);
  if (state.stop_flag.load() == 0) {
    std::memcpy(state.copy_buffer, state.capture_buffer, kRecorderBlockBytes);
    // Queue the one buffer again before the slow part, so capture goes on meanwhile.
    state.capture.dwBytesRecorded = 0;
    waveInAddBuffer(device, &state.capture, sizeof state.capture);
    // Always a whole second, whatever the device reported. After a failed append the
    // file ends at the last whole second; nothing more is appended after a gap.
    if (!state.append_failed.load()) {
      std::FILE *f = state.output.get();
      if (std::fwrite(state.copy_buffer, 2, kRecorderBlockBytes / 2, f) == kRecorderBlockBytes / 2) {
        state.block_count.fetch_add(1);
      } else {
        state.append_failed.store(true);
      }
    }
  }
  state.handlers_inside.fetch_sub(1);
}

extern "C" G711_API int G711SoundRecorderStart(const wchar_t *output_path) {
  std::lock_guard<std::mutex> lock(control_mutex);
  if (state.phase == Phase::kRecording) return G711_DEVICE_FAILED;
  if (state.phase == Phase::kStartFailed) FinishRecording();

  state.block_count.store(0);
  state.append_failed.store(false);
  state.output = File(OpenWideOutputFile(output_path));
  if (!state.output) return G711_FILE_FAILED;
  // Unbuffered: every second goes to the system as it is appended, so a host that dies
  // mid-recording loses at most the second in flight.
  std::setvbuf(state.output.get(), nullptr, _IONBF, 0);
  // Placeholder: whatever the header holds now; stop writes the real one over it.
  if (!WavWrite(state.output.get(), RecorderHeader)) {
    state.output.Close();
    return G711_FILE_FAILED;
  }
  const int result = G711SoundRecorderOpenDevice();
  state.phase = result == G711_SUCCESS ? Phase::kRecording : Phase::kStartFailed;
  return result;
}

extern "C" G711_API int G711SoundRecorderStop(void) {
  std::lock_guard<std::mutex> lock(control_mutex);
  if (state.phase == Phase::kIdle) return 0;
  return FinishRecording();
}
