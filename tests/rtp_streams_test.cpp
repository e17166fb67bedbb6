// The stream logic's counts, through its own interface: candidates given up when the
// table is full, streams past the limit each counted once, what is not decoded, audio
// that looks encrypted, and the window's memory against its bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "capture/packet.h"
#include "capture/rtp_streams.h"

namespace {

struct Recorder : AudioSink {
  std::size_t begun = 0;
  uint64_t samples = 0;
  bool Begin(Stream &) override {
    ++begun;
    return true;
  }
  void Audio(Stream &, const uint8_t *, std::size_t count) override { samples += count; }
  void End(Stream &) override {}
};

struct Feeder {
  Recorder sink;
  Streams streams{PayloadMap{}, &sink};
  std::vector<uint8_t> bytes;
  void Send(double time, uint32_t src, uint16_t sport, uint32_t ssrc, uint16_t seq, uint32_t ts, uint8_t pt,
            const std::vector<uint8_t> &payload) {
    bytes = {0x80, pt, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), static_cast<uint8_t>(ts >> 24),
             static_cast<uint8_t>(ts >> 16), static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts),
             static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16), static_cast<uint8_t>(ssrc >> 8),
             static_cast<uint8_t>(ssrc)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    UdpDatagram d;
    d.flow.src.addr = {static_cast<uint8_t>(src >> 24), static_cast<uint8_t>(src >> 16), static_cast<uint8_t>(src >> 8),
                       static_cast<uint8_t>(src)};
    d.flow.dst.addr = {10, 0, 0, 2};
    d.flow.src.port = sport;
    d.flow.dst.port = 5000;
    d.payload = bytes.data();
    d.size = bytes.size();
    streams.Datagram(d, time);
  }
};

TEST(RtpStreams, AFullCandidateTableGivesUpOnePacketFlowsAndSaysSo) {
  Feeder f;
  const std::vector<uint8_t> payload(20, 0x55);
  for (uint32_t k = 0; k < 21000; ++k) f.Send(k * 4.0 / 21000, 0x0A090000 + k, 7000, k, 1, 0, 0, payload);
  for (uint16_t i = 0; i < 10; ++i) f.Send(4.5 + i * 0.02, 0x0A000001, 4000, 0xCA11, 100 + i, i * 160u, 0, payload);
  f.streams.Finish();
  EXPECT_EQ(f.streams.counts.candidates_dropped, 1001u);  // 1,000 to fit the flood, 1 for the call
  ASSERT_EQ(f.streams.List().size(), 1u);
  EXPECT_EQ(f.streams.List()[0]->packets, 10u);
  EXPECT_FALSE(f.streams.Unwritten());
}

TEST(RtpStreams, ABurstLargerThanTheTableKeepsTheFlowsItHolds) {
  // 25,000 SSRCs of one flow, round robin, a round in 20 ms: the table keeps its first
  // 20,000 through their three packets instead of giving each up for the next.
  Feeder f;
  const std::vector<uint8_t> payload(20, 0x55);
  for (uint16_t i = 0; i < 3; ++i)
    for (uint32_t k = 0; k < 25000; ++k) f.Send(i * 0.02 + k * 0.02 / 25000, 0x0A000001, 4000, k, i, i * 160u, 0, payload);
  f.streams.Finish();
  EXPECT_EQ(f.streams.List().size(), Streams::kMaxStreams);
  EXPECT_EQ(f.streams.counts.streams_over_limit, 10000u);
  EXPECT_EQ(f.streams.counts.candidates_dropped, 10000u);
}

TEST(RtpStreams, StreamsPastTheLimitAreCountedOnceAndFailTheRun) {
  Feeder f;
  const std::vector<uint8_t> payload(160, 0x55);
  const uint32_t extra = 50;
  for (uint16_t i = 0; i < 12; ++i)
    for (uint32_t k = 0; k < Streams::kMaxStreams + extra; ++k)
      f.Send(i * 0.02 + k * 1e-7, 0x0A000001, 4000, k, i, i * 160u, 0, payload);
  f.streams.Finish();
  EXPECT_EQ(f.streams.List().size(), Streams::kMaxStreams);
  EXPECT_EQ(f.streams.counts.streams_over_limit, extra);
  EXPECT_TRUE(f.streams.Unwritten());
}

TEST(RtpStreams, WhatIsNotDecodedIsCountedByPayloadType) {
  Feeder f;
  const std::vector<uint8_t> payload(40, 0x55);
  const uint8_t types[] = {0, 9, 18, 3, 96, 13};
  for (uint16_t i = 0; i < 20; ++i)
    for (uint8_t k = 0; k < sizeof types; ++k) f.Send(i * 0.02, 0x0A000001, 4000 + k, k, i, i * 160u, types[k], payload);
  f.streams.Finish();
  const StreamCounts &c = f.streams.counts;
  EXPECT_EQ(c.undecoded_streams, 4u);
  EXPECT_EQ(c.cn_only_streams, 1u);
  EXPECT_EQ(c.encrypted_streams, 0u);
  ASSERT_EQ(f.streams.List().size(), sizeof types);
  for (const Stream *s : f.streams.List()) {
    ASSERT_EQ(s->payload_types.size(), 1u);
    EXPECT_EQ(s->payload_types[0].first, types[s->key.ssrc]);
    EXPECT_EQ(s->payload_types[0].second, 20u);
    EXPECT_EQ(s->CnOnly(), types[s->key.ssrc] == 13);
  }
  EXPECT_EQ(f.sink.begun, 1u);
}

TEST(RtpStreams, AudioThatLooksEncryptedIsWithheldUnlessForced) {
  for (bool force : {false, true}) {
    Feeder f;
    f.streams.force_decode = force;
    std::mt19937 random(7);
    std::vector<uint8_t> payload(170);
    for (uint16_t i = 0; i < 100; ++i) {
      for (uint8_t &b : payload) b = static_cast<uint8_t>(random());
      f.Send(i * 0.02, 0x0A000001, 4000, 0x5EC, i, i * 160u, 0, payload);
    }
    f.streams.Finish();
    ASSERT_EQ(f.streams.List().size(), 1u);
    EXPECT_TRUE(f.streams.List()[0]->encrypted);
    EXPECT_EQ(f.streams.counts.encrypted_streams, 1u);
    EXPECT_EQ(f.sink.begun, force ? 1u : 0u);
    EXPECT_EQ(f.sink.samples, force ? 99u * 160 + 170 : 0u);
  }
}

TEST(RtpStreams, TinyPacketsInsideTheWindowStayWithinItsBound) {
  // One-byte packets, each timestamp below the last: no two join into a run.
  Feeder f;
  const std::vector<uint8_t> payload(1, 0x55);
  std::size_t most = 0;
  for (uint32_t i = 0; i < 15000; ++i) {
    f.Send(i * 1e-4, 0x0A000001, 4000, 1, static_cast<uint16_t>(i), 100000 - i, 0, payload);
    for (const Stream *s : f.streams.List()) most = std::max(most, s->window_bytes);
  }
  EXPECT_LE(most, Streams::kMaxWindowBytes);
  // Each waiting packet is counted at no less than a tree node and an allocation.
  ASSERT_EQ(f.streams.List().size(), 1u);
  EXPECT_LE(f.streams.List()[0]->window.size(), Streams::kMaxWindowBytes / 64);
  f.streams.Finish();
}

}  // namespace
