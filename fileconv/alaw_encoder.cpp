// G711Encoder: raw 16-bit little-endian PCM file -> raw A-law file.
#include "KestromAudioG711EVC.h"
#include "codec/g711.h"
#include "file_convert.h"

namespace {

// The call's own storage, off the host thread's stack.
struct EncoderWork {
  NarrowPath input_path;
  NarrowPath output_path;
  alignas(64) int16_t samples[kBatchBytes / 2];
  alignas(64) uint8_t codes[kBatchBytes / 2];
  OutputBuffer output;
  bool progress_lines = true;  // the exports always print them
};

int Encode(std::FILE *input, std::FILE *output, EncoderWork *work) {
  for (;;) {
    const int got = ReadBatch(input, work->samples, kBatchBytes);
    if (got < 0) return G711_FILE_FAILED;
    if (got == 0) return FlushOutput(output, &work->output) ? G711_SUCCESS : G711_FILE_FAILED;
    // Batches are whole chunks until the end, so chunk lines and samples come out as one
    // chunk at a time would give them; an odd trailing byte is dropped.
    if (work->progress_lines) PrintChunkLines(G711ALawEncodeLine, got);
    const std::size_t count = static_cast<std::size_t>(got / 2);
    SamplesToFromLittleEndian(work->samples, count);
    // The codec's public call, so that files and memory get the same codes; with its
    // buffers here and this library's rules it cannot refuse.
    G711ALawEncode(work->samples, count, work->codes, G711_RULES_LIBRARY);
    if (!BufferedWrite(output, &work->output, work->codes, count)) return G711_FILE_FAILED;
  }
}

}  // namespace

int G711EncodeStreams(std::FILE *input, std::FILE *output, bool progress_lines) {
  std::unique_ptr<EncoderWork> work(new (std::nothrow) EncoderWork);
  if (work == nullptr) {
    errno = ENOMEM;
    return G711_FILE_FAILED;
  }
  work->progress_lines = progress_lines;
  return Encode(input, output, work.get());
}

extern "C" G711_API int G711Encoder(const wchar_t *input_path, const wchar_t *output_path) {
  return RunConversion(input_path, output_path, Encode);
}
