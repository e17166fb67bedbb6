#include "convert_resample.h"


namespace {

// Full scale is 32768; rounding is half away from zero, and what rounds beyond the 16
// bits is clipped and counted. Written without branches or library calls so that the
// loop vectorises: truncation and the exact remainder v - trunc(v) give the rounding.
void Round16(const float *x, std::size_t count, std::vector<int16_t> *out, uint64_t *clipped) {
  const std::size_t base = out->size();
  out->resize(base + count);
  int16_t *o = out->data() + base;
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

void Resample(MonoStage *s, const float *in, std::size_t count, std::vector<int16_t> *out) {
  // Room for what count frames give, plus what the filter releases at the end.
  const std::size_t room = count * G711_SAMPLE_RATE / static_cast<std::size_t>(s->rate) + 1024;
  if (s->resampled.size() < room) s->resampled.resize(room);
  for (;;) {
    std::size_t used = 0;
    std::size_t made = 0;
    soxr_process(s->soxr, in, count, &used, s->resampled.data(), s->resampled.size(), &made);
    Round16(s->resampled.data(), made, out, &s->clipped);
    if (in != nullptr) {
      in += used;
      count -= used;
      if (count == 0 && made < s->resampled.size()) return;
    } else if (made == 0) {
      return;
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

void MonoStagePush(MonoStage *s, const float *mono, std::size_t count, std::vector<int16_t> *out) {
  if (s->soxr == nullptr) {
    Round16(mono, count, out, &s->clipped);
    return;
  }
  if (count > 0) Resample(s, mono, count, out);
}

void MonoStageFlush(MonoStage *s, std::vector<int16_t> *out) {
  if (s->soxr != nullptr) Resample(s, nullptr, 0, out);
}
