#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "codec/g711.h"
#include "support/temp_dir.h"

namespace {

struct Law {
  const char *name;
  uint8_t (*encode)(int);
  int (*decode)(uint8_t);
  int (*encode_block)(const int16_t *, uint8_t *, int);
  int (*decode_block)(const uint8_t *, int16_t *, int);
  const char *encode_line;
  const char *decode_line;
  const char *sox_type;  // sox's name for a headerless file of these codes
};

const Law kLaws[] = {
    {"alaw", G711LinearToALaw, G711ALawToLinear, G711ALawEncodeBlock, G711ALawDecodeBlock,
     "G711a encode start......\n", "G711a decode start......\n", "al"},
    {"mulaw", G711LinearToMuLaw, G711MuLawToLinear, G711MuLawEncodeBlock, G711MuLawDecodeBlock,
     "G711u encode start......\n", "G711u decode start......\n", "ul"},
};

void PrintTo(const Law &law, std::ostream *os) { *os << law.name; }

class LawTest : public ::testing::TestWithParam<Law> {};

std::vector<int16_t> AllSamples() {
  std::vector<int16_t> v;
  for (int x = -32768; x <= 32767; ++x) v.push_back(static_cast<int16_t>(x));
  return v;
}

// Quantisation step of the segment a code belongs to (both laws: 16 in the lowest
// segments, doubling per segment above).
int StepOfCode(const Law &law, uint8_t code) {
  const bool alaw = law.encode == G711LinearToALaw;
  const int seg = ((alaw ? code ^ 0x55 : ~code) >> 4) & 7;
  if (alaw) return seg < 2 ? 16 : 1 << (seg + 3);
  return 1 << (seg + 3);
}

TEST_P(LawTest, EveryCodeDecodesToAValueThatEncodesBackToIt) {
  const Law &law = GetParam();
  for (int c = 0; c < 256; ++c) {
    const uint8_t code = static_cast<uint8_t>(c);
    const int value = law.decode(code);
    ASSERT_GE(value, -32768);
    ASSERT_LE(value, 32767);
    // mu-law has two codes for zero; 0 encodes to the positive one.
    const uint8_t expected = (law.encode == G711LinearToMuLaw && code == 0x7F) ? 0xFF : code;
    EXPECT_EQ(law.encode(value), expected) << "code " << c;
  }
}

TEST_P(LawTest, EverySampleIsWithinOneStepAndEncodingIsMonotonic) {
  const Law &law = GetParam();
  int previous = -(1 << 20);
  for (int x = -32768; x <= 32767; ++x) {
    const uint8_t code = law.encode(x);
    const int y = law.decode(code);
    ASSERT_LE(std::abs(y - x), StepOfCode(law, code)) << "sample " << x;
    ASSERT_GE(y, previous) << "sample " << x;
    previous = y;
  }
}

TEST_P(LawTest, BlocksMatchTheSampleFunctionsForAllValues) {
  const Law &law = GetParam();
  const std::vector<int16_t> samples = AllSamples();
  std::vector<uint8_t> codes(samples.size());
  ASSERT_EQ(Quietly([&] {
              return law.encode_block(samples.data(), codes.data(), static_cast<int>(samples.size() * 2));
            }),
            static_cast<int>(samples.size()));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(codes[i], law.encode(samples[i])) << "sample " << samples[i];
  }

  std::vector<uint8_t> all_codes(256);
  for (int c = 0; c < 256; ++c) all_codes[c] = static_cast<uint8_t>(c);
  std::vector<int16_t> decoded(256);
  ASSERT_EQ(Quietly([&] { return law.decode_block(all_codes.data(), decoded.data(), 256); }), 512);
  for (int c = 0; c < 256; ++c) ASSERT_EQ(decoded[c], law.decode(static_cast<uint8_t>(c)));
}

