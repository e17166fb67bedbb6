// The sound recorder: captures the default wave-input device as 16-bit mono PCM at
// 8000 Hz and appends it, one whole second at a time, to a WAV file. The exports
// G711SoundRecorderStart and G711SoundRecorderStop (public header) drive it.
#ifndef G711_RECORDER_SOUND_RECORDER_H
#define G711_RECORDER_SOUND_RECORDER_H

#include "KestromAudioG711EVC.h"
#include "platform/wave_in.h"

// One second of capture: 8000 samples of 2 bytes.
inline constexpr int kRecorderBlockBytes = G711_BYTES_PER_SECOND;

// Opens and queues the device, writes the placeholder over a file that existed before
// start (only now, so that a device that fails leaves it as it was), and starts capture;
// 999, or 1, 2, 3 for the device step that failed, 0 when the placeholder failed.
int G711SoundRecorderOpenDevice();

// The completion handler given to waveInOpen; runs on the wave-input layer's thread.
void G711_WAVE_IN_PROC G711SoundRecorderCallback(wavein::HWAVEIN device, unsigned message,
                                                 wavein::WaveInParam instance,
                                                 wavein::WaveInParam param1,
                                                 wavein::WaveInParam param2);

// For the Windows module entry at process exit, when the other threads are gone and the
// loader lock is held: finishes a running recording's file (header for its whole seconds,
// a partial second cut off) through the system's handle, with no lock, wave call or join.
void G711SoundRecorderFinishAtProcessExit();

#endif
