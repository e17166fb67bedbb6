// The concealer's frame calls beside a plain decode of the same 10 ms frames, in frames
// per second:
//   build/bench/bench/plc_bench
// "Lost" frames each start a loss (the pitch search included), after one received frame
// that refills the history: the costliest case.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "KestromAudioG711EVC.h"

namespace {

constexpr int kFrame = G711_PLC_FRAME;
constexpr int kFrames = 100;  // one second of audio, cycled through

std::vector<int16_t> Voice() {
  std::vector<int16_t> s(kFrames * kFrame);
  uint32_t state = 711;
  int smooth = 0;
  for (std::size_t n = 0; n < s.size(); ++n) {
    state = state * 1664525u + 1013904223u;
    smooth = (3 * smooth + static_cast<int>(state >> 20) - 2048) / 4;
    s[n] = static_cast<int16_t>(smooth * 8 + ((n % 73) < 10 ? 6000 : 0));
  }
  return s;
}

void DecodeFrame(benchmark::State &state) {
  std::vector<uint8_t> codes(kFrames * kFrame);
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint8_t>(i * 37);
  int16_t out[kFrame];
  int f = 0;
  for (auto _ : state) {
    G711ALawDecode(&codes[f * kFrame], kFrame, out);
    benchmark::DoNotOptimize(out);
    f = (f + 1) % kFrames;
  }
  state.SetItemsProcessed(state.iterations());
}

void GoodFrame(benchmark::State &state) {
  const std::vector<int16_t> in = Voice();
  G711Plc *plc = G711PlcCreate();
  int16_t out[kFrame];
  int f = 0;
  for (auto _ : state) {
    G711PlcGoodFrame(plc, &in[f * kFrame], out);
    benchmark::DoNotOptimize(out);
    f = (f + 1) % kFrames;
  }
  G711PlcDestroy(plc);
  state.SetItemsProcessed(state.iterations());
}

void LostFrame(benchmark::State &state) {
  const std::vector<int16_t> in = Voice();
  G711Plc *plc = G711PlcCreate();
  int16_t out[kFrame];
  int f = 0;
  for (auto _ : state) {
    state.PauseTiming();
    G711PlcGoodFrame(plc, &in[f * kFrame], out);
    state.ResumeTiming();
    G711PlcLostFrame(plc, out);
    benchmark::DoNotOptimize(out);
    f = (f + 2) % kFrames;
  }
  G711PlcDestroy(plc);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(DecodeFrame);
BENCHMARK(GoodFrame);
BENCHMARK(LostFrame);

}  // namespace

BENCHMARK_MAIN();