// The block loops run in 64- and 16-element pieces with a scalar tail: every length and
// alignment must convert exactly its own elements and nothing beyond.
TEST_P(LawTest, BlocksOfEveryShortLengthAndOffsetTouchOnlyTheirElements) {
  const Law &law = GetParam();
  std::vector<int16_t> samples(300);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(i * 7919 - 30000);
  }
  for (int offset = 0; offset < 3; ++offset) {
    for (int n = 0; n <= 200; ++n) {
      std::vector<uint8_t> codes(samples.size(), 0x33);
      std::vector<int16_t> back(samples.size(), 0x3333);
      ASSERT_EQ(Quietly([&] { return law.encode_block(&samples[offset], &codes[offset], 2 * n); }), n);
      ASSERT_EQ(Quietly([&] { return law.decode_block(&codes[offset], &back[offset], n); }), 2 * n);
      for (int i = 0; i < static_cast<int>(samples.size()); ++i) {
        const bool inside = i >= offset && i < offset + n;
        ASSERT_EQ(codes[i], inside ? law.encode(samples[i]) : 0x33) << n << " " << i;
        ASSERT_EQ(back[i], inside ? law.decode(codes[i]) : 0x3333) << n << " " << i;
      }
    }
  }
}

TEST_P(LawTest, BlockCountsLinesAndGuard) {
  const Law &law = GetParam();
  int16_t samples[500] = {};
  uint8_t codes[1000] = {};
  enum class Line { kEncodeStart, kDecodeStart, kError };
  struct Case {
    const char *what;
    int (*call)(const Law &, int16_t *, uint8_t *);
    int result;
    Line line;
  };
  const Case cases[] = {
      {"encode 1 byte", [](const Law &l, int16_t *s, uint8_t *c) { return l.encode_block(s, c, 1); }, 0, Line::kEncodeStart},
      {"encode 1000 bytes", [](const Law &l, int16_t *s, uint8_t *c) { return l.encode_block(s, c, 1000); }, 500, Line::kEncodeStart},
      {"encode nothing", [](const Law &l, int16_t *, uint8_t *) { return l.encode_block(nullptr, nullptr, 0); }, -1, Line::kError},
      {"encode into no buffer", [](const Law &l, int16_t *s, uint8_t *) { return l.encode_block(s, nullptr, 2); }, -1, Line::kError},
      {"encode from no buffer", [](const Law &l, int16_t *, uint8_t *c) { return l.encode_block(nullptr, c, 2); }, -1, Line::kError},
      {"decode 0 codes", [](const Law &l, int16_t *s, uint8_t *c) { return l.decode_block(c, s, 0); }, 0, Line::kDecodeStart},
      {"decode -5 codes", [](const Law &l, int16_t *s, uint8_t *c) { return l.decode_block(c, s, -5); }, 0, Line::kDecodeStart},
      {"decode 500 codes", [](const Law &l, int16_t *s, uint8_t *c) { return l.decode_block(c, s, 500); }, 1000, Line::kDecodeStart},
      {"decode nothing", [](const Law &l, int16_t *, uint8_t *) { return l.decode_block(nullptr, nullptr, 0); }, -1, Line::kError},
      {"decode into no buffer", [](const Law &l, int16_t *, uint8_t *c) { return l.decode_block(c, nullptr, 1); }, -1, Line::kError},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStdout();
    const int result = c.call(law, samples, codes);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result) << c.what;
    const char *line = c.line == Line::kError         ? "Error, empty data or transmit failed, exit !\n"
                       : c.line == Line::kDecodeStart ? law.decode_line
                                                      : law.encode_line;
    EXPECT_EQ(out, line) << c.what;
  }
}

