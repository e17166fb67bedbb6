// Block conversions beside two yardsticks: a plain loop over the sample functions and
// lookup tables (65536 entries to encode, 256 to decode). Items are samples.
//   build/bench/bench/codec_bench
// The block calls print their progress line each time; it goes to /dev/null here, and
// the report to standard error.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "codec/g711.h"

namespace {

std::vector<int16_t> Speechy(std::size_t n) {
  std::mt19937 rng(711);
  std::normal_distribution<double> d(0.0, 3000.0);
  std::vector<int16_t> v(n);
  for (auto &s : v) {
    double x = d(rng);
    s = static_cast<int16_t>(x > 32767 ? 32767 : x < -32768 ? -32768 : x);
  }
  return v;
}

struct Tables {
  std::array<uint8_t, 65536> alaw_encode{}, mulaw_encode{};
  std::array<int16_t, 256> alaw_decode{}, mulaw_decode{};
  Tables() {
    for (int x = -32768; x <= 32767; ++x) {
      alaw_encode[static_cast<uint16_t>(x)] = G711LinearToALaw(x);
      mulaw_encode[static_cast<uint16_t>(x)] = G711LinearToMuLaw(x);
    }
    for (int c = 0; c < 256; ++c) {
      alaw_decode[c] = static_cast<int16_t>(G711ALawToLinear(static_cast<uint8_t>(c)));
      mulaw_decode[c] = static_cast<int16_t>(G711MuLawToLinear(static_cast<uint8_t>(c)));
    }
  }
};
const Tables tables;

enum class Way { kBlock, kPlainLoop, kTable };

template <bool kALaw>
void Encode(benchmark::State &state, Way way) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<int16_t> in = Speechy(n);
  std::vector<uint8_t> out(n);
  const auto &table = kALaw ? tables.alaw_encode : tables.mulaw_encode;
  for (auto _ : state) {
    switch (way) {
      case Way::kBlock:
        (kALaw ? G711ALawEncodeBlock : G711MuLawEncodeBlock)(in.data(), out.data(), static_cast<int>(2 * n));
        break;
      case Way::kPlainLoop:
        for (std::size_t i = 0; i < n; ++i) out[i] = kALaw ? G711LinearToALaw(in[i]) : G711LinearToMuLaw(in[i]);
        break;
      case Way::kTable:
        for (std::size_t i = 0; i < n; ++i) out[i] = table[static_cast<uint16_t>(in[i])];
        break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

template <bool kALaw>
void Decode(benchmark::State &state, Way way) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<uint8_t> in(n);
  const std::vector<int16_t> pcm = Speechy(n);
  for (std::size_t i = 0; i < n; ++i) in[i] = G711LinearToALaw(pcm[i]);
  std::vector<int16_t> out(n);
  const auto &table = kALaw ? tables.alaw_decode : tables.mulaw_decode;
  for (auto _ : state) {
    switch (way) {
      case Way::kBlock:
        (kALaw ? G711ALawDecodeBlock : G711MuLawDecodeBlock)(in.data(), out.data(), static_cast<int>(n));
        break;
      case Way::kPlainLoop:
        for (std::size_t i = 0; i < n; ++i) {
          out[i] = static_cast<int16_t>((kALaw ? G711ALawToLinear : G711MuLawToLinear)(in[i]));
        }
        break;
      case Way::kTable:
        for (std::size_t i = 0; i < n; ++i) out[i] = table[in[i]];
        break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void Register() {
  const struct {
    const char *name;
    Way way;
  } ways[] = {{"Block", Way::kBlock}, {"Table", Way::kTable}, {"PlainLoop", Way::kPlainLoop}};
  const struct {
    const char *name;
    void (*fn)(benchmark::State &, Way);
  } ops[] = {{"ALawEncode", Encode<true>}, {"ALawDecode", Decode<true>},
             {"MuLawEncode", Encode<false>}, {"MuLawDecode", Decode<false>}};
  for (const auto &op : ops) {
    for (const auto &way : ways) {
      const std::string name = std::string(op.name) + "/" + way.name;
      benchmark::RegisterBenchmark(name.c_str(), op.fn, way.way)->Arg(500)->Arg(65536);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Progress lines are part of each block call's cost, but not of the report.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  benchmark::Initialize(&argc, argv);
  Register();
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
