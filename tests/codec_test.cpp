#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KestromAudioG711EVC.h"
#include "codec/g711.h"
#include "support/temp_dir.h"

namespace {

struct Law {
  const char *name;
  bool alaw;
  uint8_t (*encode)(int);
  int (*decode)(uint8_t);
  int (*encode_block)(const int16_t *, uint8_t *, int);
  int (*decode_block)(const uint8_t *, int16_t *, int);
  const char *encode_line;
  const char *decode_line;
  const char *sox_type;  // sox's name for a headerless file of these codes
};

const Law kLaws[] = {
    {"alaw", true, G711LinearToALaw, G711ALawToLinear, G711ALawEncodeBlock, G711ALawDecodeBlock,
     "G711a encode start......\n", "G711a decode start......\n", "al"},
    {"mulaw", false, G711LinearToMuLaw, G711MuLawToLinear, G711MuLawEncodeBlock, G711MuLawDecodeBlock,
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
  const bool alaw = law.alaw;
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
    const uint8_t expected = (!law.alaw && code == 0x7F) ? 0xFF : code;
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
  using Encoder = uint8_t (*)(int);
  const Encoder alaw = G711LinearToALaw, mulaw = G711LinearToMuLaw;
  struct Encode {
    Encoder f;
    int sample;
    int code;
  };
  const Encode encodes[] = {
      {alaw, 0, 0xD5},      {alaw, 255, 0xDA},
      {alaw, 256, 0xC5},    {alaw, 4095, 0x9A},
      {alaw, 4096, 0x85},   {alaw, 32767, 0xAA},
      {alaw, -1, 0x55},     {alaw, -7, 0x55},
      {alaw, -8, 0x55},     {alaw, -23, 0x55},
      {alaw, -24, 0x54},    {alaw, -4096, 0x1A},
      {alaw, -32768, 0x2A}, {alaw, 40000, 0xAA},
      {alaw, -40000, 0x2A}, {mulaw, 0, 0xFF},
      {mulaw, 1, 0xFF},     {mulaw, 7, 0xFE},
      {mulaw, 16, 0xFD},    {mulaw, 32767, 0x80},
      {mulaw, -1, 0x7F},    {mulaw, -8, 0x7E},
      {mulaw, -32768, 0x00},
  };
  for (const Encode &e : encodes) {
    EXPECT_EQ(e.f(e.sample), e.code) << (e.f == alaw ? "A-law " : "mu-law ") << e.sample;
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

// The accuracy table of docs/c-interface.md: where this library's encoders leave the
// reference, and by how much. Any other change to the arithmetic shows up here as an input
// outside the set.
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

// The codec's public calls.

using PublicEncoder = int (*)(const int16_t *, size_t, uint8_t *, int);

const int kAllRules[] = {G711_RULES_LIBRARY, G711_RULES_G191, G711_RULES_AUDIOOP, G711_RULES_ALAWMULAW};

std::vector<uint8_t> EncodeAll(PublicEncoder encode, int rules) {
  const std::vector<int16_t> samples = AllSamples();
  std::vector<uint8_t> codes(samples.size());
  EXPECT_EQ(encode(samples.data(), samples.size(), codes.data(), rules), 0);
  return codes;
}

// FNV-1a: one figure for 65536 codes, the same on every platform.
uint32_t Digest(const uint8_t *data, std::size_t size) {
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

// Every rules value of both encoders on all 65536 inputs: the block loop against the
// sample function, and a digest that pins the codes on every platform (the Python test
// holds audioop to the same codes on Linux).
TEST(CodecApi, EveryRulesValueEncodesAllInputsAsItsSampleFunctionAndDigest) {
  const struct {
    const char *law;
    int rules;
    PublicEncoder encode;
    uint8_t (*sample)(int, G711Rules);
    uint32_t digest;
  } cases[] = {
      {"A-law library", G711_RULES_LIBRARY, G711ALawEncode, G711LinearToALaw, 0xf11db532u},
      {"A-law G.191", G711_RULES_G191, G711ALawEncode, G711LinearToALaw, 0x826fe2c5u},
      {"A-law audioop", G711_RULES_AUDIOOP, G711ALawEncode, G711LinearToALaw, 0x826fe2c5u},
      {"mu-law library", G711_RULES_LIBRARY, G711MuLawEncode, G711LinearToMuLaw, 0xce4a6812u},
      {"mu-law G.191", G711_RULES_G191, G711MuLawEncode, G711LinearToMuLaw, 0xd161f34du},
      {"mu-law audioop", G711_RULES_AUDIOOP, G711MuLawEncode, G711LinearToMuLaw, 0xf2471a71u},
      {"A-law alawmulaw", G711_RULES_ALAWMULAW, G711ALawEncode, G711LinearToALaw, 0x0468113au},
      {"mu-law alawmulaw", G711_RULES_ALAWMULAW, G711MuLawEncode, G711LinearToMuLaw, 0xce4a6812u},
  };
  for (const auto &c : cases) {
    const std::vector<uint8_t> codes = EncodeAll(c.encode, c.rules);
    for (int x = -32768; x <= 32767; ++x) {
      ASSERT_EQ(codes[x + 32768], c.sample(x, static_cast<G711Rules>(c.rules))) << c.law << " " << x;
    }
    EXPECT_EQ(Digest(codes.data(), codes.size()), c.digest) << c.law << std::hex << " 0x"
                                                             << Digest(codes.data(), codes.size());
  }
  // The library's own rules are the codes the file export and the block calls write.
  const std::vector<int16_t> samples = AllSamples();
  std::vector<uint8_t> block(samples.size());
  Quietly([&] { return G711ALawEncodeBlock(samples.data(), block.data(), static_cast<int>(2 * samples.size())); });
  EXPECT_EQ(block, EncodeAll(G711ALawEncode, G711_RULES_LIBRARY));
  Quietly([&] { return G711MuLawEncodeBlock(samples.data(), block.data(), static_cast<int>(2 * samples.size())); });
  EXPECT_EQ(block, EncodeAll(G711MuLawEncode, G711_RULES_LIBRARY));
}

// How far the arithmetics are apart, input by input; the G.191 rules also against the
// compressors above, written from the reference's own arithmetic.
TEST(CodecApi, RulesDisagreeOnTheMeasuredNumberOfInputs) {
  std::vector<uint8_t> alaw[4], mulaw[4];
  for (int r : kAllRules) {
    alaw[r] = EncodeAll(G711ALawEncode, r);
    mulaw[r] = EncodeAll(G711MuLawEncode, r);
  }
  for (int x = -32768; x <= 32767; ++x) {
    ASSERT_EQ(alaw[G711_RULES_G191][x + 32768], G191ALaw(static_cast<int16_t>(x))) << x;
    ASSERT_EQ(mulaw[G711_RULES_G191][x + 32768], G191MuLaw(static_cast<int16_t>(x))) << x;
  }
  const auto differ = [](const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
  };
  EXPECT_EQ(differ(alaw[G711_RULES_LIBRARY], alaw[G711_RULES_G191]), 889);
  EXPECT_EQ(differ(alaw[G711_RULES_G191], alaw[G711_RULES_AUDIOOP]), 0);
  EXPECT_EQ(differ(mulaw[G711_RULES_LIBRARY], mulaw[G711_RULES_G191]), 127);
  EXPECT_EQ(differ(mulaw[G711_RULES_G191], mulaw[G711_RULES_AUDIOOP]), 508);
  EXPECT_EQ(differ(mulaw[G711_RULES_LIBRARY], mulaw[G711_RULES_AUDIOOP]), 381);
  EXPECT_EQ(differ(mulaw[G711_RULES_LIBRARY], mulaw[G711_RULES_ALAWMULAW]), 0);
  // alawmulaw's A-law takes -x as a negative sample's magnitude, G.191 -x - 1: they part
  // exactly on the 127 samples -L at the decision levels, where alawmulaw's code is the
  // next one out from zero.
  std::vector<int> levels;  // -L for each magnitude L where the positive codes step up
  for (int x = 1; x <= 32767; ++x) {
    if (alaw[G711_RULES_G191][x + 32768] != alaw[G711_RULES_G191][x - 1 + 32768]) levels.push_back(-x);
  }
  ASSERT_EQ(levels.size(), 127u);
  std::vector<int> parted;
  for (int x = -32768; x <= 32767; ++x) {
    const uint8_t ours = alaw[G711_RULES_ALAWMULAW][x + 32768], g191 = alaw[G711_RULES_G191][x + 32768];
    if (ours == g191) continue;
    parted.push_back(x);
    EXPECT_EQ(G711ALawToLinear(ours) - G711ALawToLinear(g191) < 0, true) << x;
  }
  std::sort(levels.begin(), levels.end());
  EXPECT_EQ(parted, levels);
}

TEST(CodecApi, DecodersGiveTheSampleFunctionsValuesForAll256Codes) {
  uint8_t codes[256];
  for (int c = 0; c < 256; ++c) codes[c] = static_cast<uint8_t>(c);
  int16_t alaw[256], mulaw[256];
  ASSERT_EQ(G711ALawDecode(codes, 256, alaw), 0);
  ASSERT_EQ(G711MuLawDecode(codes, 256, mulaw), 0);
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(alaw[c], G711ALawToLinear(codes[c])) << c;
    EXPECT_EQ(mulaw[c], G711MuLawToLinear(codes[c])) << c;
  }
}

// G.711's conversion tables are not a decode followed by an encode (with the reference
// A-law encoder and audioop's mu-law encoder): they differ on exactly these codes.
TEST(CodecApi, TranscodersDifferFromDecodeThenEncodeOnTheListedCodes) {
  std::vector<int> alaw_codes, mulaw_codes;
  for (int c = 0x00; c <= 0x0F; ++c) alaw_codes.push_back(c);
  for (int c = 0x80; c <= 0x8F; ++c) alaw_codes.push_back(c);
  for (int sign : {0x00, 0x80}) {
    for (int c = 0x20; c <= 0x2E; ++c) mulaw_codes.push_back(sign | c);
    for (int c : {0x3F, 0x4E, 0x4F}) mulaw_codes.push_back(sign | c);
    // Near zero the reference A-law encoder rounds negative values the other way.
    if (sign == 0) {
      for (int c = 0x71; c <= 0x7F; c += 2) mulaw_codes.push_back(c);
    }
  }
  ASSERT_EQ(alaw_codes.size(), 32u);
  ASSERT_EQ(mulaw_codes.size(), 44u);

  std::sort(mulaw_codes.begin(), mulaw_codes.end());

  uint8_t codes[256];
  for (int c = 0; c < 256; ++c) codes[c] = static_cast<uint8_t>(c);
  struct Direction {
    const char *name;
    int (*transcode)(const uint8_t *, size_t, uint8_t *);
    int (*decode)(const uint8_t *, size_t, int16_t *);
    int (*encode)(const int16_t *, size_t, uint8_t *, int);
    int rules;
    uint8_t (*one)(uint8_t);
    const std::vector<int> &expected;
    uint32_t digest;
  };
  const Direction directions[] = {
      {"A-law to mu-law", G711ALawToMuLaw, G711ALawDecode, G711MuLawEncode, G711_RULES_AUDIOOP, G711ALawCodeToMuLaw,
       alaw_codes, 0x8a0b0e61u},
      {"mu-law to A-law", G711MuLawToALaw, G711MuLawDecode, G711ALawEncode, G711_RULES_G191, G711MuLawCodeToALaw,
       mulaw_codes, 0xc5112055u},
  };
  for (const Direction &d : directions) {
    SCOPED_TRACE(d.name);
    uint8_t table[256], decode_encode[256];
    int16_t values[256];
    ASSERT_EQ(d.transcode(codes, 256, table), 0);
    ASSERT_EQ(d.decode(codes, 256, values), 0);
    ASSERT_EQ(d.encode(values, 256, decode_encode, d.rules), 0);
    std::vector<int> differ;
    for (int c = 0; c < 256; ++c) {
      if (table[c] != decode_encode[c]) differ.push_back(c);
      EXPECT_EQ(table[c], d.one(codes[c])) << c;
      EXPECT_EQ(table[c] ^ table[c ^ 0x80], 0x80) << "sign symmetric " << c;
    }
    EXPECT_EQ(differ, d.expected);
    EXPECT_EQ(Digest(table, 256), d.digest) << std::hex << Digest(table, 256);
    // In place: the same buffer in and out.
    uint8_t in_place[256];
    std::memcpy(in_place, codes, 256);
    ASSERT_EQ(d.transcode(in_place, 256, in_place), 0);
    EXPECT_EQ(std::memcmp(in_place, table, 256), 0);
  }
}

// The refusals, in the order the header gives them, and a count of 0 that is no work;
// never a console line. Then every call with counts whose buffers could not exist (more
// than PTRDIFF_MAX bytes on a side, by this platform's limits) and real 4-element buffers.
TEST(CodecApi, RefusalsAndEmptyCalls) {
  int16_t samples[4] = {0, 1, -1, 1000};
  uint8_t codes[4] = {0xD5, 0xFF, 0x00, 0x80};
  const auto check = [&](const std::string &what, int expected, const std::function<int(int16_t *, uint8_t *)> &call) {
    int16_t s[4];
    uint8_t k[4];
    std::memcpy(s, samples, sizeof s);
    std::memcpy(k, codes, sizeof k);
    errno = 0;
    testing::internal::CaptureStdout();
    const int result = call(s, k);
    const int error = errno;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, expected) << what;
    EXPECT_EQ(error, expected == 0 ? 0 : EINVAL) << what;
    EXPECT_EQ(out, "") << what;
    // A refused call or an empty one touches neither buffer.
    EXPECT_EQ(std::memcmp(s, samples, sizeof s), 0) << what;
    EXPECT_EQ(std::memcmp(k, codes, sizeof k), 0) << what;
  };
  struct Case {
    const char *what;
    int (*call)(int16_t *, uint8_t *);
    int result;
  };
  const Case cases[] = {
      {"A-law encode, rules 4", [](int16_t *s, uint8_t *c) { return G711ALawEncode(s, 4, c, 4); }, -1},
      {"A-law encode, rules -1", [](int16_t *s, uint8_t *c) { return G711ALawEncode(s, 4, c, -1); }, -1},
      {"A-law encode, rules 4, nothing", [](int16_t *, uint8_t *) { return G711ALawEncode(nullptr, 0, nullptr, 4); }, -1},
      {"mu-law encode, rules 4, nothing", [](int16_t *, uint8_t *) { return G711MuLawEncode(nullptr, 0, nullptr, 4); }, -1},
      {"mu-law encode, rules 1000", [](int16_t *s, uint8_t *c) { return G711MuLawEncode(s, 4, c, 1000); }, -1},
      {"A-law encode, rules 4, SIZE_MAX", [](int16_t *s, uint8_t *c) { return G711ALawEncode(s, SIZE_MAX, c, 4); }, -1},
      {"mu-law decode, SIZE_MAX, nothing", [](int16_t *, uint8_t *) { return G711MuLawDecode(nullptr, SIZE_MAX, nullptr); }, -1},
      {"A to mu, SIZE_MAX, no output", [](int16_t *, uint8_t *c) { return G711ALawToMuLaw(c, SIZE_MAX, nullptr); }, -1},
      {"A-law encode, no samples", [](int16_t *, uint8_t *c) { return G711ALawEncode(nullptr, 1, c, 0); }, -1},
      {"A-law encode, no codes", [](int16_t *s, uint8_t *) { return G711ALawEncode(s, 1, nullptr, 0); }, -1},
      {"mu-law encode, no samples", [](int16_t *, uint8_t *c) { return G711MuLawEncode(nullptr, 1, c, 2); }, -1},
      {"mu-law encode, no codes", [](int16_t *s, uint8_t *) { return G711MuLawEncode(s, 1, nullptr, 1); }, -1},
      {"A-law decode, no codes", [](int16_t *s, uint8_t *) { return G711ALawDecode(nullptr, 1, s); }, -1},
      {"A-law decode, no samples", [](int16_t *, uint8_t *c) { return G711ALawDecode(c, 1, nullptr); }, -1},
      {"mu-law decode, no codes", [](int16_t *s, uint8_t *) { return G711MuLawDecode(nullptr, 1, s); }, -1},
      {"mu-law decode, no samples", [](int16_t *, uint8_t *c) { return G711MuLawDecode(c, 1, nullptr); }, -1},
      {"A to mu, no input", [](int16_t *, uint8_t *c) { return G711ALawToMuLaw(nullptr, 1, c); }, -1},
      {"A to mu, no output", [](int16_t *, uint8_t *c) { return G711ALawToMuLaw(c, 1, nullptr); }, -1},
      {"mu to A, no input", [](int16_t *, uint8_t *c) { return G711MuLawToALaw(nullptr, 1, c); }, -1},
      {"mu to A, no output", [](int16_t *, uint8_t *c) { return G711MuLawToALaw(c, 1, nullptr); }, -1},
      {"A-law encode nothing", [](int16_t *, uint8_t *) { return G711ALawEncode(nullptr, 0, nullptr, 2); }, 0},
      {"mu-law encode nothing", [](int16_t *, uint8_t *) { return G711MuLawEncode(nullptr, 0, nullptr, 0); }, 0},
      {"A-law decode nothing", [](int16_t *, uint8_t *) { return G711ALawDecode(nullptr, 0, nullptr); }, 0},
      {"mu-law decode nothing", [](int16_t *, uint8_t *) { return G711MuLawDecode(nullptr, 0, nullptr); }, 0},
      {"A to mu nothing", [](int16_t *, uint8_t *) { return G711ALawToMuLaw(nullptr, 0, nullptr); }, 0},
      {"mu to A nothing", [](int16_t *, uint8_t *) { return G711MuLawToALaw(nullptr, 0, nullptr); }, 0},
      {"A-law encode 0 of a buffer", [](int16_t *s, uint8_t *c) { return G711ALawEncode(s, 0, c, 1); }, 0},
      {"mu-law decode 0 of a buffer", [](int16_t *s, uint8_t *c) { return G711MuLawDecode(c, 0, s); }, 0},
  };
  for (const Case &c : cases) check(c.what, c.result, c.call);

  // The largest count each call takes: int16_t samples on one side, or bytes on both.
  constexpr std::size_t kMostCodes = static_cast<std::size_t>(PTRDIFF_MAX);
  constexpr std::size_t kMostSamples = kMostCodes / sizeof(int16_t);
  const struct {
    const char *what;
    int (*call)(int16_t *, uint8_t *, std::size_t);
    std::size_t most;
  } calls[] = {
      {"A-law encode", [](int16_t *s, uint8_t *c, std::size_t n) { return G711ALawEncode(s, n, c, 0); }, kMostSamples},
      {"mu-law encode", [](int16_t *s, uint8_t *c, std::size_t n) { return G711MuLawEncode(s, n, c, 2); }, kMostSamples},
      {"A-law decode", [](int16_t *s, uint8_t *c, std::size_t n) { return G711ALawDecode(c, n, s); }, kMostSamples},
      {"mu-law decode", [](int16_t *s, uint8_t *c, std::size_t n) { return G711MuLawDecode(c, n, s); }, kMostSamples},
      {"A to mu in place", [](int16_t *, uint8_t *c, std::size_t n) { return G711ALawToMuLaw(c, n, c); }, kMostCodes},
      {"mu to A", [](int16_t *s, uint8_t *c, std::size_t n) { return G711MuLawToALaw(c, n, reinterpret_cast<uint8_t *>(s)); }, kMostCodes},
  };
  const struct {
    const char *what;
    std::size_t count;
  } counts[] = {{"SIZE_MAX", SIZE_MAX},
                {"SIZE_MAX / 2 + 1", SIZE_MAX / 2 + 1},
                {"PTRDIFF_MAX + 1", static_cast<std::size_t>(PTRDIFF_MAX) + 1}};
  for (const auto &c : calls) {
    for (const auto &n : counts) {
      check(std::string(c.what) + ", " + n.what, -1, [&](int16_t *s, uint8_t *k) { return c.call(s, k, n.count); });
    }
    check(std::string(c.what) + ", the largest count + 1", -1, [&](int16_t *s, uint8_t *k) { return c.call(s, k, c.most + 1); });
  }
}

// Every code path of this build that this CPU runs, forced through its own loops: all
// inputs, every short length and offset (the wide loops hand their tails to the portable
// ones), and the transcoders in place.
TEST(CodecPaths, EveryPathGivesThePortableLoopsResultsOnAllInputs) {
  const G711Kernels *portable = G711PathKernels(G711Path::kPortable);
  ASSERT_NE(portable, nullptr);
  const struct {
    const char *name;
    G711Path path;
  } paths[] = {{"portable", G711Path::kPortable}, {"avx2", G711Path::kAvx2}};
  const std::vector<int16_t> samples = AllSamples();
  // Every code, then again from an odd start so that each code meets every lane.
  std::vector<uint8_t> codes(3 * 256 + 17);
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint8_t>(i < 256 ? i : i * 7 + 3);

  for (const auto &p : paths) {
    const G711Kernels *k = G711PathKernels(p.path);
    if (k == nullptr) {
      std::printf("path %s: not in this build or not on this CPU\n", p.name);
      continue;
    }
    SCOPED_TRACE(p.name);
    for (int r : kAllRules) {
      std::vector<uint8_t> ours(samples.size()), reference(samples.size());
      k->alaw_encode[r](samples.data(), ours.data(), samples.size());
      portable->alaw_encode[r](samples.data(), reference.data(), samples.size());
      ASSERT_EQ(ours, reference) << "A-law rules " << r;
      for (int x = -32768; x <= 32767; ++x) {
        ASSERT_EQ(ours[x + 32768], G711LinearToALaw(x, static_cast<G711Rules>(r))) << r << " " << x;
      }
      k->mulaw_encode[r](samples.data(), ours.data(), samples.size());
      portable->mulaw_encode[r](samples.data(), reference.data(), samples.size());
      ASSERT_EQ(ours, reference) << "mu-law rules " << r;
      for (int x = -32768; x <= 32767; ++x) {
        ASSERT_EQ(ours[x + 32768], G711LinearToMuLaw(x, static_cast<G711Rules>(r))) << r << " " << x;
      }
    }
    std::vector<int16_t> decoded(codes.size()), decoded_reference(codes.size());
    k->alaw_decode(codes.data(), decoded.data(), codes.size());
    portable->alaw_decode(codes.data(), decoded_reference.data(), codes.size());
    EXPECT_EQ(decoded, decoded_reference);
    for (std::size_t i = 0; i < codes.size(); ++i) ASSERT_EQ(decoded[i], G711ALawToLinear(codes[i])) << i;
    k->mulaw_decode(codes.data(), decoded.data(), codes.size());
    portable->mulaw_decode(codes.data(), decoded_reference.data(), codes.size());
    EXPECT_EQ(decoded, decoded_reference);
    for (std::size_t i = 0; i < codes.size(); ++i) ASSERT_EQ(decoded[i], G711MuLawToLinear(codes[i])) << i;

    const struct {
      const char *name;
      void (*ours)(const uint8_t *, uint8_t *, std::size_t);
      void (*reference)(const uint8_t *, uint8_t *, std::size_t);
      uint8_t (*code)(uint8_t);
    } transcoders[] = {{"A to mu", k->alaw_to_mulaw, portable->alaw_to_mulaw, G711ALawCodeToMuLaw},
                       {"mu to A", k->mulaw_to_alaw, portable->mulaw_to_alaw, G711MuLawCodeToALaw}};
    for (const auto &t : transcoders) {
      std::vector<uint8_t> ours(codes.size()), reference(codes.size()), in_place = codes;
      t.ours(codes.data(), ours.data(), codes.size());
      t.reference(codes.data(), reference.data(), codes.size());
      EXPECT_EQ(ours, reference) << t.name;
      for (std::size_t i = 0; i < codes.size(); ++i) ASSERT_EQ(ours[i], t.code(codes[i])) << t.name << " " << i;
      t.ours(in_place.data(), in_place.data(), in_place.size());
      EXPECT_EQ(in_place, reference) << t.name << " in place";
    }

    // Short calls write exactly their own elements.
    for (int offset = 0; offset < 3; ++offset) {
      for (int n = 0; n <= 100; ++n) {
        const auto count = static_cast<std::size_t>(n);
        std::vector<uint8_t> out(160, 0x33), expected(160, 0x33);
        std::vector<int16_t> back(160, 0x3333), expected_back(160, 0x3333);
        for (int r : kAllRules) {
          k->alaw_encode[r](&samples[12345 + offset], &out[offset], count);
          portable->alaw_encode[r](&samples[12345 + offset], &expected[offset], count);
          ASSERT_EQ(out, expected) << "A-law " << r << " " << offset << " " << n;
          k->mulaw_encode[r](&samples[40000 + offset], &out[offset], count);
          portable->mulaw_encode[r](&samples[40000 + offset], &expected[offset], count);
          ASSERT_EQ(out, expected) << "mu-law " << r << " " << offset << " " << n;
        }
        k->alaw_decode(&codes[offset], &back[offset], count);
        portable->alaw_decode(&codes[offset], &expected_back[offset], count);
        ASSERT_EQ(back, expected_back) << offset << " " << n;
        k->mulaw_decode(&codes[offset], &back[offset], count);
        portable->mulaw_decode(&codes[offset], &expected_back[offset], count);
        ASSERT_EQ(back, expected_back) << offset << " " << n;
        k->alaw_to_mulaw(&codes[offset], &out[offset], count);
        portable->alaw_to_mulaw(&codes[offset], &expected[offset], count);
        ASSERT_EQ(out, expected) << offset << " " << n;
        k->mulaw_to_alaw(&codes[offset], &out[offset], count);
        portable->mulaw_to_alaw(&codes[offset], &expected[offset], count);
        ASSERT_EQ(out, expected) << offset << " " << n;
      }
    }
  }
}

}  // namespace
