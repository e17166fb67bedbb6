// G711Encoder: raw 16-bit little-endian PCM file -> raw A-law file.
#include "KestromAudioG711EVC.h"
#include "codec/g711.h"
#include "file_convert.h"

extern "C" G711_API int G711Encoder(const wchar_t *input_path, const wchar_t *output_path) {
  ConversionFiles files;
  if (!OpenConversionFiles(input_path, output_path, &files)) return G711_FILE_FAILED;

  int16_t samples[kChunkBytes / 2];
  uint8_t codes[kChunkBytes / 2];
  for (;;) {
    const int got = ReadChunk(files.input.get(), samples, kChunkBytes);
    if (got < 0) return G711_FILE_FAILED;
    if (got == 0) break;
    // Chunks are even-sized until the end, so no sample straddles two; an odd
    // trailing byte is dropped by the block call.
    SamplesToFromLittleEndian(samples, got / 2);
    const int written = G711ALawEncodeBlock(samples, codes, got);
    if (!WriteAll(files.output.get(), codes, static_cast<std::size_t>(written))) {
      return G711_FILE_FAILED;
    }
  }
  return CloseConversionFiles(&files) ? G711_SUCCESS : G711_FILE_FAILED;
}
