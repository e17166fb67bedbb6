// G711Decoder: raw A-law file -> WAV file (16-bit mono PCM, 8000 Hz).
#include "KestromAudioG711EVC.h"
#include "codec/g711.h"
#include "file_convert.h"
#include "wav_header.h"

namespace {

// The provisional header describes one second; the final one is written over it.
constexpr uint64_t kProvisionalDataBytes = 16000;

int Decode(ConversionFiles *files) {
  // Each call has its own header, so decoder calls run side by side.
  WavFileHeader DecoderHeader{};
  WavFillConstants(&DecoderHeader);
  WavSetSizes(&DecoderHeader, kProvisionalDataBytes);
  if (!WavWrite(files->output.get(), DecoderHeader)) return G711_FILE_FAILED;

  uint8_t codes[kChunkBytes];
  int16_t samples[kChunkBytes];
  for (;;) {
    const int got = ReadChunk(files->input.get(), codes, kChunkBytes);
    if (got < 0) return G711_FILE_FAILED;
    if (got == 0) break;
    const int written = G711ALawDecodeBlock(codes, samples, got);
    SamplesToFromLittleEndian(samples, got);
    if (!WriteAll(files->output.get(), samples, static_cast<std::size_t>(written))) {
      return G711_FILE_FAILED;
    }
  }

  // Sizes come from the finished file's length, as a 64-bit position.
  const int64_t length = FileLength(files->output.get());
  if (length < kWavHeaderBytes || std::fseek(files->output.get(), 0, SEEK_SET) != 0) {
    return G711_FILE_FAILED;
  }
  WavSetSizes(&DecoderHeader, static_cast<uint64_t>(length - kWavHeaderBytes));
  if (!WavWrite(files->output.get(), DecoderHeader)) return G711_FILE_FAILED;
  return CloseConversionFiles(files) ? G711_SUCCESS : G711_FILE_FAILED;
}

}  // namespace

extern "C" G711_API int G711Decoder(const wchar_t *input_path, const wchar_t *output_path) {
  ConversionFiles files;
  if (!OpenConversionFiles(input_path, output_path, &files)) return G711_FILE_FAILED;
  return Decode(&files);
}
