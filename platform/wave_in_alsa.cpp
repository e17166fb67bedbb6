// Wave input over ALSA. WAVE_MAPPER is ALSA's "default" capture device, so a desktop
// sound server is reached the way every Linux recorder reaches it.
//
// Each open device has its own thread, the "audio system's thread", and that thread makes
// every ALSA call for it: with a sound server behind the device, any of them (open, read,
// drop, close) can block for as long as the server stalls. The recorder's calls only hand
// work to the thread and wait for it with a time limit. A thread that does not answer in
// time is given up on: it gets no more buffers, never calls the handler again, reads only
// into its own storage, and frees its device itself once ALSA lets it go. The next open
// gets a new device and a new thread.
#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "wave_in.h"

namespace wavein {

namespace {

using Clock = std::chrono::steady_clock;

// How long a call waits for the device's thread: a stop and a close of a stalled device
// together stay within this, and so does an open.
constexpr auto kAnswerTime = std::chrono::milliseconds(1500);

constexpr int kWaitMs = 100;  // how often a blocked capture thread looks at its flags

enum class Request { kNone, kStart, kStop, kClose };

}  // namespace

struct WaveInDevice {
  // Fixed at open.
  WaveInProc callback = nullptr;
  uintptr_t instance = 0;
  unsigned frame_bytes = 0;
  unsigned channels = 0;
  unsigned rate = 0;
  snd_pcm_format_t sample_format = SND_PCM_FORMAT_S16_LE;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable changed;  // every change below is announced here
  Request request = Request::kNone;
  MMRESULT answer = MMSYSERR_NOERROR;
  bool opened = false;  // the open has finished, with answer as its status
  bool running = false;
  bool lost = false;        // the device went away: capture has ended for good
  bool in_handler = false;  // a handler call is running
  bool stalled = false;     // a call timed out: later ones do not wait again
  bool abandoned = false;   // given up on: the thread frees the device when it ends
  bool finished = false;    // the thread has closed the PCM and is about to end
  WAVEHDR *queue_head = nullptr;  // linked through lpNext

