#include "wav_header.h"

#include <cstring>

#include "byte_order.h"

namespace {

void Put4(uint8_t *p, const char (&id)[4]) { std::memcpy(p, id, 4); }

void SetId(char (&id)[4], const char (&text)[5]) { std::memcpy(id, text, 4); }

constexpr uint64_t kLargest = 0xFFFFFFFFu;

// RIFF, WAVE and the fmt chunk's common 16 bytes, the first 36 bytes of both headers.
void PutRiffAndFormat(uint8_t *b, const WavFileHeader &h) {
  Put4(&b[0], h.riff_id);
  PutLe32(&b[4], h.riff_size);
  Put4(&b[8], h.wave_id);
  Put4(&b[12], h.fmt_id);
  PutLe32(&b[16], h.fmt_size);
  PutLe16(&b[20], h.format_tag);
  PutLe16(&b[22], h.channels);
  PutLe32(&b[24], h.samples_per_second);
  PutLe32(&b[28], h.bytes_per_second);
  PutLe16(&b[32], h.block_align);
  PutLe16(&b[34], h.bits_per_sample);
}

}  // namespace

void WavFillConstants(WavFileHeader *header) {
  SetId(header->riff_id, "RIFF");
  SetId(header->wave_id, "WAVE");
  SetId(header->fmt_id, "fmt ");
  SetId(header->data_id, "data");
  header->fmt_size = 16;
  header->format_tag = 1;  // PCM
  header->channels = 1;
  header->samples_per_second = G711_SAMPLE_RATE;
  header->bytes_per_second = G711_BYTES_PER_SECOND;
  header->block_align = 2;
  header->bits_per_sample = 16;
}

void WavSetSizes(WavFileHeader *header, uint64_t data_bytes) {
  if (data_bytes > kLargest - 36) {
    header->riff_size = static_cast<uint32_t>(kLargest);
    header->data_size = static_cast<uint32_t>(kLargest);
    return;
  }
  header->data_size = static_cast<uint32_t>(data_bytes);
  header->riff_size = static_cast<uint32_t>(data_bytes + 36);
}

void WavSetStreamSizes(WavFileHeader *header) { WavSetSizes(header, UINT64_MAX); }

std::array<uint8_t, kWavHeaderBytes> WavSerialize(const WavFileHeader &h) {
  std::array<uint8_t, kWavHeaderBytes> b{};
  PutRiffAndFormat(b.data(), h);
  Put4(&b[36], h.data_id);
  PutLe32(&b[40], h.data_size);
  return b;
}

bool WavWrite(std::FILE *f, const WavFileHeader &header) {
  const std::array<uint8_t, kWavHeaderBytes> bytes = WavSerialize(header);
  return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

void WavLawFillConstants(WavLawHeader *header, uint16_t format_tag) {
  WavFileHeader &h = header->pcm;
  WavFillConstants(&h);
  h.fmt_size = 18;
  h.format_tag = format_tag;
  h.bytes_per_second = G711_SAMPLE_RATE;  // one byte a sample
  h.block_align = 1;
  h.bits_per_sample = 8;
  header->extra_size = 0;
  SetId(header->fact_id, "fact");
  header->fact_size = 4;
}

void WavLawSetSizes(WavLawHeader *header, uint64_t data_bytes) {
  WavFileHeader &h = header->pcm;
  // The RIFF size counts the 50 header bytes after it and the pad byte.
  if (data_bytes > kLargest - 51) {
    h.riff_size = static_cast<uint32_t>(kLargest);
    h.data_size = static_cast<uint32_t>(kLargest);
    header->sample_count = static_cast<uint32_t>(kLargest);
    return;
  }
  h.riff_size = static_cast<uint32_t>(data_bytes + (data_bytes & 1) + 50);
  h.data_size = static_cast<uint32_t>(data_bytes);
  header->sample_count = static_cast<uint32_t>(data_bytes);
}

std::array<uint8_t, kWavLawHeaderBytes> WavLawSerialize(const WavLawHeader &h) {
  std::array<uint8_t, kWavLawHeaderBytes> b{};
  PutRiffAndFormat(b.data(), h.pcm);
  PutLe16(&b[36], h.extra_size);
  Put4(&b[38], h.fact_id);
  PutLe32(&b[42], h.fact_size);
  PutLe32(&b[46], h.sample_count);
  Put4(&b[50], h.pcm.data_id);
  PutLe32(&b[54], h.pcm.data_size);
  return b;
}
