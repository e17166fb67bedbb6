// Wave input over winmm. The recorder queues its buffer again from its handler, and
// winmm's own callback function may call no wave function, so winmm reports to a thread
// of ours instead (CALLBACK_THREAD) and that thread runs the handler, where wave calls
// are allowed. Only open and close are ours; the other calls go straight to winmm.
#include "wave_in.h"

namespace wavein {

namespace {

// Plain module storage, nothing to destroy at exit: a thread object that the C++ runtime
// destroyed while it runs would end the process.
struct Device {
  HWAVEIN handle;
  HANDLE thread;
  DWORD thread_id;
  HANDLE ready;
  WaveInProc callback;
  DWORD_PTR instance;
  HMODULE module;  // our own reference: no FreeLibrary can unload code the thread runs
};

Device device;

DWORD WINAPI HandlerThread(void *) {
  MSG msg;
  // The first call makes the message queue that winmm posts to.
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  SetEvent(device.ready);
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == MM_WIM_DATA) {
      device.callback(reinterpret_cast<HWAVEIN>(msg.wParam), WIM_DATA, device.instance,
                      static_cast<DWORD_PTR>(msg.lParam), 0);
    }
  }
  return 0;
}

// Ends the handler thread; after the wait no handler call can follow.
void EndThread() {
  PostThreadMessageW(device.thread_id, WM_QUIT, 0, 0);
  WaitForSingleObject(device.thread, INFINITE);
  CloseHandle(device.thread);
  CloseHandle(device.ready);
  const HMODULE module = device.module;
  device = Device{};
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
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(&HandlerThread), &device.module);
  device.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  device.thread = device.ready == nullptr ? nullptr
                                          : CreateThread(nullptr, 0, HandlerThread, nullptr, 0,
                                                         &device.thread_id);
  if (device.thread == nullptr) {
    if (device.ready != nullptr) CloseHandle(device.ready);
    if (device.module != nullptr) FreeLibrary(device.module);
    device = Device{};
    return MMSYSERR_NOMEM;
  }
  WaitForSingleObject(device.ready, INFINITE);
  const MMRESULT status = ::waveInOpen(&device.handle, device_id, format, device.thread_id, 0,
                                       CALLBACK_THREAD);
  if (status != MMSYSERR_NOERROR) {
    EndThread();
    return status;
  }
  *handle = device.handle;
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
