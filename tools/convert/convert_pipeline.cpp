#include "convert_pipeline.h"

#include <sys/mman.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "codec/g711.h"
#include "convert_input.h"
#include "convert_resample.h"
#include "fileconv/byte_order.h"
#include "output/container.h"
#include "output/convert_output.h"
#include "report.h"
#include "signals.h"

namespace {

constexpr long kBlockFrames = 16384;
// Interleaved samples a block reads at most, so that many channels do not make it large.
constexpr long kBlockSamples = 1 << 18;
constexpr int kBlocksInFlight = 4;

// One block of mono samples at the input's rate; frames 0 marks the end (or an error).
struct Block {
  std::vector<float> mono;
  long frames = 0;
  std::string error;
};

// libsoxr allocates as it goes and does not check that it got the memory, so a
// conversion starts only with this much address space to spare beyond what it holds;
// what it holds then stays the same to the end.
constexpr std::size_t kHeadroomBytes = std::size_t{16} << 20;

bool HeadroomLeft() {
  void *p = ::mmap(nullptr, kHeadroomBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  ::munmap(p, kHeadroomBytes);
  return true;
}

// Encodes count samples into the codec's bytes at out (2 bytes a sample for PCM, 1 for
// the laws), through the library's public codec with the given rules; returns the bytes
// written.
std::size_t EncodeSamples(Law codec, int rules, const int16_t *samples, std::size_t count, uint8_t *out) {
  switch (codec) {
    case Law::kALaw:
      G711ALawEncode(samples, count, out, rules);
      return count;
    case Law::kMuLaw:
      G711MuLawEncode(samples, count, out, rules);
      return count;
    case Law::kNone:
      break;
  }
  for (std::size_t i = 0; i < count; ++i) PutLe16(out + 2 * i, static_cast<uint16_t>(samples[i]));
  return count * 2;
}

long BlockFrames(const AudioInput &in) {
  const long frames = kBlockSamples / in.channels;
  return frames < 1 ? 1 : frames < kBlockFrames ? frames : kBlockFrames;
}

// Reads and mixes the next block; mono input is read straight into the block.
void ReadBlock(AudioInput *in, std::vector<float> *frames, Block *b) {
  const long want = BlockFrames(*in);
  if (in->channels == 1) {
    b->mono.resize(static_cast<std::size_t>(want));
    b->frames = InputRead(in, b->mono.data(), want, &b->error);
    if (b->frames < 0) b->frames = 0;
    return;
  }
  frames->resize(static_cast<std::size_t>(want) * in->channels);
  b->frames = InputRead(in, frames->data(), want, &b->error);
  if (b->frames < 0) b->frames = 0;
  MixDown(frames->data(), static_cast<std::size_t>(b->frames), in->channels, &b->mono);
}

// Decoding and resampling take about the same time, so a single conversion reads and
// mixes on a second thread while this one resamples, encodes and writes. Blocks go
// round between the two through a small pool, so memory stays constant.
class Reader {
 public:
  explicit Reader(AudioInput *in) : in_(in), pool_(kBlocksInFlight) {
    for (Block &b : pool_) free_.push_back(&b);
    // The thread never takes SIGINT or SIGTERM (it starts with this thread's mask): their
    // handler must run where the temporary file is known to be registered or not.
    SignalsHeld held;
    thread_ = std::thread(&Reader::Run, this);
  }
  ~Reader() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    changed_.notify_all();
    // A read waiting on a pipe ends too, so that an error is reported without waiting
    // for the producer.
    InputCancel(in_);
    thread_.join();
  }
  Block *Next() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return !full_.empty(); });
    Block *b = full_.front();
    full_.pop_front();
    return b;
  }
  void Done(Block *b) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      free_.push_back(b);
    }
    changed_.notify_all();
  }

 private:
  void Run() {
    std::vector<float> frames;
    for (;;) {
      Block *b = nullptr;
      {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return stop_ || !free_.empty(); });
        if (stop_) return;
        b = free_.front();
        free_.pop_front();
      }
      b->error.clear();
      try {
        ReadBlock(in_, &frames, b);
      } catch (const std::bad_alloc &) {
        b->frames = 0;
        b->error = "cannot read " + InputName(in_->path) + ": out of memory";
      }
      const bool last = b->frames == 0;
      {
        std::lock_guard<std::mutex> hold(lock_);
        full_.push_back(b);
      }
      changed_.notify_all();
      if (last) return;
    }
  }

  AudioInput *in_;
  std::vector<Block> pool_;
  std::deque<Block *> free_, full_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

