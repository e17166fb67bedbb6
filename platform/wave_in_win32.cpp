// Wave input over winmm. winmm's own callback may call almost nothing ("calling other
// wave functions will cause deadlock"), yet the recorder queues its buffer again from
// its handler. So, as on Linux, the layer has its own capture thread: winmm signals an
// event when a buffer is done, and that thread calls the handler with WIM_DATA, where
// waveInAddBuffer is allowed.
#include "wave_in.h"

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace wavein {

namespace {

// Enough for any recorder; ours queues one buffer.
constexpr int kMaxHeaders = 4;

// The caller's header and the one winmm sees: same fields, separate records.
struct Shadow {
  WAVEHDR *ours = nullptr;
  ::WAVEHDR real{};
  bool queued = false;
};

}  // namespace

struct WaveInDevice {
  ::HWAVEIN real = nullptr;
  HANDLE done_event = nullptr;  // set by winmm for every finished buffer
  HANDLE quit_event = nullptr;
  WaveInProc callback = nullptr;
  uintptr_t instance = 0;
  std::thread thread;
  std::mutex mutex;  // guards the shadows
  Shadow shadows[kMaxHeaders];
};

namespace {

// One recorder per process, so one device slot.
WaveInDevice device_slot;
std::atomic<bool> slot_in_use{false};

bool Valid(HWAVEIN d) { return d == &device_slot && slot_in_use.load() && d->real != nullptr; }

// The checks every header operation starts with; 0 when the call may go on.
MMRESULT CheckHeaderCall(HWAVEIN d, const WAVEHDR *h, unsigned size) {
  if (!Valid(d)) return MMSYSERR_INVALHANDLE;
  if (h == nullptr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

Shadow *Find(WaveInDevice *d, WAVEHDR *h) {
  for (Shadow &s : d->shadows) {
    if (s.ours == h) return &s;
  }
  return nullptr;
}

// Hands every buffer that winmm has finished to the handler, in queue order.
void DeliverDone(WaveInDevice *d) {
  for (;;) {
    WAVEHDR *done = nullptr;
    {
      std::lock_guard<std::mutex> lock(d->mutex);
      for (Shadow &s : d->shadows) {
        if (s.queued && (s.real.dwFlags & WHDR_DONE)) {
          s.queued = false;
          s.ours->dwBytesRecorded = s.real.dwBytesRecorded;
          s.ours->dwFlags = (s.ours->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
          done = s.ours;
          break;
        }
      }
    }
    if (done == nullptr) return;
    d->callback(d, WIM_DATA, d->instance, reinterpret_cast<uintptr_t>(done), 0);
  }
}

void CaptureLoop(WaveInDevice *d) {
  const HANDLE events[2] = {d->quit_event, d->done_event};
  for (;;) {
    const DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (which != WAIT_OBJECT_0 + 1) return;  // quit, or the wait itself failed
    DeliverDone(d);
  }
}

void Release(WaveInDevice *d) {
  if (d->done_event != nullptr) CloseHandle(d->done_event);
  if (d->quit_event != nullptr) CloseHandle(d->quit_event);
  d->done_event = d->quit_event = nullptr;
  d->real = nullptr;
  for (Shadow &s : d->shadows) s = Shadow{};
  slot_in_use.store(false);
}

}  // namespace

MMRESULT waveInOpen(HWAVEIN *device, unsigned device_id, const WAVEFORMATEX *format,
                    WaveInProc callback, uintptr_t instance, uint32_t flags) {
  if (device == nullptr || format == nullptr || callback == nullptr || flags != CALLBACK_FUNCTION) {
    return MMSYSERR_INVALPARAM;
  }
  if (slot_in_use.exchange(true)) return MMSYSERR_ALLOCATED;
  WaveInDevice *d = &device_slot;
  d->done_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  d->quit_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (d->done_event == nullptr || d->quit_event == nullptr) {
    Release(d);
    return MMSYSERR_NOMEM;
  }
  ::WAVEFORMATEX real_format{};
  real_format.wFormatTag = format->wFormatTag;
  real_format.nChannels = format->nChannels;
  real_format.nSamplesPerSec = format->nSamplesPerSec;
  real_format.nAvgBytesPerSec = format->nAvgBytesPerSec;
  real_format.nBlockAlign = format->nBlockAlign;
  real_format.wBitsPerSample = format->wBitsPerSample;
  real_format.cbSize = 0;
  const MMRESULT status =
      ::waveInOpen(&d->real, device_id, &real_format, reinterpret_cast<DWORD_PTR>(d->done_event), 0,
                   CALLBACK_EVENT);
  if (status != MMSYSERR_NOERROR) {
    Release(d);
    return status;
  }
  d->callback = callback;
  d->instance = instance;
  d->thread = std::thread(CaptureLoop, d);
  *device = d;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN d, WAVEHDR *h, unsigned size) {
  if (const MMRESULT bad = CheckHeaderCall(d, h, size)) return bad;
  std::lock_guard<std::mutex> lock(d->mutex);
  Shadow *s = Find(d, h);
  if (s == nullptr) s = Find(d, nullptr);
  if (s == nullptr) return MMSYSERR_NOMEM;
  s->ours = h;
  s->real = ::WAVEHDR{};
  s->real.lpData = h->lpData;
  s->real.dwBufferLength = h->dwBufferLength;
  const MMRESULT status = ::waveInPrepareHeader(d->real, &s->real, sizeof s->real);
  if (status != MMSYSERR_NOERROR) {
    *s = Shadow{};
    return status;
  }
  h->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInUnprepareHeader(HWAVEIN d, WAVEHDR *h, unsigned size) {
  if (const MMRESULT bad = CheckHeaderCall(d, h, size)) return bad;
  std::lock_guard<std::mutex> lock(d->mutex);
  Shadow *s = Find(d, h);
  if (s == nullptr) return WAVERR_UNPREPARED;
  const MMRESULT status = ::waveInUnprepareHeader(d->real, &s->real, sizeof s->real);
  if (status != MMSYSERR_NOERROR) return status;
  *s = Shadow{};
  h->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInAddBuffer(HWAVEIN d, WAVEHDR *h, unsigned size) {
  if (const MMRESULT bad = CheckHeaderCall(d, h, size)) return bad;
  std::lock_guard<std::mutex> lock(d->mutex);
  Shadow *s = Find(d, h);
  if (s == nullptr) return WAVERR_UNPREPARED;
  if (s->queued) return WAVERR_STILLPLAYING;
  s->real.dwBytesRecorded = 0;
  const MMRESULT status = ::waveInAddBuffer(d->real, &s->real, sizeof s->real);
  if (status != MMSYSERR_NOERROR) return status;
  s->queued = true;
  h->dwBytesRecorded = 0;
  h->dwFlags = (h->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStart(HWAVEIN d) {
  if (!Valid(d)) return MMSYSERR_INVALHANDLE;
  return ::waveInStart(d->real);
}

MMRESULT waveInStop(HWAVEIN d) {
  if (!Valid(d)) return MMSYSERR_INVALHANDLE;
  // winmm marks the buffer being filled as done; the capture thread hands it back.
  return ::waveInStop(d->real);
}

MMRESULT waveInClose(HWAVEIN d) {
  if (!Valid(d)) return MMSYSERR_INVALHANDLE;
  // Everything still queued comes back as done; after the join no handler call follows.
  ::waveInReset(d->real);
  SetEvent(d->quit_event);
  d->thread.join();
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    for (Shadow &s : d->shadows) {
      if (s.ours != nullptr) ::waveInUnprepareHeader(d->real, &s.real, sizeof s.real);
    }
  }
  const MMRESULT status = ::waveInClose(d->real);
  Release(d);
  return status;
}

}  // namespace wavein
