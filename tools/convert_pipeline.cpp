#include "convert_pipeline.h"

#include "container.h"
#include "convert_input.h"
#include "convert_resample.h"

namespace {

constexpr long kBlockFrames = 8192;

}  // namespace

ConvertResult ConvertFile(const ConvertJob &job, const std::vector<FileId> &others,
                          const std::function<void(uint64_t, uint64_t)> &progress) {
  ConvertResult result;
  AudioInput in;
  result.error = InputOpen(&in, job.in, job.raw, job.rate, job.channels);
  if (!result.error.empty()) return result;
  MonoStage stage;
  result.error = MonoStageInit(&stage, in.rate, in.channels);
  if (!result.error.empty()) return result;

  std::vector<FileId> inputs = others;
  if (in.has_id) inputs.push_back(in.id);
  OutputFile out;
  result.error = OutputOpen(&out, job.out, inputs);
  if (!result.error.empty()) return result;

  const OutFormat format = job.format->format;
  const Codec codec = job.format->codec;
  // Provisional header: the largest sizes, which is what a pipe keeps.
  const std::vector<uint8_t> provisional = ContainerHeader(format, kUnknownSize);
  result.error = OutputWrite(&out, provisional.data(), provisional.size());
  const uint64_t header_bytes = out.written;

  std::vector<float> frames(static_cast<std::size_t>(kBlockFrames) * in.channels);
  std::vector<int16_t> samples;
  std::vector<uint8_t> bytes;
  uint64_t frames_done = 0;
  const uint64_t total = in.frames > 0 ? static_cast<uint64_t>(in.frames) : 0;
  bool ended = false;
  while (result.error.empty() && !ended) {
    if (Interrupted()) {
      result.error = "interrupted";
      break;
    }
    const long n = InputRead(&in, frames.data(), kBlockFrames, &result.error);
    if (n < 0) break;
    samples.clear();
    if (n == 0) {
      MonoStageFlush(&stage, &samples);
      ended = true;
    } else {
      MonoStagePush(&stage, frames.data(), static_cast<std::size_t>(n), &samples);
      frames_done += static_cast<uint64_t>(n);
    }
    bytes.resize(samples.size() * 2);
    const std::size_t size = EncodeSamples(codec, samples.data(), samples.size(), bytes.data());
    result.error = OutputWrite(&out, bytes.data(), size);
    if (progress) progress(frames_done, total);
  }
  if (!result.error.empty()) return result;

  const uint64_t data_bytes = out.written - header_bytes;
  uint8_t trailer[1];
  const std::size_t trailer_size = ContainerTrailer(format, data_bytes, trailer);
  result.error = OutputWrite(&out, trailer, trailer_size);
  if (result.error.empty()) result.error = OutputRewriteHeader(&out, ContainerHeader(format, data_bytes));
  if (result.error.empty()) result.error = OutputCommit(&out);
  result.clipped = stage.clipped;
  return result;
}
