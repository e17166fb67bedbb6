// The codec's calls beside their yardsticks: today's block loop (the portable path, which
// the block calls used before the wide paths) and lookup tables (65536 entries to encode,
// 256 to decode or transcode). Items are samples (codes). Every case works through the
// same 64 Ki samples, in calls of 160 (one 20 ms frame each) or in one call, so the two
// sizes differ only by the cost of a call; the run ends with the ratios:
//   build/bench/bench/codec_bench
// The block calls print their progress line each time; it goes to /dev/null here, and
// the report to standard error.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "KestromAudioG711EVC.h"
#include "codec/g711.h"

namespace {

constexpr int kFrame = 160;
constexpr int kLarge = 65536;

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
  std::array<uint8_t, 256> alaw_to_mulaw{}, mulaw_to_alaw{};
  Tables() {
    for (int x = -32768; x <= 32767; ++x) {
      alaw_encode[static_cast<uint16_t>(x)] = G711LinearToALaw(x);
      mulaw_encode[static_cast<uint16_t>(x)] = G711LinearToMuLaw(x);
    }
    for (int c = 0; c < 256; ++c) {
      alaw_decode[c] = static_cast<int16_t>(G711ALawToLinear(static_cast<uint8_t>(c)));
      mulaw_decode[c] = static_cast<int16_t>(G711MuLawToLinear(static_cast<uint8_t>(c)));
      alaw_to_mulaw[c] = G711ALawCodeToMuLaw(static_cast<uint8_t>(c));
      mulaw_to_alaw[c] = G711MuLawCodeToALaw(static_cast<uint8_t>(c));
    }
  }
};
const Tables tables;

// Ways to do one job; kApi is the public call with the case's rules value.
enum class Way { kApi, kToday, kTable, kBlock, kPlainLoop };

const char *const kRulesNames[] = {"library", "g191", "audioop"};

const G711Kernels &Today() { return *G711PathKernels(G711Path::kPortable); }

// Calls of state.range(0) elements over the whole buffer of kLarge.
template <typename F>
void Run(benchmark::State &state, F &&call, const void *out) {
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    for (std::size_t at = 0; at + size <= kLarge; at += size) call(at, size);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kLarge / size * size)));
}

template <bool kALaw>
void Encode(benchmark::State &state, Way way, int rules) {
  const std::vector<int16_t> in = Speechy(kLarge);
  std::vector<uint8_t> out(kLarge);
  const auto &table = kALaw ? tables.alaw_encode : tables.mulaw_encode;
  const int16_t *s = in.data();
  uint8_t *c = out.data();
  switch (way) {
    case Way::kApi:
      return Run(state, [&](std::size_t at, std::size_t n) {
        (kALaw ? G711ALawEncode : G711MuLawEncode)(s + at, n, c + at, rules);
      }, c);
    case Way::kToday:
      return Run(state, [&](std::size_t at, std::size_t n) {
        (kALaw ? Today().alaw_encode : Today().mulaw_encode)[0](s + at, c + at, n);
      }, c);
    case Way::kBlock:
      return Run(state, [&](std::size_t at, std::size_t n) {
        (kALaw ? G711ALawEncodeBlock : G711MuLawEncodeBlock)(s + at, c + at, static_cast<int>(2 * n));
      }, c);
    case Way::kPlainLoop:
      return Run(state, [&](std::size_t at, std::size_t n) {
        for (std::size_t i = at; i < at + n; ++i) c[i] = kALaw ? G711LinearToALaw(s[i]) : G711LinearToMuLaw(s[i]);
      }, c);
    case Way::kTable:
      return Run(state, [&](std::size_t at, std::size_t n) {
        for (std::size_t i = at; i < at + n; ++i) c[i] = table[static_cast<uint16_t>(s[i])];
      }, c);
  }
}

// Codes of speech-like samples.
std::vector<uint8_t> SpeechyCodes(bool alaw) {
  const std::vector<int16_t> pcm = Speechy(kLarge);
  std::vector<uint8_t> codes(kLarge);
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = alaw ? G711LinearToALaw(pcm[i]) : G711LinearToMuLaw(pcm[i]);
  return codes;
}

