#include "convert_resample.h"

namespace {

// Full scale is 32768; rounding is half away from zero, and what rounds beyond the 16
// bits is clipped and counted. Written without branches or library calls so that the
// loop vectorises: truncation and the exact remainder v - trunc(v) give the rounding.
void Round16(const float *x, std::size_t count, int16_t *o, uint64_t *clipped) {
  uint32_t over = 0;
  for (std::size_t i = 0; i < count; ++i) {
    float v = x[i] * 32768.0f;
    v = v == v ? v : 0.0f;  // NaN in a float file
    over += static_cast<uint32_t>(v >= 32767.5f) + static_cast<uint32_t>(v <= -32768.5f);
    v = v < -32768.0f ? -32768.0f : v;
    v = v > 32767.0f ? 32767.0f : v;
    const int32_t t = static_cast<int32_t>(v);
    const float rest = v - static_cast<float>(t);
    o[i] = static_cast<int16_t>(t + static_cast<int32_t>(rest >= 0.5f) - static_cast<int32_t>(rest <= -0.5f));
  }
  *clipped += over;
}

// Feeds libsoxr input_step frames at a time and drains what each gives before the next,
// so that neither our buffers nor libsoxr's grow with the input (in null: the end).
std::string Resample(MonoStage *s, const float *in, std::size_t count, const SampleSink &sink) {
  for (;;) {
    const std::size_t take = count < s->input_step ? count : s->input_step;
    std::size_t used = 0;
    std::size_t made = 0;
    const soxr_error_t error = soxr_process(s->soxr, in, take, &used, s->resampled.data(), kStagePiece, &made);
    if (error != nullptr) return std::string("cannot resample from ") + std::to_string(s->rate) + " Hz: " + error;
    if (made > 0) {
      Round16(s->resampled.data(), made, s->rounded.data(), &s->clipped);
      if (!sink(s->rounded.data(), made)) return "";
    }
    if (in != nullptr) {
      in += used;
      count -= used;
      if (count == 0 && made < kStagePiece) return "";
    } else if (made == 0) {
      return "";
    }
  }
}

}  // namespace

MonoStage::~MonoStage() {
  if (soxr != nullptr) soxr_delete(soxr);
}

std::string MonoStageInit(MonoStage *s, int rate) {
  s->rate = rate;
  if (rate == G711_SAMPLE_RATE) return "";
  // Half a piece of output per step leaves room for what the filter's delay adds.
  const uint64_t step = uint64_t{kStagePiece / 2} * static_cast<uint64_t>(rate) / G711_SAMPLE_RATE;
  s->input_step = step > 0 ? static_cast<std::size_t>(step) : 1;
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  s->soxr = soxr_create(rate, G711_SAMPLE_RATE, 1, &error, &io, &quality, nullptr);
  if (error != nullptr) return std::string("cannot resample from ") + std::to_string(rate) + " Hz: " + error;
  return "";
}

void MixDown(const float *frames, std::size_t count, int channels, std::vector<float> *mono) {
  mono->resize(count);
  float *m = mono->data();
  const std::size_t ch = static_cast<std::size_t>(channels);
  if (ch == 2) {
    for (std::size_t i = 0; i < count; ++i) m[i] = (frames[2 * i] + frames[2 * i + 1]) * 0.5f;
  } else {
    const float scale = 1.0f / static_cast<float>(ch);
    for (std::size_t i = 0; i < count; ++i) {
      float sum = 0;
      for (std::size_t c = 0; c < ch; ++c) sum += frames[i * ch + c];
      m[i] = sum * scale;
    }
  }
}

std::string MonoStagePush(MonoStage *s, const float *mono, std::size_t count, const SampleSink &sink) {
  if (s->soxr != nullptr) return count > 0 ? Resample(s, mono, count, sink) : "";
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = count - done < kStagePiece ? count - done : kStagePiece;
    Round16(mono + done, n, s->rounded.data(), &s->clipped);
    if (!sink(s->rounded.data(), n)) return "";
    done += n;
  }
  return "";
}

std::string MonoStageFlush(MonoStage *s, const SampleSink &sink) {
  return s->soxr != nullptr ? Resample(s, nullptr, 0, sink) : "";
}
