#include "sound_recorder.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <type_traits>

#include "fileconv/wav_header.h"
#include "platform/exit.h"
#include "platform/file.h"

using namespace wavein;

namespace {

enum class Phase {
  kIdle,         // no file, no device
  kRecording,    // start returned 999
  kStartFailed,  // start returned 1, 2 or 3: the file (and maybe the device) is still open
};

// Plain module storage: nothing here has a destructor, so the end of the process or an
// unload can never close the file under a running handler, whatever order the C++
// runtime destroys things in. A recording left running is finished by FinishAtExit.
struct RecorderState {
  std::FILE *output = nullptr;
  // The file holds our placeholder: stop writes the header over it. False while a file
  // that existed before start is still untouched.
  bool placeholder_written = false;
  HWAVEIN device = nullptr;  // set while the device is open
  Phase phase = Phase::kIdle;
  WAVEHDR capture{};
  alignas(16) char capture_buffer[kRecorderBlockBytes];
  alignas(16) char copy_buffer[kRecorderBlockBytes];
  // Shared with the handler's thread.
  std::atomic<int> stop_flag{0};
  std::atomic<int> block_count{0};
  std::atomic<bool> append_failed{false};
  int sample_rate = G711_SAMPLE_RATE;
};

RecorderState state;

// The last stopped recording's header: the next one's placeholder. All zero at load.
WavFileHeader RecorderHeader{};

// Start and stop come from host threads; they must not interleave with each other.
// (ControlLock: a lock that the finisher can still take at exit and unload.)
class ControlScope {
 public:
  ControlScope() { ControlLock(); }
  ~ControlScope() { ControlUnlock(); }
  ControlScope(const ControlScope &) = delete;
  ControlScope &operator=(const ControlScope &) = delete;
};

std::atomic<bool> finisher_registered{false};
std::atomic<bool> process_exiting{false};

// The process that started the recording, 0 when idle. A child forked meanwhile inherits
// a copy of the state, the file's descriptor and the lock (perhaps held by a thread it
// does not have): it must not finish, cut or stop what belongs to its parent, so this is
// checked before anything else, the lock included.
std::atomic<long> owner_process{0};

bool OwnedByAnotherProcess() {
  const long owner = owner_process.load();
  return owner != 0 && owner != CurrentProcessId();
}

static_assert(std::is_trivially_destructible_v<RecorderState>, "no destructor may run at exit");

int64_t RecordedLength(int blocks) {
  return kWavHeaderBytes + static_cast<int64_t>(blocks) * kRecorderBlockBytes;
}

// The header for blocks whole seconds over the placeholder, and the file cut to them, so
// that a partial append (a full disk) leaves no stray bytes behind.
void WriteFinalHeader(int blocks) {
  WavFillConstants(&RecorderHeader);
  WavSetSizes(&RecorderHeader, static_cast<uint64_t>(blocks) * kRecorderBlockBytes);
  const std::array<uint8_t, kWavHeaderBytes> bytes = WavSerialize(RecorderHeader);
  FinishFile(state.output, bytes.data(), bytes.size(), RecordedLength(blocks));
}

// Ends whatever start left behind: device, header, file. Returns the whole seconds kept.
int FinishRecording() {
  state.stop_flag.store(1);
  if (state.device != nullptr) {
    wavein::waveInStop(state.device);
    wavein::waveInUnprepareHeader(state.device, &state.capture, sizeof state.capture);
    // Returns only once a handler call in flight has finished; none follows.
    wavein::waveInClose(state.device);
    state.device = nullptr;
  }
  const int blocks = state.block_count.load();
  if (state.output != nullptr) {
    if (state.placeholder_written) WriteFinalHeader(blocks);
    std::fclose(state.output);
    state.output = nullptr;
  }
  state.placeholder_written = false;
  state.phase = Phase::kIdle;
  owner_process.store(0);
  return blocks;
}

// Registered at the first start: a host that exits, or unloads the library, with a
// recording running gets its file finished as stop would finish it. Bounded: a start or
// stop that holds the lock is itself bounded, and the device calls are too.
void FinishAtExit() {
  if (process_exiting.load() || OwnedByAnotherProcess()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ControlTryLock()) {
    if (std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (state.phase != Phase::kIdle) FinishRecording();
  ControlUnlock();
}

// The placeholder: whatever RecorderHeader holds now; stop writes the real one over it.
// An older file at the path is replaced only here, once the device is known to work.
bool WritePlaceholder() {
  bool done;
  if (IsRegularFile(state.output)) {
    // Over the old bytes, then cut: never needs room the file does not already have.
    const std::array<uint8_t, kWavHeaderBytes> bytes = WavSerialize(RecorderHeader);
    done = FinishFile(state.output, bytes.data(), bytes.size(), kWavHeaderBytes) &&
           std::fseek(state.output, kWavHeaderBytes, SEEK_SET) == 0;
  } else {
    done = WavWrite(state.output, RecorderHeader);
  }
  state.placeholder_written = done;
  return done;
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
  if (wavein::waveInOpen(&device, WAVE_MAPPER, &format, G711SoundRecorderCallback, 0,
                         CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
    return G711_DEVICE_FAILED;
  }
  state.device = device;

  state.capture = WAVEHDR{};
  state.capture.lpData = state.capture_buffer;
  state.capture.dwBufferLength = kRecorderBlockBytes;
  wavein::waveInPrepareHeader(state.device, &state.capture, sizeof state.capture);
  if (wavein::waveInAddBuffer(state.device, &state.capture, sizeof state.capture) !=
      MMSYSERR_NOERROR) {
    return G711_QUEUE_FAILED;
  }
  if (!state.placeholder_written && !WritePlaceholder()) return G711_FILE_FAILED;
  if (wavein::waveInStart(state.device) != MMSYSERR_NOERROR) return G711_START_FAILED;
  return G711_SUCCESS;
}

void G711_WAVE_IN_PROC G711SoundRecorderCallback(HWAVEIN device, unsigned message, WaveInParam,
                                                 WaveInParam, WaveInParam) {
  if (message != WIM_DATA || state.stop_flag.load() != 0) return;
  std::memcpy(state.copy_buffer, state.capture_buffer, kRecorderBlockBytes);
  // Queue the one buffer again before the slow part, so capture goes on meanwhile.
  state.capture.dwBytesRecorded = 0;
  wavein::waveInAddBuffer(device, &state.capture, sizeof state.capture);
  // Always a whole second, whatever the device reported. After a failed append the
  // file ends at the last whole second (stop cuts what a partial append left); nothing
  // more is appended after a gap.
  if (state.append_failed.load()) return;
  if (std::fwrite(state.copy_buffer, 2, kRecorderBlockBytes / 2, state.output) ==
      kRecorderBlockBytes / 2) {
    state.block_count.fetch_add(1);
  } else {
    state.append_failed.store(true);
  }
}

void G711SoundRecorderFinishAtProcessExit() {
  process_exiting.store(true);
  if (state.phase == Phase::kIdle || state.output == nullptr || !state.placeholder_written) return;
  state.stop_flag.store(1);
  // The file stays open: the process is ending, and its stream has nothing buffered.
  WriteFinalHeader(state.block_count.load());
}

extern "C" G711_API int G711SoundRecorderStart(const wchar_t *output_path) {
  if (OwnedByAnotherProcess()) return G711_DEVICE_FAILED;  // the parent's recording runs
  ControlScope lock;
  if (state.phase == Phase::kRecording) return G711_DEVICE_FAILED;
  if (state.phase == Phase::kStartFailed) FinishRecording();
  if (!finisher_registered.exchange(true)) RunAtExitOrUnload(FinishAtExit);

  state.block_count.store(0);
  state.append_failed.store(false);
  bool created = false;
  state.output = OpenWideOutputFile(output_path, &created);
  if (state.output == nullptr) return G711_FILE_FAILED;
  owner_process.store(CurrentProcessId());
  // Unbuffered: every second goes to the system as it is appended, so a host that dies
  // mid-recording loses at most the second in flight.
  std::setvbuf(state.output, nullptr, _IONBF, 0);
  // A new file gets its placeholder at once; an older one keeps its bytes until the
  // device has been opened and queued.
  state.placeholder_written = false;
  if (created && !WritePlaceholder()) {
    FinishRecording();
    return G711_FILE_FAILED;
  }
  const int result = G711SoundRecorderOpenDevice();
  if (result == G711_FILE_FAILED) {
    FinishRecording();
    return result;
  }
  state.phase = result == G711_SUCCESS ? Phase::kRecording : Phase::kStartFailed;
  return result;
}

extern "C" G711_API int G711SoundRecorderStop(void) {
  if (OwnedByAnotherProcess()) return 0;
  ControlScope lock;
  if (state.phase == Phase::kIdle) return 0;
  return FinishRecording();
}