  // The thread's own.
  snd_pcm_t *pcm = nullptr;
  snd_pcm_uframes_t period_frames = 0;
  std::unique_ptr<char[]> scratch;  // one period: reads never land in a caller's buffer
};

namespace {

// One recorder per process, so one open device. A plain pointer: nothing to destroy at exit.
std::atomic<WaveInDevice *> open_device{nullptr};

WAVEHDR *PopFront(WaveInDevice *d) {
  WAVEHDR *h = d->queue_head;
  if (h != nullptr) {
    d->queue_head = h->lpNext;
    h->lpNext = nullptr;
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  }
  return h;
}

// Runs the handler without the lock, so that it may queue the buffer again.
void Deliver(WaveInDevice *d, WAVEHDR *h, std::unique_lock<std::mutex> &lock) {
  d->in_handler = true;
  lock.unlock();
  d->callback(d, WIM_DATA, d->instance, reinterpret_cast<uintptr_t>(h), 0);
  lock.lock();
  d->in_handler = false;
  d->changed.notify_all();
}

MMRESULT OpenPcm(WaveInDevice *d) {
  if (snd_pcm_open(&d->pcm, "default", SND_PCM_STREAM_CAPTURE, 0) < 0) {
    d->pcm = nullptr;
    return MMSYSERR_BADDEVICEID;
  }
  snd_pcm_uframes_t buffer_frames = 0;
  // Half a second of buffering rides out a busy machine without an overrun.
  if (snd_pcm_set_params(d->pcm, d->sample_format, SND_PCM_ACCESS_RW_INTERLEAVED, d->channels,
                         d->rate, 1, 500000) < 0 ||
      snd_pcm_get_params(d->pcm, &buffer_frames, &d->period_frames) < 0 || d->period_frames == 0) {
    return WAVERR_BADFORMAT;
  }
  d->scratch.reset(new (std::nothrow) char[d->period_frames * d->frame_bytes]);
  return d->scratch != nullptr ? MMSYSERR_NOERROR : MMSYSERR_NOMEM;
}

// Reads up to frames into the scratch buffer; returns frames read, 0 when nothing came in
// time, or a negative error once recovery has failed.
snd_pcm_sframes_t ReadSome(WaveInDevice *d, snd_pcm_uframes_t frames) {
  const int ready = snd_pcm_wait(d->pcm, kWaitMs);
  if (ready == 0) return 0;
  snd_pcm_sframes_t got = ready < 0 ? ready : 0;
  if (got == 0) {
    // The file plugin leaves the buffer as it was once its input has ended: clear it
    // so that nothing stale is handed over as sound.
    std::memset(d->scratch.get(), 0, frames * d->frame_bytes);
    got = snd_pcm_readi(d->pcm, d->scratch.get(), frames);
    if (got >= 0 || got == -EAGAIN) return got < 0 ? 0 : got;
  }
  // Overrun (-EPIPE) or suspend: prepare and start again; anything else is fatal.
  if (snd_pcm_recover(d->pcm, static_cast<int>(got), 1) < 0) return got;
  snd_pcm_start(d->pcm);
  return 0;
}

void Answer(WaveInDevice *d, MMRESULT status) {
  d->request = Request::kNone;
  d->answer = status;
  d->changed.notify_all();
}

// The thread's work between open and close. Returns when the device is closed or given up.
void Serve(WaveInDevice *d, std::unique_lock<std::mutex> &lock) {
  for (;;) {
    d->changed.wait(lock, [d] {
      return d->abandoned || d->request != Request::kNone ||
             (d->running && d->queue_head != nullptr && !d->lost);
    });
    if (d->abandoned || d->request == Request::kClose) return;
    if (d->request == Request::kStart) {
      lock.unlock();
      const bool ok = snd_pcm_start(d->pcm) >= 0 || snd_pcm_state(d->pcm) == SND_PCM_STATE_RUNNING;
      lock.lock();
      if (d->abandoned) return;
      d->running = ok;
      if (d->request == Request::kStart) Answer(d, ok ? MMSYSERR_NOERROR : MMSYSERR_ERROR);
      continue;
    }
    if (d->request == Request::kStop) {
      // Stop hands back the buffer being filled, if it has anything, as done.
      d->running = false;
      if (d->queue_head != nullptr && d->queue_head->dwBytesRecorded > 0) {
        Deliver(d, PopFront(d), lock);
        if (d->abandoned) return;
      }
      lock.unlock();
      snd_pcm_drop(d->pcm);
      snd_pcm_prepare(d->pcm);
      lock.lock();
      if (d->abandoned) return;
      if (d->request == Request::kStop) Answer(d, MMSYSERR_NOERROR);
      continue;
    }
    WAVEHDR *h = d->queue_head;
    const uint32_t room = h->dwBufferLength - h->dwBytesRecorded;
    const snd_pcm_uframes_t frames = std::min<snd_pcm_uframes_t>(room / d->frame_bytes, d->period_frames);
    lock.unlock();
    const snd_pcm_sframes_t got = frames == 0 ? 0 : ReadSome(d, frames);
    lock.lock();
    if (d->abandoned) return;
    if (got < 0) {
      // The device is gone: end capture; what was delivered before stays delivered.
      d->lost = true;
      continue;
    }
    const uint32_t bytes = static_cast<uint32_t>(got) * d->frame_bytes;
    std::memcpy(h->lpData + h->dwBytesRecorded, d->scratch.get(), bytes);
    h->dwBytesRecorded += bytes;
    if (d->request != Request::kNone || !d->running) continue;
    if (h->dwBufferLength - h->dwBytesRecorded < d->frame_bytes) Deliver(d, PopFront(d), lock);
  }
}

void DeviceThread(WaveInDevice *d) {
  const MMRESULT status = OpenPcm(d);
  std::unique_lock<std::mutex> lock(d->mutex);
  d->opened = true;
  d->answer = status;
  d->changed.notify_all();
  if (status == MMSYSERR_NOERROR) Serve(d, lock);
  lock.unlock();
  if (d->pcm != nullptr) snd_pcm_close(d->pcm);
  lock.lock();
  d->finished = true;
  const bool free_myself = d->abandoned;
  d->changed.notify_all();
  lock.unlock();
  if (free_myself) delete d;
}

// A thread that was given up on may still be inside ALSA when the host unloads the
// library: keep our code mapped for as long as the process lives.
void KeepLibraryLoaded() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&KeepLibraryLoaded), &info) != 0 && info.dli_fname != nullptr) {
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

// Gives the device up (lock held): its buffers go back to the caller, undone, and the
// thread is left to end on its own.
void Abandon(WaveInDevice *d) {
  while (PopFront(d) != nullptr) {
  }
  d->abandoned = true;
  d->changed.notify_all();
  d->thread.detach();
  KeepLibraryLoaded();
}

// Waits until done() or the time limit; never gives up on a handler call in flight, which
// is ours and finishes on its own. false on timeout, after which the device counts as
// stalled and later calls do not wait again.
template <typename Done>
bool WaitForThread(WaveInDevice *d, std::unique_lock<std::mutex> &lock, Done done) {
  const Clock::time_point deadline = Clock::now() + (d->stalled ? Clock::duration{0} : kAnswerTime);
  while (!done()) {
    if (d->in_handler) {
      d->changed.wait(lock);
    } else if (d->changed.wait_until(lock, deadline) == std::cv_status::timeout && !done() &&
               !d->in_handler) {
      d->stalled = true;
      return false;
    }
  }
  return true;
}

// Hands a request to the thread and waits for its answer.
MMRESULT Ask(WaveInDevice *d, std::unique_lock<std::mutex> &lock, Request request) {
  d->request = request;
  d->changed.notify_all();
  if (!WaitForThread(d, lock, [d] { return d->request == Request::kNone; })) return MMSYSERR_ERROR;
  return d->answer;
}

bool Valid(HWAVEIN d) { return d != nullptr && d == open_device.load(); }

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
  WaveInDevice *d = new (std::nothrow) WaveInDevice;
  if (d == nullptr) return MMSYSERR_NOMEM;
  WaveInDevice *none = nullptr;
  if (!open_device.compare_exchange_strong(none, d)) {
    delete d;
    return MMSYSERR_ALLOCATED;
  }
  d->callback = callback;
  d->instance = instance;
  d->frame_bytes = format->nBlockAlign;
  d->channels = format->nChannels;
  d->rate = format->nSamplesPerSec;
  d->sample_format = format->wBitsPerSample == 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8;
  d->thread = std::thread(DeviceThread, d);

  std::unique_lock<std::mutex> lock(d->mutex);
  if (!WaitForThread(d, lock, [d] { return d->opened; })) {
    Abandon(d);
    lock.unlock();
    open_device.store(nullptr);
    return MMSYSERR_ERROR;
  }
  const MMRESULT status = d->answer;
  if (status != MMSYSERR_NOERROR) {
    lock.unlock();
    d->thread.join();
    delete d;
    open_device.store(nullptr);
    return status;
  }
  *device = d;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN d, WAVEHDR *h, unsigned size) {
  if (const MMRESULT bad = CheckHeaderCall(Valid(d), h, size)) return bad;
  if (h->lpData == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(d->mutex);
  h->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInUnprepareHeader(HWAVEIN d, WAVEHDR *h, unsigned size) {
  if (const MMRESULT bad = CheckHeaderCall(Valid(d), h, size)) return bad;
  std::lock_guard<std::mutex> lock(d->mutex);
  if (h->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  h->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInAddBuffer(HWAVEIN d, WAVEHDR *h, unsigned size) {
  if (const MMRESULT bad = CheckHeaderCall(Valid(d), h, size)) return bad;
  std::lock_guard<std::mutex> lock(d->mutex);
  if (!(h->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (h->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  h->dwFlags = (h->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
  h->dwBytesRecorded = 0;
  h->lpNext = nullptr;
  WAVEHDR **tail = &d->queue_head;
  while (*tail != nullptr) tail = &(*tail)->lpNext;
  *tail = h;
  d->changed.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStart(HWAVEIN d) {
  if (!Valid(d)) return MMSYSERR_INVALHANDLE;
  std::unique_lock<std::mutex> lock(d->mutex);
  if (d->lost) return MMSYSERR_NODRIVER;
  if (d->running) return MMSYSERR_NOERROR;
  return Ask(d, lock, Request::kStart);
}

MMRESULT waveInStop(HWAVEIN d) {
  if (!Valid(d)) return MMSYSERR_INVALHANDLE;
  std::unique_lock<std::mutex> lock(d->mutex);
  if (!d->running) return MMSYSERR_NOERROR;
  // The thread hands back the partial buffer (the handler runs meanwhile, without the
  // lock) and then stands still.
  return Ask(d, lock, Request::kStop);
}

MMRESULT waveInClose(HWAVEIN d) {
  if (!Valid(d)) return MMSYSERR_INVALHANDLE;
  std::unique_lock<std::mutex> lock(d->mutex);
  d->request = Request::kClose;
  d->running = false;
  d->changed.notify_all();
  if (!WaitForThread(d, lock, [d] { return d->finished; })) {
    // Stalled inside ALSA: no handler call is in flight (the wait saw to that) and none
    // will follow; the device is released as far as the caller can tell.
    Abandon(d);
    lock.unlock();
    open_device.store(nullptr);
    return MMSYSERR_NOERROR;
  }
  lock.unlock();
  d->thread.join();
  delete d;
  open_device.store(nullptr);
  return MMSYSERR_NOERROR;
}

}  // namespace wavein
