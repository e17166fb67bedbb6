// The capture library on its own: RTP headers whose lengths run past the datagram, IPv4
// fragments put back together whatever order they come in, SIP's start lines and
// Content-Length, and TCP flows put back in order within their bounds, whatever the
// segments do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "capture/dispatch.h"
#include "capture/packet.h"
#include "capture/rtp_streams.h"
#include "capture/tcp.h"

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

std::vector<uint8_t> Bytes(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(CaptureSip, StartLinesAreToldFromEverythingElse) {
  const struct {
    const char *text;
    bool sip;
  } cases[] = {
      {"INVITE sip:bob@example.com SIP/2.0\r\nVia: x\r\n", true},
      {"BYE sips:bob@[2001:db8::1]:5061 SIP/2.0\n", true},
      {"SIP/2.0 200 OK\r\n", true},
      {"SIP/2.0 180\r\n", true},
      {"SIP/2.0 20 OK\r\n", false},
      {"SIP/2.0 2000 OK\r\n", false},
      {"invite sip:bob SIP/2.0\r\n", false},
      {"INVITE sip:bob SIP/2.0", false},         // no line end yet
      {"INVITE sip:bob HTTP/1.1\r\n", false},
      {"INVITE  SIP/2.0\r\n", false},            // no Request-URI
      {"GET / HTTP/1.1\r\n", false},
      {"HTTP/1.1 200 OK\r\n", false},
      {"INVITE sip:b\x01ob SIP/2.0\r\n", false},
      {"\x80\x08\x00\x01SIP/2.0 200 OK\r\n", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<uint8_t> b = Bytes(c.text);
    EXPECT_EQ(LooksLikeSip(b.data(), b.size()), c.sip);
  }
}

TEST(CaptureSip, ContentLengthInFullAndCompactForm) {
  const struct {
    const char *headers;
    long length;
  } cases[] = {
      {"INVITE sip:b SIP/2.0\r\nContent-Length: 120\r\n\r\n", 120},
      {"INVITE sip:b SIP/2.0\r\ncontent-length:7\r\n\r\n", 7},
      {"INVITE sip:b SIP/2.0\r\nCONTENT-LENGTH \t: 7 \r\n\r\n", 7},
      {"SIP/2.0 200 OK\r\nl: 12\r\n\r\n", 12},
      {"SIP/2.0 200 OK\nL:3\n\n", 3},
      {"SIP/2.0 200 OK\r\nVia: x\r\n\r\n", 0},
      {"SIP/2.0 200 OK\r\nContent-Length-X: 5\r\nLength: 4\r\n\r\n", 0},
      {"SIP/2.0 200 OK\r\nContent-Length: abc\r\n\r\n", -1},
      {"SIP/2.0 200 OK\r\nContent-Length: 12x\r\n\r\n", -1},
      {"SIP/2.0 200 OK\r\nContent-Length:\r\n\r\n", -1},
      {"SIP/2.0 200 OK\r\nContent-Length: 1234567890\r\n\r\n", -1},
      {"SIP/2.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 9\r\n\r\n", 5},
      {"Content-Length: 5\r\n\r\n", 0},  // a start line is no header
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.headers);
    const std::vector<uint8_t> b = Bytes(c.headers);
    EXPECT_EQ(SipContentLength(b.data(), b.size()), c.length);
  }
}

// What a flow handed on, in order: "S:" and the message for SIP, "R:" and the frame for RTP.
struct Recorder : PacketHandler {
  std::vector<std::string> got;
  void Datagram(const UdpDatagram &d, double) override {
    got.push_back("R:" + std::string(reinterpret_cast<const char *>(d.payload), d.size));
  }
  void Sip(const FlowKey &, bool tcp, double, const uint8_t *m, std::size_t size) override {
    EXPECT_TRUE(tcp);
    got.push_back("S:" + std::string(reinterpret_cast<const char *>(m), size));
  }
};

TcpSegment Seg(uint32_t seq, const std::string &bytes, uint8_t flags = 0, uint16_t sport = 5060) {
  TcpSegment s;
  s.flow.src.port = sport;
  s.flow.dst.port = 5060;
  s.flow.src.addr[0] = 10;
  s.seq = seq;
  s.flags = flags;
  s.payload = reinterpret_cast<const uint8_t *>(bytes.data());
  s.size = bytes.size();
  return s;
}

// Feeds the stream's bytes, from seq, cut at the given places.
void Feed(TcpFlows *flows, Recorder *r, uint32_t seq, const std::string &stream, std::vector<std::size_t> cuts) {
  cuts.push_back(stream.size());
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    const std::string part = stream.substr(at, cut - at);
    flows->Segment(Seg(seq + static_cast<uint32_t>(at), part), 1.0, r);
    at = cut;
  }
}