template <bool kALaw>
void Decode(benchmark::State &state, Way way, int) {
  const std::vector<uint8_t> in = SpeechyCodes(kALaw);
  std::vector<int16_t> out(kLarge);
  const auto &table = kALaw ? tables.alaw_decode : tables.mulaw_decode;
  const uint8_t *c = in.data();
  int16_t *s = out.data();
  switch (way) {
    case Way::kApi:
      return Run(state, [&](std::size_t at, std::size_t n) {
        (kALaw ? G711ALawDecode : G711MuLawDecode)(c + at, n, s + at);
      }, s);
    case Way::kToday:
      return Run(state, [&](std::size_t at, std::size_t n) {
        (kALaw ? Today().alaw_decode : Today().mulaw_decode)(c + at, s + at, n);
      }, s);
    case Way::kBlock:
      return Run(state, [&](std::size_t at, std::size_t n) {
        (kALaw ? G711ALawDecodeBlock : G711MuLawDecodeBlock)(c + at, s + at, static_cast<int>(n));
      }, s);
    case Way::kPlainLoop:
      return Run(state, [&](std::size_t at, std::size_t n) {
        for (std::size_t i = at; i < at + n; ++i) {
          s[i] = static_cast<int16_t>(kALaw ? G711ALawToLinear(c[i]) : G711MuLawToLinear(c[i]));
        }
      }, s);
    case Way::kTable:
      return Run(state, [&](std::size_t at, std::size_t n) {
        for (std::size_t i = at; i < at + n; ++i) s[i] = table[c[i]];
      }, s);
  }
}

template <bool kALaw>
void Transcode(benchmark::State &state, Way way, int) {
  const std::vector<uint8_t> in = SpeechyCodes(kALaw);
  std::vector<uint8_t> out(kLarge);
  const auto &table = kALaw ? tables.alaw_to_mulaw : tables.mulaw_to_alaw;
  const uint8_t *from = in.data();
  uint8_t *to = out.data();
  if (way == Way::kApi) {
    return Run(state, [&](std::size_t at, std::size_t n) {
      (kALaw ? G711ALawToMuLaw : G711MuLawToALaw)(from + at, n, to + at);
    }, to);
  }
  Run(state, [&](std::size_t at, std::size_t n) {
    for (std::size_t i = at; i < at + n; ++i) to[i] = table[from[i]];
  }, to);
}

struct Op {
  const char *name;
  void (*fn)(benchmark::State &, Way, int);
  int rules_count;  // 3 for the encoders, 1 for the rest
  Way yardstick;    // what the public call must beat twice over
};

const Op kOps[] = {
    {"ALawEncode", Encode<true>, 3, Way::kToday},      {"MuLawEncode", Encode<false>, 3, Way::kToday},
    {"ALawDecode", Decode<true>, 1, Way::kToday},      {"MuLawDecode", Decode<false>, 1, Way::kToday},
    {"ALawToMuLaw", Transcode<true>, 1, Way::kTable}, {"MuLawToALaw", Transcode<false>, 1, Way::kTable},
};

std::string ApiName(const Op &op, int rules) {
  return std::string(op.name) + "/Api" + (op.rules_count > 1 ? std::string("-") + kRulesNames[rules] : "");
}

void Register() {
  const struct {
    const char *name;
    Way way;
  } peers[] = {{"Today", Way::kToday}, {"Table", Way::kTable}, {"Block", Way::kBlock}, {"PlainLoop", Way::kPlainLoop}};
  for (const Op &op : kOps) {
    for (int r = 0; r < op.rules_count; ++r) {
      benchmark::RegisterBenchmark(ApiName(op, r).c_str(), op.fn, Way::kApi, r)->Arg(kFrame)->Arg(kLarge);
    }
    const bool transcoder = op.yardstick == Way::kTable;
    for (const auto &peer : peers) {
      if (transcoder && peer.way != Way::kTable) continue;
      const std::string name = std::string(op.name) + "/" + peer.name;
      benchmark::RegisterBenchmark(name.c_str(), op.fn, peer.way, 0)->Arg(kFrame)->Arg(kLarge);
    }
  }
}

// The console report, keeping each run's rate for the ratios at the end.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      const auto it = run.counters.find("items_per_second");
      if (run.run_type == Run::RT_Iteration && it != run.counters.end()) rate[run.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rate;
};

void PrintRatios(const Reporter &reporter) {
  const auto rate = [&](const std::string &name) {
    const auto it = reporter.rate.find(name);
    return it == reporter.rate.end() ? 0.0 : it->second;
  };
  std::fprintf(stderr, "\n%-26s %12s %10s %10s %14s\n", "call", "G/s (64 Ki)", "yardstick", "x", "frame / 64Ki");
  for (const Op &op : kOps) {
    const std::string yardstick = std::string(op.name) + (op.yardstick == Way::kTable ? "/Table" : "/Today");
    for (int r = 0; r < op.rules_count; ++r) {
      const std::string api = ApiName(op, r);
      const double large = rate(api + "/" + std::to_string(kLarge));
      const double frame = rate(api + "/" + std::to_string(kFrame));
      const double peer = rate(yardstick + "/" + std::to_string(kLarge));
      if (large == 0 || frame == 0 || peer == 0) continue;  // filtered out
      // Time per sample in 160-sample calls over time per sample in one 64 Ki call.
      std::fprintf(stderr, "%-26s %12.2f %10s %10.2f %14.2f\n", api.c_str(), large / 1e9,
                   op.yardstick == Way::kTable ? "table" : "today", large / peer, large / frame);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Progress lines are part of each block call's cost, but not of the report.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  benchmark::Initialize(&argc, argv);
  Register();
  Reporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
