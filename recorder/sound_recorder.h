// The sound recorder: captures the default wave-input device as 16-bit mono PCM at
// 8000 Hz and appends it, one whole second at a time, to a WAV file. The exports
// G711SoundRecorderStart and G711SoundRecorderStop (public header) drive it.
#ifndef G711_RECORDER_SOUND_RECORDER_H
#define G711_RECORDER_SOUND_RECORDER_H

#include <cstdint>

#include "platform/wave_in.h"

// One second of capture: 8000 samples of 2 bytes.
inline constexpr int kRecorderBlockBytes = 16000;

// Opens, queues and starts the device; 999, or 1, 2, 3 for the step that failed.
int G711SoundRecorderOpenDevice();

// The completion handler given to waveInOpen; runs on the wave-input layer's thread.
void G711SoundRecorderCallback(wavein::HWAVEIN device, unsigned message, uintptr_t instance,
                               uintptr_t param1, uintptr_t param2);

#endif