const std::string kInvite =
    "INVITE sip:bob@b SIP/2.0\r\nCall-ID: 1\r\nContent-Length: 21\r\n\r\nv=0\r\nSIP/2.0 200 OK\r\n";
const std::string kOk = "SIP/2.0 200 OK\r\nl: 0\r\n\r\n";
const std::string kBye = "BYE sip:bob@b SIP/2.0\nCall-ID: 1\n\n";

TEST(CaptureTcp, SipMessagesComeWholeHoweverTheSegmentsCutThem) {
  const std::string stream = kInvite + "\r\n\r\n" + kOk + kBye;  // a keep-alive between
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    TcpFlows flows;
    Recorder r;
    Feed(&flows, &r, 0xFFFFFFF0u, stream, {cut, std::min(cut + 7, stream.size() - 1)});  // through the wrap
    EXPECT_EQ(r.got, (std::vector<std::string>{"S:" + kInvite, "S:" + kOk, "S:" + kBye}));
    EXPECT_EQ(flows.counts.sip_messages, 3u);
  }
}

TEST(CaptureTcp, ReorderedRetransmittedAndOverlappingSegmentsGiveTheBytesOnce) {
  const std::string stream = kInvite + kOk + kBye + kInvite;
  std::vector<std::pair<std::size_t, std::size_t>> pieces;  // [begin, end) of the stream
  for (std::size_t at = 0; at < stream.size(); at += 13) pieces.emplace_back(at, std::min(at + 13, stream.size()));
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::pair<std::size_t, std::size_t>> sent = pieces;
    // Reordered within a few places, some sent twice, some grown into the next.
    for (std::size_t i = 0; i + 1 < sent.size(); ++i)
      if (rng() % 3 == 0) std::swap(sent[i], sent[i + 1]);
    for (std::size_t i = 0; i < sent.size(); i += 1 + rng() % 5) sent.insert(sent.begin() + static_cast<long>(i), sent[i]);
    for (auto &p : sent)
      if (rng() % 4 == 0) p.second = std::min(p.second + 5, stream.size());
    TcpFlows flows;
    Recorder r;
    flows.Segment(Seg(99, "", kTcpSyn), 0.5, &r);
    for (const auto &p : sent) flows.Segment(Seg(100 + static_cast<uint32_t>(p.first), stream.substr(p.first, p.second - p.first)), 1.0, &r);
    EXPECT_EQ(r.got, (std::vector<std::string>{"S:" + kInvite, "S:" + kOk, "S:" + kBye, "S:" + kInvite}));
    EXPECT_GT(flows.counts.retransmitted_bytes, 0u);
    EXPECT_EQ(flows.HeldBytes(), 0u);
  }
}

std::string Framed(uint32_t ssrc, int count, std::size_t payload = 20) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::string rtp = {'\x80', '\x08', 0, static_cast<char>(i), 0, 0, 0, static_cast<char>(i)};
    for (int k = 3; k >= 0; --k) rtp += static_cast<char>(ssrc >> (8 * k));
    rtp += std::string(payload, static_cast<char>('a' + i % 26));
    out += static_cast<char>(rtp.size() >> 8);
    out += static_cast<char>(rtp.size());
    out += rtp;
  }
  return out;
}