ConvertJob MakeJob(const ConvertOptions &o, const std::string &in, const std::string &out,
                   const OutFormatInfo *format) {
  ConvertJob job;
  job.in = in;
  job.out = out;
  job.format = format;
  job.raw = o.from != RawInput::kNone ? o.from : in == "-" ? RawInput::kNone : RawInputForExtension(PathExtension(in));
  job.rate = o.rate;
  job.channels = o.channels;
  job.rules = o.rules;
  return job;
}

void ReportClipped(const std::string &input_name, uint64_t clipped) {
  if (clipped > 0) Summary("g711: " + input_name + ": " + std::to_string(clipped) + " samples clipped at full scale");
}

namespace {

ConvertResult ConvertUnguarded(const ConvertJob &job, const std::vector<FileId> &others, bool reader_thread,
                               const std::function<void(uint64_t, uint64_t)> &progress) {
  AudioInput in;
  std::string error = InputOpen(&in, job.in, job.raw, job.rate, job.channels);
  if (!error.empty()) return ConvertFailed(error);
  MonoStage stage;
  error = MonoStageInit(&stage, in.rate);
  if (!error.empty()) return ConvertFailed(error);

  std::vector<FileId> inputs = others;
  if (in.has_id) inputs.push_back(in.id);
  OutputFile out;
  error = OutputOpen(&out, job.out, inputs);
  if (!error.empty()) return ConvertFailed(error);

  const OutFormatInfo &format = *job.format;
  const Law codec = format.codec;
  // Provisional header: the largest sizes, which is what a pipe keeps.
  const std::vector<uint8_t> provisional = ContainerHeader(format, kUnknownSize);
  error = OutputWrite(&out, provisional.data(), provisional.size());
  if (!error.empty()) return ConvertFailed(error);
  const uint64_t header_bytes = out.written;

  ConvertResult result;
  // Keeps the first reason to stop; true while there is none.
  const auto going = [&result](const std::string &reason) {
    if (result.status != ConvertStatus::kDone) return false;
    if (!reason.empty()) result = ConvertFailed(reason);
    else if (Interrupted()) result = ConvertInterrupted();
    return result.status == ConvertStatus::kDone;
  };

  std::array<uint8_t, kStagePiece * 2> bytes;
  uint64_t frames_done = 0;
  const uint64_t total = in.frames > 0 ? static_cast<uint64_t>(in.frames) : 0;
  // Encodes and writes each piece the stage gives.
  const SampleSink write = [&](const int16_t *samples, std::size_t count) {
    const std::size_t size = EncodeSamples(codec, job.rules, samples, count, bytes.data());
    return going(OutputWrite(&out, bytes.data(), size));
  };
  // The sink of blocks: resample, round, encode and write one; false when finished.
  auto sink = [&](const Block &b) {
    bool more = false;
    if (b.frames == 0) {
      going(b.error.empty() ? MonoStageFlush(&stage, write) : b.error);
    } else {
      more = going(MonoStagePush(&stage, b.mono.data(), static_cast<std::size_t>(b.frames), write));
      frames_done += static_cast<uint64_t>(b.frames);
    }
    if (progress) progress(frames_done, total);
    return more;
  };
  const std::string no_memory = "cannot convert " + InputName(job.in) + ": out of memory";
  if (reader_thread) {
    Reader reader(&in);
    if (!HeadroomLeft()) return ConvertFailed(no_memory);
    for (bool more = true; more;) {
      Block *b = reader.Next();
      more = sink(*b);
      reader.Done(b);
    }
  } else {
    if (!HeadroomLeft()) return ConvertFailed(no_memory);
    std::vector<float> frames;
    Block b;
    do {
      ReadBlock(&in, &frames, &b);
    } while (sink(b));
  }
  if (result.status != ConvertStatus::kDone) return result;

  const uint64_t data_bytes = out.written - header_bytes;
  uint8_t trailer[1];
  const std::size_t trailer_size = ContainerTrailer(format, data_bytes, trailer);
  error = OutputWrite(&out, trailer, trailer_size);
  if (error.empty()) error = OutputRewriteHeader(&out, ContainerHeader(format, data_bytes));
  if (!error.empty()) return ConvertFailed(error);
  result = OutputCommit(&out);
  result.clipped = stage.clipped;
  result.samples = codec == Law::kNone ? data_bytes / 2 : data_bytes;
  return result;
}

}  // namespace

ConvertResult ConvertFile(const ConvertJob &job, const std::vector<FileId> &others, bool reader_thread,
                          const std::function<void(uint64_t, uint64_t)> &progress) {
  // Unwinding closes the input and removes the temporary file.
  try {
    return ConvertUnguarded(job, others, reader_thread, progress);
  } catch (const std::bad_alloc &) {
    return ConvertFailed("cannot convert " + InputName(job.in) + ": out of memory");
  } catch (const std::system_error &e) {
    return ConvertFailed("cannot convert " + InputName(job.in) + ": " + e.code().message());
  }
}
