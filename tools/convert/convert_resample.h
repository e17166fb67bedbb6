// From the input's frames to 8000 Hz mono 16-bit samples: channels averaged, other
// rates resampled with libsoxr at its high quality setting, and only then rounded to
// 16 bits and clipped at full scale (resampling overshoots). No dither: the same input
// gives the same samples on every run.
#ifndef G711_TOOLS_CONVERT_RESAMPLE_H
#define G711_TOOLS_CONVERT_RESAMPLE_H

#include <soxr.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KestromAudioG711EVC.h"

// Averages count interleaved frames of channels into mono (resized to count).
void MixDown(const float *frames, std::size_t count, int channels, std::vector<float> *mono);

// The most samples a stage hands its sink at once: at 1 Hz one input frame gives 8000,
// so the output, not the input, bounds the memory a conversion takes.
inline constexpr std::size_t kStagePiece = 16384;

// Takes each piece of output; false stops the stage (the sink keeps its own reason).
using SampleSink = std::function<bool(const int16_t *samples, std::size_t count)>;

struct MonoStage {
  int rate = G711_SAMPLE_RATE;
  soxr_t soxr = nullptr;  // null at 8000 Hz: those samples pass untouched
  std::size_t input_step = 0;  // input frames whose output fits a piece
  std::array<float, kStagePiece> resampled;
  std::array<int16_t, kStagePiece> rounded;
  uint64_t clipped = 0;
  MonoStage() = default;
  MonoStage(const MonoStage &) = delete;
  MonoStage &operator=(const MonoStage &) = delete;
  ~MonoStage();
};

// "" on success, else libsoxr's reason.
std::string MonoStageInit(MonoStage *stage, int rate);

// Takes count mono samples at the input's rate and gives the 8000 Hz 16-bit samples they
// make to sink, a piece at a time. "" on success or when the sink stopped it, else
// libsoxr's reason.
std::string MonoStagePush(MonoStage *stage, const float *mono, std::size_t count, const SampleSink &sink);

// Gives sink the samples the resampler still holds after the last frame.
std::string MonoStageFlush(MonoStage *stage, const SampleSink &sink);

#endif
