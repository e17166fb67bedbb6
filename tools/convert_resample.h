// From the input's frames to 8000 Hz mono 16-bit samples: channels averaged, other
// rates resampled with libsoxr at its high quality setting, and only then rounded to
// 16 bits and clipped at full scale (resampling overshoots). No dither: the same input
// gives the same samples on every run.
#ifndef G711_TOOLS_CONVERT_RESAMPLE_H
#define G711_TOOLS_CONVERT_RESAMPLE_H

#include <soxr.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KestromAudioG711EVC.h"

// Averages count interleaved frames of channels into mono (resized to count).
void MixDown(const float *frames, std::size_t count, int channels, std::vector<float> *mono);

struct MonoStage {
  int rate = G711_SAMPLE_RATE;
  soxr_t soxr = nullptr;  // null at 8000 Hz: those samples pass untouched
  std::vector<float> resampled;
  uint64_t clipped = 0;
  MonoStage() = default;
  MonoStage(const MonoStage &) = delete;
  MonoStage &operator=(const MonoStage &) = delete;
  ~MonoStage();
};

// "" on success, else libsoxr's reason.
std::string MonoStageInit(MonoStage *stage, int rate);

// Takes count mono samples at the input's rate; appends the 8000 Hz 16-bit samples they
// give to out.
void MonoStagePush(MonoStage *stage, const float *mono, std::size_t count, std::vector<int16_t> *out);

// Appends the samples the resampler still holds after the last frame.
void MonoStageFlush(MonoStage *stage, std::vector<int16_t> *out);

#endif
