#include "container.h"

#include <cstring>

#include "fileconv/byte_order.h"
#include "fileconv/wav_header.h"

namespace {

constexpr uint64_t kLargest32 = 0xFFFFFFFFu;

uint32_t Fit32(uint64_t value) {
  return value > kLargest32 ? static_cast<uint32_t>(kLargest32) : static_cast<uint32_t>(value);
}

void PutId(uint8_t *p, const char *id) { std::memcpy(p, id, 4); }

std::vector<uint8_t> PcmWav(uint64_t data_bytes) {
  WavFileHeader h{};
  WavFillConstants(&h);
  WavSetSizes(&h, data_bytes);  // past 32 bits (kUnknownSize too): the largest fields
  const auto bytes = WavSerialize(h);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// RIFF, WAVE, an 18-byte fmt chunk (cbSize 0), a fact chunk with the sample count and
// the data chunk header: the layout readers expect of a non-PCM WAV.
std::vector<uint8_t> LawWav(uint16_t format_tag, uint64_t data_bytes) {
  std::vector<uint8_t> b(58);
  // The RIFF size counts 50 header bytes and the pad byte; too large (kUnknownSize too)
  // gives the largest fields.
  const bool known = data_bytes <= kLargest32 - 51;
  const uint64_t padded = data_bytes + (data_bytes & 1);
  PutId(&b[0], "RIFF");
  PutLe32(&b[4], known ? static_cast<uint32_t>(padded + 50) : static_cast<uint32_t>(kLargest32));
  PutId(&b[8], "WAVE");
  PutId(&b[12], "fmt ");
  PutLe32(&b[16], 18);
  PutLe16(&b[20], format_tag);
  PutLe16(&b[22], 1);     // channels
  PutLe32(&b[24], G711_SAMPLE_RATE);  // samples per second
  PutLe32(&b[28], G711_SAMPLE_RATE);  // bytes per second: one byte a sample
  PutLe16(&b[32], 1);     // block align
  PutLe16(&b[34], 8);     // bits per sample
  PutLe16(&b[36], 0);     // no extra format bytes
  PutId(&b[38], "fact");
  PutLe32(&b[42], 4);
  PutLe32(&b[46], known ? static_cast<uint32_t>(data_bytes) : static_cast<uint32_t>(kLargest32));
  PutId(&b[50], "data");
  PutLe32(&b[54], known ? static_cast<uint32_t>(data_bytes) : static_cast<uint32_t>(kLargest32));
  return b;
}

// Magic, data offset, data size (all ones: unknown), encoding, rate, channels and an
// empty four-byte annotation, which some readers insist on.
std::vector<uint8_t> Au(uint32_t encoding, uint64_t data_bytes) {
  std::vector<uint8_t> b(28);
  PutId(&b[0], ".snd");
  PutBe32(&b[4], 28);
  PutBe32(&b[8], Fit32(data_bytes));
  PutBe32(&b[12], encoding);
  PutBe32(&b[16], G711_SAMPLE_RATE);
  PutBe32(&b[20], 1);
  return b;
}

}  // namespace

std::vector<uint8_t> ContainerHeader(const OutFormatInfo &format, uint64_t data_bytes) {
  const bool alaw = format.codec == Codec::kALaw;
  switch (format.container) {
    case Container::kWav:
      if (format.codec == Codec::kPcm16) return PcmWav(data_bytes);
      return LawWav(alaw ? 6 : 7, data_bytes);
    case Container::kAu:
      // Sun's encodings: 1 mu-law, 27 A-law (the table has no PCM AU).
      return Au(alaw ? 27 : 1, data_bytes);
    case Container::kRaw:
      break;
  }
  return {};
}

std::size_t ContainerTrailer(const OutFormatInfo &format, uint64_t data_bytes, uint8_t *out) {
  if (format.container != Container::kWav || (data_bytes & 1) == 0) return 0;
  out[0] = 0;
  return 1;
}
