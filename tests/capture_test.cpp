// The capture library on its own: RTP headers whose lengths run past the datagram, and
// IPv4 fragments put back together whatever order they come in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "capture/packet.h"
#include "capture/rtp_streams.h"

namespace {

std::vector<uint8_t> RtpBytes(uint8_t first, uint8_t pt, std::vector<uint8_t> rest) {
  const uint8_t head[] = {first, pt, 0x12, 0x34, 0, 0, 0x01, 0x40, 0xAA, 0xBB, 0xCC, 0xDD};
  rest.insert(rest.begin(), head, head + sizeof head);
  return rest;
}

TEST(CaptureRtp, HeaderLengthsAreCheckedAgainstTheDatagram) {
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    bool ok;
    std::size_t payload_at, payload_size;
  };
  const std::vector<Case> cases = {
      {"plain", RtpBytes(0x80, 0, {1, 2, 3}), true, 12, 3},
      {"short of a header", std::vector<uint8_t>(11, 0x80), false, 0, 0},
      {"version 1", RtpBytes(0x40, 0, {1}), false, 0, 0},
      {"RTCP sender report", RtpBytes(0x80, 72, {1}), false, 0, 0},
      {"RTCP APP", RtpBytes(0x80, 76, {1}), false, 0, 0},
      {"payload type 77 is RTP", RtpBytes(0x80, 77, {1}), true, 12, 1},
      {"one CSRC", RtpBytes(0x81, 8, {9, 9, 9, 9, 5}), true, 16, 1},
      {"CSRCs past the end", RtpBytes(0x82, 8, {9, 9, 9, 9}), false, 0, 0},
      {"extension of one word", RtpBytes(0x90, 0, {0xBE, 0xDE, 0, 1, 7, 7, 7, 7, 5, 6}), true, 20, 2},
      {"extension head cut short", RtpBytes(0x90, 0, {0xBE, 0xDE, 0}), false, 0, 0},
      {"extension past the end", RtpBytes(0x90, 0, {0xBE, 0xDE, 0, 2, 7, 7, 7, 7}), false, 0, 0},
      {"padding", RtpBytes(0xA0, 0, {1, 2, 0, 2}), true, 12, 2},
      {"padding of the whole payload", RtpBytes(0xA0, 0, {0, 0, 3}), true, 12, 0},
      {"padding of zero bytes", RtpBytes(0xA0, 0, {1, 0}), false, 0, 0},
      {"padding past the payload", RtpBytes(0xA0, 0, {1, 3}), false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RtpHeader h;
    ASSERT_EQ(ParseRtp(c.bytes.data(), c.bytes.size(), &h), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(h.payload - c.bytes.data(), static_cast<std::ptrdiff_t>(c.payload_at));
    EXPECT_EQ(h.size, c.payload_size);
    EXPECT_EQ(h.seq, 0x1234);
    EXPECT_EQ(h.timestamp, 0x140u);
    EXPECT_EQ(h.ssrc, 0xAABBCCDDu);
  }
}

// A raw IPv4 fragment of a UDP datagram: offset in 8-byte units.
std::vector<uint8_t> Fragment(const std::vector<uint8_t> &datagram, std::size_t begin, std::size_t end, bool more) {
  std::vector<uint8_t> f(datagram.begin() + static_cast<std::ptrdiff_t>(begin),
                         datagram.begin() + static_cast<std::ptrdiff_t>(end));
  const uint8_t head[] = {0x45, 0, 0, 0, 0x12, 0x34, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
  f.insert(f.begin(), head, head + sizeof head);
  const std::size_t total = 20 + (end - begin);
  f[2] = static_cast<uint8_t>(total >> 8);
  f[3] = static_cast<uint8_t>(total);
  const std::size_t units = begin / 8;
  f[6] = static_cast<uint8_t>((more ? 0x20 : 0) | (units >> 8));
  f[7] = static_cast<uint8_t>(units);
  return f;
}

TEST(CaptureFrames, FragmentsInEveryOrderMakeTheSameDatagram) {
  std::vector<uint8_t> payload(40);
  std::iota(payload.begin(), payload.end(), uint8_t{1});
  std::vector<uint8_t> datagram = payload;
  const uint8_t udp[] = {0x0F, 0xA0, 0x13, 0x88, 0, 48, 0, 0};  // ports 4000 -> 5000
  datagram.insert(datagram.begin(), udp, udp + sizeof udp);
  const std::vector<std::vector<uint8_t>> pieces = {Fragment(datagram, 0, 16, true), Fragment(datagram, 16, 32, true),
                                                    Fragment(datagram, 32, 48, false)};
  std::vector<int> order = {0, 1, 2};
  do {
    FrameParser parser;
    int complete = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::vector<uint8_t> &frame = pieces[static_cast<std::size_t>(order[i])];
      UdpDatagram d;
      const FrameKind kind = ParseFrame(&parser, kLinkRaw, 1.0, frame.data(), frame.size(), &d);
      if (i + 1 < order.size()) {
        EXPECT_EQ(kind, FrameKind::kHeld);
        continue;
      }
      ASSERT_EQ(kind, FrameKind::kUdp);
      ++complete;
      EXPECT_EQ(d.flow.src.port, 4000);
      EXPECT_EQ(d.flow.dst.port, 5000);
      EXPECT_EQ(std::vector<uint8_t>(d.payload, d.payload + d.size), payload);
    }
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(parser.fragments.Pending(), 0u);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(CaptureFrames, AnIpv4HeaderLongerThanTheFrameIsMalformed) {
  std::vector<uint8_t> frame = {0x4F, 0, 0, 28, 0, 0, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2,
                                0x0F, 0xA0, 0x13, 0x88, 0, 8, 0, 0};
  FrameParser parser;
  UdpDatagram d;
  EXPECT_EQ(ParseFrame(&parser, kLinkRaw, 0.0, frame.data(), frame.size(), &d), FrameKind::kMalformed);
  frame[0] = 0x45;
  EXPECT_EQ(ParseFrame(&parser, kLinkRaw, 0.0, frame.data(), frame.size(), &d), FrameKind::kUdp);
}

}  // namespace
