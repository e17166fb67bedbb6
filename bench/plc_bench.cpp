// The concealer beside spandsp's on the same speech frames, in frames per second, the
// median of 5 runs of each (all runs in a random order), and the table of their ratios at
// the end:
//   build/bench/bench/plc_bench
// Rows: a received frame; the first lost frame (the pitch search included); lost frames
// 2 to 6 of a loss; the received frame that ends a one-frame loss; and the streaming
// call on 20 ms packets of 160 samples. Where a row needs a concealer in a given state,
// kConcealers of them are brought there untimed and then timed one after another, so that
// pausing the clock costs little beside the calls. A plain 80-sample decode is there for
// scale.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "KestromAudioG711EVC.h"

namespace {

constexpr int kFrame = G711_PLC_FRAME;
constexpr int kFrames = 100;      // one second of audio, cycled through
constexpr int kConcealers = 32;   // brought to a state untimed, then timed in a row
constexpr int kRepetitions = 5;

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

const std::vector<int16_t> &Speech() {
  static const std::vector<int16_t> voice = Voice();
  return voice;
}

// The two concealers behind one face: a received frame, a lost one, a stream's packet.
struct Ours {
  G711Plc *plc = G711PlcCreate();
  ~Ours() { G711PlcDestroy(plc); }
  void Good(const int16_t *in, int16_t *out) { G711PlcGoodFrame(plc, in, out); }
  void Lost(int16_t *out) { G711PlcLostFrame(plc, out); }
  void Packet(const int16_t *in, int count, int16_t *out) { G711PlcReceive(plc, in, static_cast<size_t>(count), out); }
};

// spandsp works in place and without delay: the host decodes into the buffer it hands
// over, and no copy is counted. Received speech is left as it is; a frame that ends a loss
// is changed, so those come from a staged copy.
struct Theirs {
  plc_state_t *plc = plc_init(nullptr);
  ~Theirs() { plc_free(plc); }
  void Good(const int16_t *in, int16_t *) { plc_rx(plc, const_cast<int16_t *>(in), kFrame); }
  void Lost(int16_t *out) { plc_fillin(plc, out, kFrame); }
  void Packet(const int16_t *in, int count, int16_t *) { plc_rx(plc, const_cast<int16_t *>(in), count); }
};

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

template <typename Plc>
void Received(benchmark::State &state) {
  const std::vector<int16_t> &in = Speech();
  Plc plc;
  int16_t out[kFrame];
  int f = 0;
  for (auto _ : state) {
    plc.Good(&in[f * kFrame], out);
    benchmark::DoNotOptimize(out);
    f = (f + 1) % kFrames;
  }
  state.SetItemsProcessed(state.iterations());
}

// kConcealers concealers, each with a full history, and the next frame of speech for
// each, staged untimed.
template <typename Plc>
struct Bank {
  Plc plc[kConcealers];
  int16_t frames[kConcealers][kFrame];
  int f = 0;
  int16_t out[kFrame];
  Bank() {
    for (int i = 0; i < 6; ++i) {
      Stage();
      GoodFrames();
    }
  }
  void Stage() {
    const std::vector<int16_t> &in = Speech();
    for (auto &frame : frames) {
      std::copy(&in[f * kFrame], &in[f * kFrame] + kFrame, frame);
      f = (f + 1) % kFrames;
    }
  }
  void GoodFrames() {
    for (int i = 0; i < kConcealers; ++i) plc[i].Good(frames[i], out);
  }
  void LostFrames() {
    for (Plc &p : plc) p.Lost(out);
  }
};

template <typename Plc>
void FirstLost(benchmark::State &state) {
  Bank<Plc> bank;
  for (auto _ : state) {
    state.PauseTiming();
    bank.Stage();
    bank.GoodFrames();
    state.ResumeTiming();
    bank.LostFrames();
    benchmark::DoNotOptimize(bank.out);
  }
  state.SetItemsProcessed(state.iterations() * kConcealers);
}

template <typename Plc>
void LaterLost(benchmark::State &state) {
  Bank<Plc> bank;
  for (auto _ : state) {
    state.PauseTiming();
    bank.Stage();
    bank.GoodFrames();
    bank.LostFrames();
    state.ResumeTiming();
    for (int i = 2; i <= 6; ++i) bank.LostFrames();
    benchmark::DoNotOptimize(bank.out);
  }
  state.SetItemsProcessed(state.iterations() * kConcealers * 5);
}

template <typename Plc>
void EndingLoss(benchmark::State &state) {
  Bank<Plc> bank;
  for (auto _ : state) {
    state.PauseTiming();
    bank.Stage();
    bank.GoodFrames();
    bank.LostFrames();
    bank.Stage();
    state.ResumeTiming();
    bank.GoodFrames();
    benchmark::DoNotOptimize(bank.out);
  }
  state.SetItemsProcessed(state.iterations() * kConcealers);
}

// Items are 10 ms frames here too: two to a packet.
template <typename Plc>
void Stream160(benchmark::State &state) {
  const std::vector<int16_t> &in = Speech();
  Plc plc;
  int16_t out[2 * kFrame];
  int f = 0;
  for (auto _ : state) {
    plc.Packet(&in[f * kFrame], 2 * kFrame, out);
    benchmark::DoNotOptimize(out);
    f = (f + 2) % kFrames;
  }
  state.SetItemsProcessed(state.iterations() * 2);
}

void Register() {
  const auto repeated = [](benchmark::internal::Benchmark *b) {
    b->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
  };
  repeated(benchmark::RegisterBenchmark("DecodeFrame", DecodeFrame));
  repeated(benchmark::RegisterBenchmark("ours/received", Received<Ours>));
  repeated(benchmark::RegisterBenchmark("spandsp/received", Received<Theirs>));
  repeated(benchmark::RegisterBenchmark("ours/first lost", FirstLost<Ours>));
  repeated(benchmark::RegisterBenchmark("spandsp/first lost", FirstLost<Theirs>));
  repeated(benchmark::RegisterBenchmark("ours/lost 2 to 6", LaterLost<Ours>));
  repeated(benchmark::RegisterBenchmark("spandsp/lost 2 to 6", LaterLost<Theirs>));
  repeated(benchmark::RegisterBenchmark("ours/received ending a loss", EndingLoss<Ours>));
  repeated(benchmark::RegisterBenchmark("spandsp/received ending a loss", EndingLoss<Theirs>));
  repeated(benchmark::RegisterBenchmark("ours/stream, 160-sample packets", Stream160<Ours>));
  repeated(benchmark::RegisterBenchmark("spandsp/stream, 160-sample packets", Stream160<Theirs>));
}

// The usual console output, and each benchmark's median rate kept for the table.
class Reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> median_rate;
  std::vector<std::string> rows;
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      const auto rate = run.counters.find("items_per_second");
      if (rate == run.counters.end()) continue;
      const std::string name = run.run_name.function_name;
      median_rate[name] = rate->second;
      const std::size_t slash = name.find('/');
      if (slash != std::string::npos && name.compare(0, slash, "ours") == 0) rows.push_back(name.substr(slash + 1));
    }
  }
};

}  // namespace

int main(int argc, char **argv) {
  // The repetitions of all rows in a random order, so that ours and spandsp's meet the
  // same changes of a shared machine's load rather than one after the other. A flag given
  // on the command line comes later and wins.
  std::vector<char *> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Register();
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nFrames per second, median of %d runs:\n", kRepetitions);
  std::printf("%-32s %14s %14s %8s\n", "", "ours", "spandsp", "ratio");
  for (const std::string &row : reporter.rows) {
    const auto theirs = reporter.median_rate.find("spandsp/" + row);
    if (theirs == reporter.median_rate.end()) continue;
    const double ours = reporter.median_rate["ours/" + row];
    std::printf("%-32s %14.0f %14.0f %7.2fx\n", row.c_str(), ours, theirs->second, ours / theirs->second);
  }
  return 0;
}
