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

std::vector<uint8_t> LawWav(uint16_t format_tag, uint64_t data_bytes) {
  WavLawHeader h{};
  WavLawFillConstants(&h, format_tag);
  WavLawSetSizes(&h, data_bytes);  // kUnknownSize: the largest fields
  const auto bytes = WavLawSerialize(h);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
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
  const bool alaw = format.codec == Law::kALaw;
  switch (format.container) {
    case Container::kWav:
      if (format.codec == Law::kNone) return PcmWav(data_bytes);
      return LawWav(alaw ? kWavFormatALaw : kWavFormatMuLaw, data_bytes);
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