// sox decodes all 256 codes independently of this code. (Encoding has no such oracle:
// sox and the other peers round some inputs differently from this library's arithmetic.)
TEST_P(LawTest, EveryCodeDecodesAsSoxDecodesIt) {
#if defined(_WIN32)
  GTEST_SKIP() << "sox is checked against the Linux build";
#else
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  const Law &law = GetParam();
  TempDir dir;
  Bytes all_codes(256);
  for (int c = 0; c < 256; ++c) all_codes[c] = static_cast<uint8_t>(c);
  WriteFile(dir.Path("codes"), all_codes);
  // No dither, 16-bit little-endian out, whatever this machine's byte order.
  const std::string command = std::string("sox -D -t ") + law.sox_type + " -r 8000 -c 1 '" + dir.Path("codes") +
                              "' -t raw -e signed-integer -b 16 -L '" + dir.Path("samples") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Bytes theirs = ReadFile(dir.Path("samples"));
  ASSERT_EQ(theirs.size(), 512u);

  std::vector<int16_t> ours(256);
  ASSERT_EQ(Quietly([&] { return law.decode_block(all_codes.data(), ours.data(), 256); }), 512);
  for (int c = 0; c < 256; ++c) {
    const auto expected = static_cast<int16_t>(theirs[2 * c] | theirs[2 * c + 1] << 8);
    EXPECT_EQ(law.decode(static_cast<uint8_t>(c)), expected) << "code " << c;
    EXPECT_EQ(ours[c], expected) << "code " << c << " (block)";
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(BothLaws, LawTest, ::testing::ValuesIn(kLaws),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(CodecValues, KnownSamplesAndCodes) {
  struct Encode {
    uint8_t (*f)(int);
    int sample;
    int code;
  };
  const Encode encodes[] = {
      {G711LinearToALaw, 0, 0xD5},      {G711LinearToALaw, 255, 0xDA},
      {G711LinearToALaw, 256, 0xC5},    {G711LinearToALaw, 4095, 0x9A},
      {G711LinearToALaw, 4096, 0x85},   {G711LinearToALaw, 32767, 0xAA},
      {G711LinearToALaw, -1, 0x55},     {G711LinearToALaw, -7, 0x55},
      {G711LinearToALaw, -8, 0x55},     {G711LinearToALaw, -23, 0x55},
      {G711LinearToALaw, -24, 0x54},    {G711LinearToALaw, -4096, 0x1A},
      {G711LinearToALaw, -32768, 0x2A}, {G711LinearToALaw, 40000, 0xAA},
      {G711LinearToALaw, -40000, 0x2A}, {G711LinearToMuLaw, 0, 0xFF},
      {G711LinearToMuLaw, 1, 0xFF},     {G711LinearToMuLaw, 7, 0xFE},
      {G711LinearToMuLaw, 16, 0xFD},    {G711LinearToMuLaw, 32767, 0x80},
      {G711LinearToMuLaw, -1, 0x7F},    {G711LinearToMuLaw, -8, 0x7E},
      {G711LinearToMuLaw, -32768, 0x00},
  };
  for (const Encode &e : encodes) {
    EXPECT_EQ(e.f(e.sample), e.code) << (e.f == G711LinearToALaw ? "A-law " : "mu-law ") << e.sample;
  }
  struct Decode {
    int (*f)(uint8_t);
    int code;
    int sample;
  };
  const Decode decodes[] = {
      {G711ALawToLinear, 0xD5, 8},      {G711ALawToLinear, 0x55, -8},
      {G711ALawToLinear, 0xAA, 32256},  {G711ALawToLinear, 0x2A, -32256},
      {G711ALawToLinear, 0x80, 5504},   {G711ALawToLinear, 0x00, -5504},
      {G711ALawToLinear, 0xFF, 848},    {G711ALawToLinear, 0x7F, -848},
      {G711MuLawToLinear, 0xFF, 0},     {G711MuLawToLinear, 0x7F, 0},
      {G711MuLawToLinear, 0x80, 32124}, {G711MuLawToLinear, 0x00, -32124},
      {G711MuLawToLinear, 0x01, -31100},
  };
  for (const Decode &d : decodes) {
    EXPECT_EQ(d.f(static_cast<uint8_t>(d.code)), d.sample)
        << (d.f == G711ALawToLinear ? "A-law " : "mu-law ") << d.code;
  }
}

// The ITU-T G.191 compressors, from the arithmetic the recommendation gives: a negative
// sample's magnitude is its one's complement, cut to 12 (A-law) or 14 (mu-law) bits.
uint8_t G191ALaw(int16_t x) {
  int ix = (x < 0 ? ~x : x) >> 4;
  if (ix > 15) {
    int exponent = 1;
    for (; ix > 16 + 15; ix >>= 1) ++exponent;
    ix += (exponent << 4) - 16;
  }
  return static_cast<uint8_t>((x >= 0 ? ix | 0x80 : ix) ^ 0x55);
}

uint8_t G191MuLaw(int16_t x) {
  int absno = ((x < 0 ? ~x : x) >> 2) + 33;
  if (absno > 0x1FFF) absno = 0x1FFF;
  int segno = 1;
  for (int i = absno >> 6; i != 0; i >>= 1) ++segno;
  const int code = ((8 - segno) << 4) | (0xF - ((absno >> segno) & 0xF));
  return static_cast<uint8_t>(x >= 0 ? code | 0x80 : code);
}

// The README's accuracy table: where this library's encoders leave the reference, and by
// how much. Any other change to the arithmetic shows up here as an input outside the set.
TEST(CodecValues, EncodersLeaveTheG191ReferenceOnlyOnTheDocumentedInputs) {
  int alaw_differ = 0, mulaw_differ = 0;
  for (int x = -32768; x <= 32767; ++x) {
    const auto sample = static_cast<int16_t>(x);
    const int magnitude = -x;
    if (G711LinearToALaw(x) != G191ALaw(sample)) {
      ++alaw_differ;
      // The 7 samples just past each of the 127 negative decision levels L, where the
      // reference's interval starts, get the code one step nearer zero.
      const int ours = (G711LinearToALaw(x) ^ 0x55) & 0x7F, theirs = (G191ALaw(sample) ^ 0x55) & 0x7F;
      const int segment = theirs >> 4, field = theirs & 0xF;
      const int level = segment == 0 ? 16 * field : (16 + field) << (segment + 3);
      EXPECT_TRUE(x < 0 && level > 0 && magnitude - level >= 1 && magnitude - level <= 7) << "A-law " << x;
      EXPECT_EQ(ours + 1, theirs) << "A-law " << x;
    }
    if (G711LinearToMuLaw(x) != G191MuLaw(sample)) {
      ++mulaw_differ;
      // Exactly on each negative decision level: the code one step farther from zero.
      EXPECT_LT(x, 0) << "mu-law " << x;
      EXPECT_EQ(static_cast<uint8_t>(G711LinearToMuLaw(x) + 1), G191MuLaw(sample)) << "mu-law " << x;
    }
  }
  EXPECT_EQ(alaw_differ, 889);
  EXPECT_EQ(mulaw_differ, 127);
  EXPECT_EQ(G711LinearToMuLaw(-4), 0x7E);
  EXPECT_EQ(G191MuLaw(-4), 0x7F);
}

TEST(CodecValues, SegmentSearchFindsFirstBoundAtOrAboveTheValue) {
  const struct {
    int value;
    int index;
  } cases[] = {{-5, 0}, {0, 0}, {255, 0}, {256, 1}, {511, 1}, {512, 2}, {16384, 7}, {32767, 7}, {32768, 8}};
  for (const auto &c : cases) {
    EXPECT_EQ(G711SegmentSearch(c.value, G711SegmentEnds.data(), 8), c.index) << c.value;
  }
  EXPECT_EQ(G711SegmentSearch(300, G711SegmentEnds.data(), 1), 1);  // beyond a short table
}

}  // namespace
