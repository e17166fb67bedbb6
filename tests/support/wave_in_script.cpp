#include "wave_in_script.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace wavein {
struct WaveInDevice {};
}  // namespace wavein

using namespace wavein;

namespace {

struct Script {
  std::mutex mutex;
  std::condition_variable cv;
  script::Failures failures;
  std::vector<std::string> calls;
  WAVEFORMATEX format{};
  WaveInProc callback = nullptr;
  uintptr_t instance = 0;
  WaveInDevice device;
  bool open = false;
  bool closing = false;
  bool running = false;
  bool stop_pending = false;
  int completions_wanted = 0;
  uint8_t fill = 0;
  uint32_t partial_bytes = 1234;
  int adds = 0;
  WAVEHDR *queued = nullptr;
  std::thread audio;
};

// Never destroyed: a forked child that exits must not meet the parent's audio thread
// object, which it has a copy of but not the thread.
Script &s = *new Script;

void Log(const char *name) { s.calls.push_back(name); }

// Runs the handler without the lock, so that it may queue the buffer again.
void Deliver(std::unique_lock<std::mutex> &lock, WAVEHDR *h) {
  s.queued = nullptr;
  h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  lock.unlock();
  s.callback(&s.device, WIM_DATA, s.instance, reinterpret_cast<uintptr_t>(h), 0);
  lock.lock();
}

void AudioThread() {
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    s.cv.wait(lock, [] {
      return s.closing || s.stop_pending ||
             (s.running && s.queued && s.completions_wanted > 0);
    });
    if (s.closing) return;
    if (s.stop_pending) {
      if (WAVEHDR *h = s.queued) {
        std::memset(h->lpData, 0xEE, h->dwBufferLength);
        h->dwBytesRecorded = s.partial_bytes;
        Deliver(lock, h);
      }
      s.stop_pending = false;
      s.cv.notify_all();
      continue;
    }
    WAVEHDR *h = s.queued;
    std::memset(h->lpData, s.fill, h->dwBufferLength);
    h->dwBytesRecorded = h->dwBufferLength;
    Deliver(lock, h);
    --s.completions_wanted;
    s.cv.notify_all();
  }
}

}  // namespace

namespace script {

void Reset(const Failures &failures) {
  std::lock_guard<std::mutex> lock(s.mutex);
  s.failures = failures;
  s.calls.clear();
  s.format = WAVEFORMATEX{};
  s.completions_wanted = 0;
  s.partial_bytes = 1234;
  s.adds = 0;
}

bool CompleteBuffer(uint8_t fill) {
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.open || !s.running || s.queued == nullptr) return false;
  s.fill = fill;
  s.completions_wanted = 1;
  s.cv.notify_all();
  s.cv.wait(lock, [] { return s.completions_wanted == 0 || s.closing; });
  return true;
}

void SetPartialBytes(uint32_t bytes) {
  std::lock_guard<std::mutex> lock(s.mutex);
  s.partial_bytes = bytes;
}

void FreeRun(int buffers) {
  std::lock_guard<std::mutex> lock(s.mutex);
  s.completions_wanted = buffers;
  s.cv.notify_all();
}

std::vector<std::string> Calls() {
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.calls;
}

WAVEFORMATEX LastFormat() {
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.format;
}

bool DeviceOpen() {
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.open;
}

}  // namespace script

namespace wavein {

MMRESULT waveInOpen(HWAVEIN *device, unsigned device_id, const WAVEFORMATEX *format,
                    WaveInProc callback, uintptr_t instance, uint32_t flags) {
  std::lock_guard<std::mutex> lock(s.mutex);
  Log("open");
  s.format = *format;
  if (s.failures.open != 0) return s.failures.open;
  if (s.open || device_id != WAVE_MAPPER || flags != CALLBACK_FUNCTION) return MMSYSERR_ERROR;
  s.callback = callback;
  s.instance = instance;
  s.open = true;
  s.closing = s.running = s.stop_pending = false;
  s.queued = nullptr;
  s.audio = std::thread(AudioThread);
  *device = &s.device;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN d, WAVEHDR *h, unsigned size) {
  std::lock_guard<std::mutex> lock(s.mutex);
  Log("prepare");
  if (const MMRESULT bad = CheckHeaderCall(d == &s.device && s.open, h, size)) return bad;
  h->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInUnprepareHeader(HWAVEIN d, WAVEHDR *h, unsigned size) {
  std::lock_guard<std::mutex> lock(s.mutex);
  Log("unprepare");
  if (const MMRESULT bad = CheckHeaderCall(d == &s.device && s.open, h, size)) return bad;
  if (s.queued == h) return WAVERR_STILLPLAYING;
  h->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInAddBuffer(HWAVEIN d, WAVEHDR *h, unsigned size) {
  std::lock_guard<std::mutex> lock(s.mutex);
  Log("add");
  if (const MMRESULT bad = CheckHeaderCall(d == &s.device && s.open, h, size)) return bad;
  if (s.adds++ == 0 && s.failures.first_add != 0) return s.failures.first_add;
  if (!(h->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  h->dwFlags |= WHDR_INQUEUE;
  s.queued = h;
  s.cv.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStart(HWAVEIN) {
  std::lock_guard<std::mutex> lock(s.mutex);
  Log("start");
  if (s.failures.start != 0) return s.failures.start;
  s.running = true;
  s.cv.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStop(HWAVEIN) {
  std::unique_lock<std::mutex> lock(s.mutex);
  Log("stop");
  if (!s.running) return MMSYSERR_NOERROR;
  s.running = false;
  s.stop_pending = true;
  s.cv.notify_all();
  s.cv.wait(lock, [] { return !s.stop_pending; });
  return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN) {
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    Log("close");
    if (!s.open) return MMSYSERR_INVALHANDLE;
    s.closing = true;
    s.cv.notify_all();
  }
  s.audio.join();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.open = false;
  s.queued = nullptr;
  return MMSYSERR_NOERROR;
}

}  // namespace wavein