TEST(CaptureTcp, WhatAFlowCarriesIsJudgedByItsFirstBytes) {
  const std::string rtp = Framed(0x1234, 5);
  const struct {
    const char *what;
    std::string stream;
    std::size_t sip, rtp;
  } cases[] = {
      {"SIP", kOk + kBye, 2, 0},
      {"framed RTP", rtp, 0, 5},
      {"SIP begun before the capture", "ength: 0\r\n\r\n" + kOk + kBye, 2, 0},
      {"a stray frame before RTP", Framed(1, 1) + Framed(2, 4), 0, 4},
      {"RTP begun before the capture", rtp.substr(7), 0, 4},
      {"two frames only", Framed(1, 2), 0, 0},
      {"binary", std::string("\x16\x03\x01\x02\x00", 5) + std::string(3000, 'x'), 0, 0},
      {"text with no SIP in 2 KB", std::string(2100, 'x') + "\n" + kOk, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TcpFlows flows;
    Recorder r;
    Feed(&flows, &r, 1, c.stream, {});
    std::size_t sip = 0, frames = 0;
    for (const std::string &g : r.got) (g[0] == 'S' ? sip : frames) += 1;
    EXPECT_EQ(sip, c.sip);
    EXPECT_EQ(frames, c.rtp);
  }
}

TEST(CaptureTcp, OversizedOrUnparsableMessagesAreSkippedAndTheNextStillComes) {
  const std::string huge = "SIP/2.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'b');
  const std::string bad = "SIP/2.0 200 OK\r\nContent-Length: x\r\n\r\n";
  const std::string no_end = "SIP/2.0 200 OK\r\nVia: " + std::string(TcpFlows::kMaxSipMessage, 'v');
  const struct {
    const char *what;
    std::string stream;
  } cases[] = {{"body past the bound", huge + kOk}, {"bad length", bad + kOk}, {"headers past the bound", no_end + "\r\n\r\n" + kOk}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TcpFlows flows;
    Recorder r;
    std::vector<std::size_t> cuts;
    for (std::size_t at = 1400; at < c.stream.size(); at += 1400) cuts.push_back(at);
    Feed(&flows, &r, 1, c.stream, cuts);
    EXPECT_EQ(flows.counts.sip_dropped, 1u);
    ASSERT_FALSE(r.got.empty());
    EXPECT_EQ(r.got.back(), "S:" + kOk);
    EXPECT_LE(flows.HeldBytes(), TcpFlows::kMaxSipMessage + 1400);
  }
}

TEST(CaptureTcp, AGapTheCaptureNeverFillsIsSkippedOnceTheHeldBoundIsReached) {
  const std::string rtp = Framed(7, 200);
  const std::size_t frame = rtp.size() / 200;
  TcpFlows flows;
  Recorder r;
  // Frames 0-4, then frame 5 lost, then the rest one frame a segment.
  flows.Segment(Seg(1000, rtp.substr(0, 5 * frame)), 1.0, &r);
  for (std::size_t i = 6; i < 200; ++i) flows.Segment(Seg(1000 + static_cast<uint32_t>(i * frame), rtp.substr(i * frame, frame)), 1.0, &r);
  EXPECT_EQ(flows.counts.gaps, 1u);
  EXPECT_GE(flows.counts.out_of_order, TcpFlows::kMaxHeldSegments);
  EXPECT_EQ(r.got.size(), 199u);
  // A segment absurdly far ahead is not held.
  flows.Segment(Seg(1000 + (1u << 30), rtp.substr(0, frame)), 1.0, &r);
  EXPECT_EQ(flows.counts.segments_dropped, 1u);
}

TEST(CaptureTcp, FlowsAreBoundedResetAndExpired) {
  TcpFlows flows;
  Recorder r;
  const std::string start = "SIP/2.0 200 OK\r\n";
  for (std::size_t i = 0; i < TcpFlows::kMaxFlows + 10; ++i) {
    TcpSegment s = Seg(1, start, 0, static_cast<uint16_t>(i));
    s.flow.src.addr[1] = static_cast<uint8_t>(i >> 16);
    flows.Segment(s, 1.0, &r);
  }
  EXPECT_EQ(flows.Flows(), TcpFlows::kMaxFlows);
  EXPECT_EQ(flows.counts.flows_refused, 10u);
  EXPECT_GT(flows.HeldBytes(), 0u);
  // Quiet past kIdle: they all go, and a new one is taken.
  flows.Segment(Seg(1, kOk, 0, 1), 1.0 + TcpFlows::kIdle + 2, &r);
  EXPECT_EQ(flows.counts.flows_expired, TcpFlows::kMaxFlows);
  EXPECT_EQ(flows.Flows(), 1u);
  EXPECT_EQ(r.got, std::vector<std::string>{"S:" + kOk});
  // RST forgets a flow and what it held; FIN ends it once nothing is missing.
  flows.Segment(Seg(100, "SIP/2.0 180 Ringing\r\n", 0, 2), 80.0, &r);
  flows.Segment(Seg(0, "", kTcpRst, 2), 80.0, &r);
  flows.Segment(Seg(1 + static_cast<uint32_t>(kOk.size()), "", kTcpFin, 1), 80.0, &r);
  EXPECT_EQ(flows.Flows(), 0u);
  EXPECT_EQ(flows.HeldBytes(), 0u);
}

TEST(CaptureTcp, ANewConnectionOnTheSamePortsStartsAfresh) {
  TcpFlows flows;
  Recorder r;
  flows.Segment(Seg(10, "", kTcpSyn), 1.0, &r);
  flows.Segment(Seg(11, "SIP/2.0 200 OK\r\nl: 5\r\n\r\nab"), 1.0, &r);  // body never finished
  flows.Segment(Seg(5000, "", kTcpSyn), 2.0, &r);
  flows.Segment(Seg(5001, kOk), 2.0, &r);
  EXPECT_EQ(r.got, std::vector<std::string>{"S:" + kOk});
}

TEST(CaptureTcp, TheEndOfTheCaptureSkipsOpenGaps) {
  TcpFlows flows;
  Recorder r;
  flows.Segment(Seg(1, kOk.substr(0, 5)), 1.0, &r);
  flows.Segment(Seg(1 + static_cast<uint32_t>(kOk.size()), kBye), 1.0, &r);  // the rest of kOk lost
  EXPECT_TRUE(r.got.empty());
  flows.Finish(&r);
  EXPECT_EQ(r.got, std::vector<std::string>{"S:" + kBye});
}

// Raw IPv4 from 10.0.0.1 to 10.0.0.2 of the protocol, with the transport's bytes.
std::vector<uint8_t> Ipv4(uint8_t protocol, const std::vector<uint8_t> &transport) {
  const uint8_t head[20] = {0x45, 0, 0, 0, 0, 1, 0, 0, 64, protocol, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
  std::vector<uint8_t> ip(sizeof head + transport.size());
  std::copy(head, head + sizeof head, ip.begin());
  std::copy(transport.begin(), transport.end(), ip.begin() + sizeof head);
  ip[2] = static_cast<uint8_t>(ip.size() >> 8);
  ip[3] = static_cast<uint8_t>(ip.size());
  return ip;
}

std::vector<uint8_t> UdpFrame(const std::string &payload, uint16_t sport = 6000, uint16_t dport = 7000) {
  const std::size_t length = 8 + payload.size();
  std::vector<uint8_t> u = {static_cast<uint8_t>(sport >> 8), static_cast<uint8_t>(sport),
                            static_cast<uint8_t>(dport >> 8), static_cast<uint8_t>(dport),
                            static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0, 0};
  u.insert(u.end(), payload.begin(), payload.end());
  return Ipv4(17, u);
}

std::vector<uint8_t> TcpFrame(uint32_t seq, uint8_t flags, const std::string &payload) {
  std::vector<uint8_t> t = {0x17, 0x70, 0x13, 0xC4, static_cast<uint8_t>(seq >> 24), static_cast<uint8_t>(seq >> 16),
                            static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 0, 0x50, flags,
                            0xFF, 0xFF, 0, 0, 0, 0};
  t.insert(t.end(), payload.begin(), payload.end());
  return Ipv4(6, t);
}

// Each frame's datagram or message, as the handler got it: "U"/"T" for SIP over UDP or
// TCP, "R" for an RTP candidate, with the source port and the bytes.
struct DispatchRecorder : PacketHandler {
  std::vector<std::string> got;
  void Datagram(const UdpDatagram &d, double) override {
    got.push_back("R" + std::to_string(d.flow.src.port) + ":" + std::string(reinterpret_cast<const char *>(d.payload), d.size));
  }
  void Sip(const FlowKey &flow, bool tcp, double, const uint8_t *m, std::size_t size) override {
    got.push_back((tcp ? "T" : "U") + std::to_string(flow.src.port) + ":" +
                  std::string(reinterpret_cast<const char *>(m), size));
  }
};

TEST(CaptureDispatch, SipGoesToSipOnAnyPortAndTheRestToTheStreams) {
  const std::string rtp = std::string("\x80\x08\x00\x01\x00\x00\x00\xa0\x00\x00\x00\x07", 12) + "abcd";
  const std::string options = "OPTIONS sip:x@y SIP/2.0\r\nl: 0\r\n\r\n";
  const struct {
    const char *what;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::string> got;
  } cases[] = {
      {"RTP", {UdpFrame(rtp)}, {"R6000:" + rtp}},
      {"a SIP request over UDP", {UdpFrame(options, 40000, 40001)}, {"U40000:" + options}},
      {"a SIP response over UDP", {UdpFrame(kOk)}, {"U6000:" + kOk}},
      {"text that is not SIP", {UdpFrame("INVITE sip:x@y HTTP/1.1\r\n")}, {"R6000:INVITE sip:x@y HTTP/1.1\r\n"}},
      {"an empty datagram", {UdpFrame("")}, {"R6000:"}},
      {"SIP over TCP in two segments",
       {TcpFrame(99, kTcpSyn, ""), TcpFrame(100, 0x18, options.substr(0, 9)), TcpFrame(109, 0x18, options.substr(9))},
       {"T6000:" + options}},
      {"RTP framed over TCP",
       {TcpFrame(5, 0x18, Framed(9, 3).substr(0, 50)), TcpFrame(55, 0x18, Framed(9, 3).substr(50))},
       {"R6000:" + Framed(9, 3).substr(2, 32), "R6000:" + Framed(9, 3).substr(36, 32),
        "R6000:" + Framed(9, 3).substr(70, 32)}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Dispatcher dispatcher;
    DispatchRecorder r;
    for (const std::vector<uint8_t> &f : c.frames)
      EXPECT_NE(dispatcher.Frame(kLinkRaw, 1.0, f.data(), f.size(), f.size(), &r), FrameKind::kMalformed);
    dispatcher.Finish(&r);
    EXPECT_EQ(r.got, c.got);
  }
}

TEST(CaptureDispatch, NestingPastTheBoundIsMalformedAndCounted) {
  // UDP in IP in IP, depth times over.
  for (int depth : {kMaxTunnels, kMaxTunnels + 1}) {
    SCOPED_TRACE(depth);
    std::vector<uint8_t> frame = UdpFrame("x");
    for (int k = 0; k < depth; ++k) frame = Ipv4(4, frame);
    Dispatcher dispatcher;
    DispatchRecorder r;
    const FrameKind kind = dispatcher.Frame(kLinkRaw, 1.0, frame.data(), frame.size(), frame.size(), &r);
    EXPECT_EQ(kind, depth <= kMaxTunnels ? FrameKind::kUdp : FrameKind::kMalformed);
    EXPECT_EQ(dispatcher.parser.too_deep, depth <= kMaxTunnels ? 0u : 1u);
    // Cut short of its wire length, the same frame is cut, not malformed.
    if (depth > kMaxTunnels) continue;
    EXPECT_EQ(dispatcher.Frame(kLinkRaw, 1.0, frame.data(), frame.size() - 1, frame.size(), &r), FrameKind::kCut);
  }
}

}  // namespace

