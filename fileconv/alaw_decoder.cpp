// G711Decoder: raw A-law file -> WAV file (16-bit mono PCM, 8000 Hz).
#include "KestromAudioG711EVC.h"
#include "codec/g711.h"
#include "file_convert.h"
#include "wav_header.h"

namespace {

// The call's own storage, off the host thread's stack; nothing is shared between calls,
// so decoder calls run side by side.
struct DecoderWork {
  NarrowPath input_path;
  NarrowPath output_path;
  alignas(64) uint8_t codes[kBatchBytes];
  alignas(64) int16_t samples[kBatchBytes];
  OutputBuffer output;
  bool progress_lines = true;  // the exports always print them
};

// The provisional header describes one second; the final one is written over it.
constexpr uint64_t kProvisionalDataBytes = G711_BYTES_PER_SECOND;

int DecodeLoop(std::FILE *input, std::FILE *output, DecoderWork *work) {
  for (;;) {
    const int got = ReadBatch(input, work->codes, kBatchBytes);
    if (got < 0) {
      // What was decoded before the error still goes out, for the header to cover.
      const int error = errno;
      FlushOutput(output, &work->output);
      errno = error;
      return G711_FILE_FAILED;
    }
    if (got == 0) return FlushOutput(output, &work->output) ? G711_SUCCESS : G711_FILE_FAILED;
    if (work->progress_lines) PrintChunkLines(G711ALawDecodeLine, got);
    const std::size_t count = static_cast<std::size_t>(got);
    G711ALawDecode(work->codes, count, work->samples);  // the public call; it cannot refuse here
    SamplesToFromLittleEndian(work->samples, count);
    if (!BufferedWrite(output, &work->output, work->samples, 2 * count)) return G711_FILE_FAILED;
  }
}

int Decode(std::FILE *input, std::FILE *output, DecoderWork *work) {
  // An output that cannot be sized (pipe, FIFO, socket, character device) gets the
  // samples as a stream: the largest sizes the header holds, which streaming readers take
  // as "up to the end", and no seek.
  const bool sized = IsRegularFile(output);
  WavFileHeader DecoderHeader{};
  WavFillConstants(&DecoderHeader);
  if (sized) {
    WavSetSizes(&DecoderHeader, kProvisionalDataBytes);
  } else {
    WavSetStreamSizes(&DecoderHeader);
  }
  // The header is the first block's start, so the samples' writes stay aligned.
  const std::array<uint8_t, kWavHeaderBytes> provisional = WavSerialize(DecoderHeader);
  BufferedWrite(output, &work->output, provisional.data(), provisional.size());
  int result = DecodeLoop(input, output, work);
  if (!sized) return result;

  // Sizes come from the file's length as the system holds it (the stream is unbuffered).
  // After a failed read or write the file still ends self-consistent: the header covers
  // the whole samples written and a half sample is cut off.
  const int error = errno;
  const int64_t length = FileLengthOnDisk(output);
  const int64_t data = length < kWavHeaderBytes ? 0 : (length - kWavHeaderBytes) & ~int64_t{1};
  WavSetSizes(&DecoderHeader, static_cast<uint64_t>(data));
  const std::array<uint8_t, kWavHeaderBytes> bytes = WavSerialize(DecoderHeader);
  if (length < 0 || !FinishFile(output, bytes.data(), bytes.size(), kWavHeaderBytes + data)) {
    if (result == G711_SUCCESS) return G711_FILE_FAILED;
  }
  if (result != G711_SUCCESS) errno = error;
  return result;
}

}  // namespace

int G711DecodeStreams(std::FILE *input, std::FILE *output, bool progress_lines) {
  std::unique_ptr<DecoderWork> work(new (std::nothrow) DecoderWork);
  if (work == nullptr) {
    errno = ENOMEM;
    return G711_FILE_FAILED;
  }
  work->progress_lines = progress_lines;
  return Decode(input, output, work.get());
}

extern "C" G711_API int G711Decoder(const wchar_t *input_path, const wchar_t *output_path) {
  return RunConversion(input_path, output_path, Decode);
}
