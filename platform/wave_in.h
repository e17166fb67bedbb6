// The wave-input seam under the recorder: the waveform-audio input calls the recorder is
// written in, and what it relies on from each.
//   wave_in_alsa.cpp   Linux, over ALSA's "default" capture device
//   wave_in_win32.cpp  Windows, over winmm
// The recorder's tests link a scripted device instead (tests/support), through the
// portable declarations below, on every platform.
//
// waveInOpen opens the default device for the format and registers the handler;
// waveInAddBuffer queues a prepared buffer, and when that buffer is full the handler
// receives WIM_DATA on a thread of the layer, where calling waveInAddBuffer again is
// allowed; waveInStop hands back a partly filled buffer as done; waveInClose returns only
// after any handler call in flight has finished, and no handler call follows it. Statuses:
// 0 on success. Call them qualified (wavein::waveInOpen): on Windows, open and close are
// the layer's own and would otherwise meet winmm's functions of the same names.
#ifndef G711_PLATFORM_WAVE_IN_H
#define G711_PLATFORM_WAVE_IN_H

#include <cstdint>

#if defined(_WIN32) && !defined(G711_WAVE_IN_SCRIPTED)

#include <windows.h>
#include <mmsystem.h>

// The platform's own types and constants. Open and close are ours, since the thread that
// runs the handler is (winmm's callback may call no wave function); the other calls go
// straight to winmm.
#define G711_WAVE_IN_PROC CALLBACK

namespace wavein {

using ::HWAVEIN;
using ::MMRESULT;
using ::WAVEFORMATEX;
using ::WAVEHDR;
using WaveInParam = DWORD_PTR;
using WaveInProc = void(CALLBACK *)(HWAVEIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

using ::waveInAddBuffer;
using ::waveInPrepareHeader;
using ::waveInStart;
using ::waveInStop;
using ::waveInUnprepareHeader;

MMRESULT waveInOpen(HWAVEIN *device, UINT device_id, const WAVEFORMATEX *format,
                    WaveInProc callback, DWORD_PTR instance, DWORD flags);
MMRESULT waveInClose(HWAVEIN device);

}  // namespace wavein

#else

#define G711_WAVE_IN_PROC

// The few types and values the recorder and the layers use, with winmm's values.
namespace wavein {

using MMRESULT = unsigned;
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

inline constexpr unsigned WAVE_MAPPER = 0xFFFFFFFFu;
inline constexpr uint32_t CALLBACK_FUNCTION = 0x00030000u;
inline constexpr unsigned WIM_DATA = 0x3C0;
inline constexpr uint16_t WAVE_FORMAT_PCM = 1;

inline constexpr uint32_t WHDR_DONE = 0x01;
inline constexpr uint32_t WHDR_PREPARED = 0x02;
inline constexpr uint32_t WHDR_INQUEUE = 0x10;

struct WAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};

struct WAVEHDR {
  char *lpData;
  uint32_t dwBufferLength;
  uint32_t dwBytesRecorded;
  uintptr_t dwUser;
  uint32_t dwFlags;
  uint32_t dwLoops;
  WAVEHDR *lpNext;     // reserved for the layer
  uintptr_t reserved;  // reserved for the layer
};

struct WaveInDevice;
using HWAVEIN = WaveInDevice *;

using WaveInParam = uintptr_t;
// device, message, instance data, message parameters (WIM_DATA: the WAVEHDR*, 0).
using WaveInProc = void (*)(HWAVEIN, unsigned, uintptr_t, uintptr_t, uintptr_t);

MMRESULT waveInOpen(HWAVEIN *device, unsigned device_id, const WAVEFORMATEX *format,
                    WaveInProc callback, uintptr_t instance, uint32_t flags);
MMRESULT waveInPrepareHeader(HWAVEIN device, WAVEHDR *header, unsigned header_size);
MMRESULT waveInUnprepareHeader(HWAVEIN device, WAVEHDR *header, unsigned header_size);
MMRESULT waveInAddBuffer(HWAVEIN device, WAVEHDR *header, unsigned header_size);
MMRESULT waveInStart(HWAVEIN device);
MMRESULT waveInStop(HWAVEIN device);
MMRESULT waveInClose(HWAVEIN device);

// The checks every header call of a layer starts with; 0 when the call may go on.
inline MMRESULT CheckHeaderCall(bool device_open, const WAVEHDR *header, unsigned header_size) {
  if (!device_open) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || header_size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

}  // namespace wavein

#endif

#endif
