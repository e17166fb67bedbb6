// G.711's conversion tables between the laws, all 256 codes each way, against spandsp,
// which follows the Recommendation's tables.
#include <gtest/gtest.h>

#include <cstdint>

#include "KestromAudioG711EVC.h"

#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>  // before g711.h, whose inline encoders use it
#include <spandsp/g711.h>

namespace {

TEST(Transcode, EveryCodeConvertsAsSpandspConvertsIt) {
  uint8_t codes[256], to_mulaw[256], to_alaw[256];
  for (int c = 0; c < 256; ++c) codes[c] = static_cast<uint8_t>(c);
  ASSERT_EQ(G711ALawToMuLaw(codes, 256, to_mulaw), 0);
  ASSERT_EQ(G711MuLawToALaw(codes, 256, to_alaw), 0);
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(to_mulaw[c], alaw_to_ulaw(codes[c])) << "A-law code " << c;
    EXPECT_EQ(to_alaw[c], ulaw_to_alaw(codes[c])) << "mu-law code " << c;
  }
}

}  // namespace
