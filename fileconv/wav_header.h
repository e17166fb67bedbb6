// The 44-byte canonical RIFF/WAVE header for 16-bit mono PCM at 8000 Hz that every WAV
// file of the library starts with, and the 58-byte header of an A-law or mu-law WAV.
#ifndef G711_FILECONV_WAV_HEADER_H
#define G711_FILECONV_WAV_HEADER_H

#include <array>
#include <cstdint>
#include <cstdio>

#include "KestromAudioG711EVC.h"

inline constexpr int kWavHeaderBytes = G711_WAV_HEADER_BYTES;

struct WavFileHeader {
  char riff_id[4];
  uint32_t riff_size;  // file length - 8 = data size + 36
  char wave_id[4];
  char fmt_id[4];
  uint32_t fmt_size;
  uint16_t format_tag;
  uint16_t channels;
  uint32_t samples_per_second;
  uint32_t bytes_per_second;
  uint16_t block_align;
  uint16_t bits_per_sample;
  char data_id[4];
  uint32_t data_size;  // sample bytes after the header
};

// Sets the chunk ids and the format fields (PCM, 1 channel, 8000 Hz, 16 bit).
void WavFillConstants(WavFileHeader *header);

// Sets the size pair for data_bytes of samples. A size that 32 bits cannot describe
// becomes 0xFFFFFFFF in both fields, which readers take as "up to the end of the file",
// rather than a wrapped size that would hide most of the samples.
void WavSetSizes(WavFileHeader *header, uint64_t data_bytes);

// Sets both sizes to 0xFFFFFFFF, the form streaming writers use for a length that is not
// known when the header goes out.
void WavSetStreamSizes(WavFileHeader *header);

// The 44 bytes in file order, little-endian whatever the machine.
std::array<uint8_t, kWavHeaderBytes> WavSerialize(const WavFileHeader &header);

// Writes the 44 bytes at the current position in a single write; true on success.
bool WavWrite(std::FILE *f, const WavFileHeader &header);

// A-law or mu-law at 8000 Hz mono, one byte a sample: an 18-byte fmt chunk (no extra
// format bytes) and a fact chunk with the sample count before the data chunk, the layout
// readers expect of a WAV that is not PCM. Odd-length data is followed by a pad byte.
inline constexpr int kWavLawHeaderBytes = 58;
inline constexpr uint16_t kWavFormatALaw = 6;
inline constexpr uint16_t kWavFormatMuLaw = 7;

struct WavLawHeader {
  WavFileHeader pcm;  // the same chunks' fields (riff_size: data size + pad byte + 50)
  uint16_t extra_size;  // after the fmt chunk's 16 bytes, which make it 18
  char fact_id[4];
  uint32_t fact_size;
  uint32_t sample_count;
};

// Sets the chunk ids and the format fields for format_tag (kWavFormatALaw or kWavFormatMuLaw).
void WavLawFillConstants(WavLawHeader *header, uint16_t format_tag);

// Sets the sizes and the sample count for data_bytes of codes. When 32 bits cannot
// describe them (the padded RIFF size included), all three become 0xFFFFFFFF.
void WavLawSetSizes(WavLawHeader *header, uint64_t data_bytes);

// The 58 bytes in file order, little-endian whatever the machine.
std::array<uint8_t, kWavLawHeaderBytes> WavLawSerialize(const WavLawHeader &header);

#endif
