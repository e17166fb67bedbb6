// The containers g711 convert writes itself: raw codes or samples, the library's own
// 44-byte PCM WAV, A-law and mu-law WAV (18-byte fmt chunk, fact chunk, pad byte) and
// big-endian Sun AU. All are 8000 Hz mono.
#ifndef G711_TOOLS_CONTAINER_H
#define G711_TOOLS_CONTAINER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert_formats.h"

// Data size to put in a header that is written before the size is known and cannot be
// rewritten (a pipe): the fields then carry the largest value they hold.
inline constexpr uint64_t kUnknownSize = UINT64_MAX;

// The header that precedes data_bytes of audio; empty for raw formats. Its length does
// not depend on data_bytes, so a final header can overwrite a provisional one.
std::vector<uint8_t> ContainerHeader(const OutFormatInfo &format, uint64_t data_bytes);

// Bytes that follow the audio: WAV pads odd-length data to an even chunk size.
std::size_t ContainerTrailer(const OutFormatInfo &format, uint64_t data_bytes, uint8_t *out);

#endif
