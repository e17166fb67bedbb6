#include <gtest/gtest.h>

#include <cstdio>

#include "fileconv/wav_header.h"

namespace {

std::array<uint8_t, 44> HeaderFor(uint64_t data_bytes) {
  WavFileHeader h{};
  WavFillConstants(&h);
  WavSetSizes(&h, data_bytes);
  return WavSerialize(h);
}

TEST(WavHeader, OneSecondHasTheCanonicalBytes) {
  const std::array<uint8_t, 44> expected = {
      0x52, 0x49, 0x46, 0x46, 0xA4, 0x3E, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6D, 0x74,
      0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x40, 0x1F, 0x00, 0x00, 0x80, 0x3E,
      0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0x80, 0x3E, 0x00, 0x00};
  EXPECT_EQ(HeaderFor(16000), expected);
}

TEST(WavHeader, SizesComeAsAPair) {
  struct Case {
    uint64_t data;
    uint32_t riff;
    uint32_t data_field;
  };
  const Case cases[] = {
      {0, 36, 0},
      {16000, 16036, 16000},
      {0xFFFFFFFFull - 36, 0xFFFFFFFFu, 0xFFFFFFFFu - 36},  // the largest that fits
      // Beyond 32 bits: both fields say "to the end of the file" instead of wrapping.
      {0xFFFFFFFFull - 35, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {5000000000ull, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const Case &c : cases) {
    const auto b = HeaderFor(c.data);
    const auto le32 = [&b](int o) {
      return static_cast<uint32_t>(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | static_cast<uint32_t>(b[o + 3]) << 24);
    };
    EXPECT_EQ(le32(4), c.riff) << c.data;
    EXPECT_EQ(le32(40), c.data_field) << c.data;
  }
}

std::array<uint8_t, 58> LawHeaderFor(uint16_t tag, uint64_t data_bytes) {
  WavLawHeader h{};
  WavLawFillConstants(&h, tag);
  WavLawSetSizes(&h, data_bytes);
  return WavLawSerialize(h);
}

TEST(WavLawHeader, OddLengthALawHasTheExpectedBytes) {
  // 1001 codes: the RIFF size counts the pad byte, the fact chunk the samples.
  const std::array<uint8_t, 58> expected = {
      'R',  'I',  'F',  'F',  0x1C, 0x04, 0x00, 0x00, 'W',  'A',  'V',  'E',  'f',  'm',  't',
      ' ',  0x12, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x40, 0x1F, 0x00, 0x00, 0x40, 0x1F,
      0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 'f',  'a',  'c',  't',  0x04, 0x00, 0x00,
      0x00, 0xE9, 0x03, 0x00, 0x00, 'd',  'a',  't',  'a',  0xE9, 0x03, 0x00, 0x00};
  EXPECT_EQ(LawHeaderFor(kWavFormatALaw, 1001), expected);
  EXPECT_EQ(LawHeaderFor(kWavFormatMuLaw, 1001)[20], 7);
}

TEST(WavLawHeader, SizesFitOrAreAllTheLargest) {
  struct Case {
    uint64_t data;
    uint32_t riff, count;
  };
  const Case cases[] = {
      {0, 50, 0},
      {1, 52, 1},
      {0xFFFFFFFFull - 52, 0xFFFFFFFEu, 0xFFFFFFFFu - 52},  // odd: the pad byte still fits
      {0xFFFFFFFFull - 51, 0xFFFFFFFEu, 0xFFFFFFFFu - 51},  // the largest that fits
      {0xFFFFFFFFull - 50, 0xFFFFFFFFu, 0xFFFFFFFFu},        // its pad byte would not
      {UINT64_MAX, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const Case &c : cases) {
    const auto b = LawHeaderFor(kWavFormatALaw, c.data);
    const auto le32 = [&b](int o) {
      return static_cast<uint32_t>(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | static_cast<uint32_t>(b[o + 3]) << 24);
    };
    EXPECT_EQ(le32(4), c.riff) << c.data;
    EXPECT_EQ(le32(46), c.count) << c.data;
    EXPECT_EQ(le32(54), c.count) << c.data;
  }
}

#if !defined(_WIN32)
TEST(WavHeader, WriteFailsOnAFullDisk) {
  std::FILE *f = std::fopen("/dev/full", "wb");
  ASSERT_NE(f, nullptr);
  std::setvbuf(f, nullptr, _IONBF, 0);
  WavFileHeader h{};
  WavFillConstants(&h);
  EXPECT_FALSE(WavWrite(f, h));
  std::fclose(f);
}
#endif

}  // namespace
