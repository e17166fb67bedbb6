// The wave-input layer under the recorder: the small waveform-audio input interface the
// recorder is written against, declared here so that each platform can supply it.
//   wave_in_alsa.cpp   Linux, over ALSA's "default" capture device
//   wave_in_win32.cpp  Windows, over winmm
// Tests link a scripted implementation instead.
//
// What the recorder relies on: waveInOpen opens the default device for the format and
// registers the handler; waveInAddBuffer queues a prepared buffer, and when that buffer
// is full the handler receives WIM_DATA on a thread of the layer (where calling
// waveInAddBuffer again is allowed); waveInStop hands back a partly filled buffer as
// done; after waveInClose returns, no handler call follows. Statuses: 0 on success.
#ifndef G711_PLATFORM_WAVE_IN_H
#define G711_PLATFORM_WAVE_IN_H

#include <cstdint>

namespace wavein {

using MMRESULT = unsigned;

// The platform's own headers define these names as macros with the same values; where
// they are already defined, the macros stand for them.
#ifndef MMSYSERR_NOERROR
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
#endif
#ifndef MMSYSERR_ERROR
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
#endif
#ifndef MMSYSERR_BADDEVICEID
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
#endif
#ifndef MMSYSERR_ALLOCATED
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
#endif
#ifndef MMSYSERR_INVALHANDLE
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
#endif
#ifndef MMSYSERR_NODRIVER
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
#endif
#ifndef MMSYSERR_INVALPARAM
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
#endif
#ifndef WAVERR_BADFORMAT
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
#endif
#ifndef WAVERR_STILLPLAYING
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
#endif
#ifndef WAVERR_UNPREPARED
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;
#endif

#ifndef WAVE_MAPPER
inline constexpr unsigned WAVE_MAPPER = 0xFFFFFFFFu;
#endif
#ifndef CALLBACK_FUNCTION
inline constexpr uint32_t CALLBACK_FUNCTION = 0x00030000u;
#endif
#ifndef WIM_DATA
inline constexpr unsigned WIM_DATA = 0x3C0;
#endif

#ifndef WAVE_FORMAT_PCM
inline constexpr uint16_t WAVE_FORMAT_PCM = 1;
#endif

#ifndef WHDR_DONE
inline constexpr uint32_t WHDR_DONE = 0x01;
#endif
#ifndef WHDR_PREPARED
inline constexpr uint32_t WHDR_PREPARED = 0x02;
#endif
#ifndef WHDR_INQUEUE
inline constexpr uint32_t WHDR_INQUEUE = 0x10;
#endif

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
  WAVEHDR *lpNext;    // reserved for the layer
  uintptr_t reserved;  // reserved for the layer
};

struct WaveInDevice;
using HWAVEIN = WaveInDevice *;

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

}  // namespace wavein

#endif
