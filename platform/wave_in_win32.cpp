// Wave input over winmm. The recorder queues its buffer again from its handler, and
// winmm's callback may call no wave function, so winmm's callback only notes the finished
// buffer and wakes a thread of ours, and that thread runs the handler, where wave calls are
// allowed. Only open and close are ours; the other calls go straight to winmm.
#include <atomic>

#include "wave_in.h"

namespace wavein {

namespace {

// More than any recorder queues at once (ours queues one).
constexpr unsigned kMaxDone = 64;

// Plain module storage, nothing to destroy at exit: a thread object that the C++ runtime
// destroyed while it runs would end the process.
struct Device {
  HWAVEIN handle;
  HANDLE thread;
  HANDLE wake;  // set by winmm's callback for every finished buffer, and by close
  WaveInProc callback;
  DWORD_PTR instance;
  HMODULE module;  // our own reference: no FreeLibrary can unload code the thread runs
  // Finished buffers, from winmm's thread (the only writer of tail) to ours (of head).
  WAVEHDR *done[kMaxDone];
  std::atomic<unsigned> head;
  std::atomic<unsigned> tail;
  std::atomic<bool> quit;
};

Device device;

// winmm's thread: may only note the buffer and set an event.
void CALLBACK OnWinmm(HWAVEIN, UINT message, DWORD_PTR, DWORD_PTR param1, DWORD_PTR) {
  if (message != WIM_DATA) return;
  const unsigned tail = device.tail.load(std::memory_order_relaxed);
  device.done[tail % kMaxDone] = reinterpret_cast<WAVEHDR *>(param1);
  device.tail.store(tail + 1, std::memory_order_release);
  SetEvent(device.wake);
}

DWORD WINAPI HandlerThread(void *) {
  for (;;) {
    WaitForSingleObject(device.wake, INFINITE);
    unsigned head = device.head.load(std::memory_order_relaxed);
    while (head != device.tail.load(std::memory_order_acquire)) {
      WAVEHDR *finished = device.done[head % kMaxDone];
      device.head.store(++head, std::memory_order_relaxed);
      device.callback(device.handle, WIM_DATA, device.instance, reinterpret_cast<DWORD_PTR>(finished), 0);
    }
    if (device.quit.load()) return 0;
  }
}

// Ends the handler thread once it has handed over what winmm finished; after the wait
// no handler call can follow.
void EndThread() {
  device.quit.store(true);
  SetEvent(device.wake);
  WaitForSingleObject(device.thread, INFINITE);
  CloseHandle(device.thread);
  CloseHandle(device.wake);
  const HMODULE module = device.module;
  device.handle = nullptr;
  device.thread = device.wake = nullptr;
  device.module = nullptr;
  if (module != nullptr) FreeLibrary(module);
}

}  // namespace

MMRESULT waveInOpen(HWAVEIN *handle, UINT device_id, const WAVEFORMATEX *format,
                    WaveInProc callback, DWORD_PTR instance, DWORD flags) {
  if (handle == nullptr || format == nullptr || callback == nullptr || flags != CALLBACK_FUNCTION) {
    return MMSYSERR_INVALPARAM;
  }
  if (device.thread != nullptr) return MMSYSERR_ALLOCATED;
  device.callback = callback;
  device.instance = instance;
  device.head.store(0);
  device.tail.store(0);
  device.quit.store(false);
  device.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  device.thread = device.wake == nullptr ? nullptr : CreateThread(nullptr, 0, HandlerThread, nullptr, 0, nullptr);
  if (device.thread == nullptr) {
    if (device.wake != nullptr) CloseHandle(device.wake);
    device.wake = nullptr;
    return MMSYSERR_NOMEM;
  }
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&OnWinmm),
                     &device.module);
  HWAVEIN opened = nullptr;
  const MMRESULT status = ::waveInOpen(&opened, device_id, format, reinterpret_cast<DWORD_PTR>(&OnWinmm),
                                       0, CALLBACK_FUNCTION);
  if (status != MMSYSERR_NOERROR) {
    EndThread();
    return status;
  }
  device.handle = opened;
  *handle = opened;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN handle) {
  if (handle == nullptr || handle != device.handle) return MMSYSERR_INVALHANDLE;
  // Everything still queued comes back as done (the recorder ignores it once stopping).
  ::waveInReset(handle);
  const MMRESULT status = ::waveInClose(handle);
  EndThread();
  return status;
}

}  // namespace wavein
