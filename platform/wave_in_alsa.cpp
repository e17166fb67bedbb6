// Wave input over ALSA. WAVE_MAPPER is ALSA's "default" capture device, so a desktop
// sound server is reached the way every Linux recorder reaches it. Each open device has
// a capture thread, the "audio system's thread": it fills the front queued buffer in
// period-sized reads and calls the handler with WIM_DATA when the buffer is full.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "wave_in.h"

namespace wavein {

struct WaveInDevice {
  snd_pcm_t *pcm = nullptr;
  WaveInProc callback = nullptr;
  uintptr_t instance = 0;
  unsigned frame_bytes = 0;
  snd_pcm_uframes_t period_frames = 0;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable wake;  // the capture thread waits here for work
  std::condition_variable idle;  // waveInStop waits here for the partial buffer
  WAVEHDR *queue_head = nullptr;  // linked through lpNext
  bool running = false;
  bool stop_requested = false;
  bool closing = false;
  bool lost = false;  // the device went away: capture has ended for good
};

namespace {

// One recorder per process, so one device slot: opening allocates nothing of ours.
WaveInDevice device_slot;
std::atomic<bool> slot_in_use{false};

constexpr int kWaitMs = 100;  // how often a blocked capture thread looks at its flags

WAVEHDR *PopFront(WaveInDevice *d) {
  WAVEHDR *h = d->queue_head;
  if (h != nullptr) {
    d->queue_head = h->lpNext;
    h->lpNext = nullptr;
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  }
  return h;
}

void Deliver(WaveInDevice *d, WAVEHDR *h) {
  d->callback(d, WIM_DATA, d->instance, reinterpret_cast<uintptr_t>(h), 0);
}

// Reads up to frames into dst; returns frames read, 0 when nothing came in time, or a
// negative error once recovery has failed.
snd_pcm_sframes_t ReadSome(WaveInDevice *d, char *dst, snd_pcm_uframes_t frames) {
  const int ready = snd_pcm_wait(d->pcm, kWaitMs);
  if (ready == 0) return 0;
  snd_pcm_sframes_t got = ready < 0 ? ready : 0;
  if (got == 0) {
    // The file plugin leaves the buffer as it was once its input has ended: clear it
    // so that nothing stale is handed over as sound.
    std::memset(dst, 0, frames * d->frame_bytes);
    got = snd_pcm_readi(d->pcm, dst, frames);
    if (got >= 0 || got == -EAGAIN) return got < 0 ? 0 : got;
  }
  // Overrun (-EPIPE) or suspend: prepare and start again; anything else is fatal.
  if (snd_pcm_recover(d->pcm, static_cast<int>(got), 1) < 0) return got;
  snd_pcm_start(d->pcm);
  return 0;
}

void CaptureLoop(WaveInDevice *d) {
  std::unique_lock<std::mutex> lock(d->mutex);
  for (;;) {
    d->wake.wait(lock, [d] {
      return d->closing || d->stop_requested || (d->running && d->queue_head && !d->lost);
    });
    if (d->closing) return;
    if (d->stop_requested) {
      // Stop hands back the buffer being filled, if it has anything, as done.
      WAVEHDR *h = nullptr;
      if (d->queue_head != nullptr && d->queue_head->dwBytesRecorded > 0) h = PopFront(d);
      d->stop_requested = false;
      if (h != nullptr) {
        lock.unlock();
        Deliver(d, h);
        lock.lock();
      }
      d->idle.notify_all();
      continue;
    }
    WAVEHDR *h = d->queue_head;
    const uint32_t room = h->dwBufferLength - h->dwBytesRecorded;
    const snd_pcm_uframes_t frames = std::min<snd_pcm_uframes_t>(room / d->frame_bytes, d->period_frames);
    lock.unlock();
    const snd_pcm_sframes_t got = frames == 0 ? 0 : ReadSome(d, h->lpData + h->dwBytesRecorded, frames);
    lock.lock();
    if (got < 0) {
      // The device is gone: end capture; what was delivered before stays delivered.
      d->lost = true;
      continue;
    }
    h->dwBytesRecorded += static_cast<uint32_t>(got) * d->frame_bytes;
    if (d->stop_requested || !d->running) continue;
    if (h->dwBufferLength - h->dwBytesRecorded < d->frame_bytes) {
      PopFront(d);
      lock.unlock();
      Deliver(d, h);
      lock.lock();
    }
  }
}

}  // namespace

MMRESULT waveInOpen(HWAVEIN *device, unsigned device_id, const WAVEFORMATEX *format,
                    WaveInProc callback, uintptr_t instance, uint32_t flags) {
  if (device == nullptr || format == nullptr) return MMSYSERR_INVALPARAM;
  if (device_id != WAVE_MAPPER && device_id != 0) return MMSYSERR_BADDEVICEID;
  if (flags != CALLBACK_FUNCTION || callback == nullptr) return MMSYSERR_INVALPARAM;
  if (format->wFormatTag != WAVE_FORMAT_PCM || format->nChannels == 0 ||
      (format->wBitsPerSample != 8 && format->wBitsPerSample != 16) ||
      format->nBlockAlign != format->nChannels * format->wBitsPerSample / 8) {
    return WAVERR_BADFORMAT;
  }
  if (slot_in_use.exchange(true)) return MMSYSERR_ALLOCATED;

  WaveInDevice *d = &device_slot;
  if (snd_pcm_open(&d->pcm, "default", SND_PCM_STREAM_CAPTURE, 0) < 0) {
    slot_in_use.store(false);
    return MMSYSERR_BADDEVICEID;
  }
  const snd_pcm_format_t sample_format =
      format->wBitsPerSample == 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8;
  snd_pcm_uframes_t buffer_frames = 0;
  // Half a second of buffering rides out a busy machine without an overrun.
  if (snd_pcm_set_params(d->pcm, sample_format, SND_PCM_ACCESS_RW_INTERLEAVED, format->nChannels,
                         format->nSamplesPerSec, 1, 500000) < 0 ||
      snd_pcm_get_params(d->pcm, &buffer_frames, &d->period_frames) < 0 ||
      d->period_frames == 0) {
    snd_pcm_close(d->pcm);
    d->pcm = nullptr;
    slot_in_use.store(false);
    return WAVERR_BADFORMAT;
  }
  d->callback = callback;
  d->instance = instance;
  d->frame_bytes = format->nBlockAlign;
  d->queue_head = nullptr;
  d->running = d->stop_requested = d->closing = d->lost = false;
  d->thread = std::thread(CaptureLoop, d);
  *device = d;
  return MMSYSERR_NOERROR;
}

namespace {

bool Valid(HWAVEIN d) { return d == &device_slot && slot_in_use.load() && d->pcm != nullptr; }

// The checks every header operation starts with; 0 when the call may go on.
MMRESULT CheckHeaderCall(HWAVEIN d, const WAVEHDR *h, unsigned size) {
  if (!Valid(d)) return MMSYSERR_INVALHANDLE;
  if (h == nullptr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

}  // namespace

MMRESULT waveInPrepareHeader(HWAVEIN d, WAVEHDR *h, unsigned size) {
  if (const MMRESULT bad = CheckHeaderCall(d, h, size)) return bad;
  if (h->lpData == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(d->mutex);
  h->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInUnprepareHeader(HWAVEIN d, WAVEHDR *h, unsigned size) {
  if (const MMRESULT bad = CheckHeaderCall(d, h, size)) return bad;
  std::lock_guard<std::mutex> lock(d->mutex);
  if (h->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  h->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInAddBuffer(HWAVEIN d, WAVEHDR *h, unsigned size) {
  if (const MMRESULT bad = CheckHeaderCall(d, h, size)) return bad;
  std::lock_guard<std::mutex> lock(d->mutex);
  if (!(h->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (h->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  h->dwFlags = (h->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
  h->dwBytesRecorded = 0;
  h->lpNext = nullptr;
  WAVEHDR **tail = &d->queue_head;
  while (*tail != nullptr) tail = &(*tail)->lpNext;
  *tail = h;
  d->wake.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStart(HWAVEIN d) {
  if (!Valid(d)) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> lock(d->mutex);
  if (d->lost) return MMSYSERR_NODRIVER;
  if (!d->running) {
    const int err = snd_pcm_start(d->pcm);
    if (err < 0 && snd_pcm_state(d->pcm) != SND_PCM_STATE_RUNNING) return MMSYSERR_ERROR;
    d->running = true;
  }
  d->wake.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStop(HWAVEIN d) {
  if (!Valid(d)) return MMSYSERR_INVALHANDLE;
  std::unique_lock<std::mutex> lock(d->mutex);
  if (!d->running) return MMSYSERR_NOERROR;
  d->running = false;
  d->stop_requested = true;
  d->wake.notify_all();
  // The capture thread hands back the partial buffer (the handler runs meanwhile,
  // without the lock) and then stands still.
  d->idle.wait(lock, [d] { return !d->stop_requested; });
  snd_pcm_drop(d->pcm);
  snd_pcm_prepare(d->pcm);
  return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN d) {
  if (!Valid(d)) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->closing = true;
    d->running = false;
    d->wake.notify_all();
  }
  // After this join no handler call can follow. Buffers still queued are dropped.
  d->thread.join();
  snd_pcm_close(d->pcm);
  d->pcm = nullptr;
  d->queue_head = nullptr;
  slot_in_use.store(false);
  return MMSYSERR_NOERROR;
}

}  // namespace wavein
