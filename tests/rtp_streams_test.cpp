// The stream logic's counts, through its own interface: candidates given up when the
// table is full, streams past the limit each counted once, what is not decoded, audio
// that looks encrypted, and the window's memory against its bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "capture/calls.h"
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

// Streams beside the calls that claim them: what each stream wrote, segment by segment.
struct Written : AudioSink {
  struct Segment {
    Law law;
    double time;
    std::vector<uint8_t> codes;
  };
  std::vector<Segment> segments;
  bool Begin(Stream &s) override {
    segments.push_back(Segment{s.law, s.segment_times.empty() ? -2.0 : s.segment_times.back(), {}});
    return true;
  }
  void Audio(Stream &, const uint8_t *codes, std::size_t count) override {
    segments.back().codes.insert(segments.back().codes.end(), codes, codes + count);
  }
  void End(Stream &) override {}
};

std::vector<uint8_t> Rtp(uint16_t seq, uint32_t ts, uint8_t pt, const std::vector<uint8_t> &payload,
                         uint32_t ssrc = 0x5151) {
  // Sized once and filled: GCC 12 warns, wrongly, of an insert after a 12-byte list.
  std::vector<uint8_t> b(12 + payload.size());
  const uint8_t header[12] = {0x80, pt, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                              static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16), static_cast<uint8_t>(ts >> 8),
                              static_cast<uint8_t>(ts), static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                              static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
  std::copy(header, header + 12, b.begin());
  std::copy(payload.begin(), payload.end(), b.begin() + 12);
  return b;
}

struct CallFeeder {
  Written sink;
  Calls calls;
  Streams streams;
  uint16_t seq = 100;
  explicit CallFeeder(const PayloadMap &map = PayloadMap{}) : streams(map, &sink) { streams.SetCalls(&calls); }
  // An INVITE from 10.0.0.1 whose SDP names 10.0.0.2:5000 as where it receives... as the
  // answer would: the SDP is the callee's, so streams to it carry the caller's audio.
  void Answer(double time, const std::string &media) {
    const std::string sdp = "v=0\r\nc=IN IP4 10.0.0.2\r\n" + media;
    const std::string invite = "INVITE sip:b@y SIP/2.0\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@y>\r\nCall-ID: k\r\n"
                               "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    const std::string ok = "SIP/2.0 200 OK\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@y>;tag=2\r\nCall-ID: k\r\n"
                           "CSeq: 1 INVITE\r\nContent-Type: application/sdp\r\nContent-Length: " +
                           std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    FlowKey f;
    f.src.addr = {10, 0, 0, 1};
    f.dst.addr = {10, 0, 0, 2};
    f.src.port = f.dst.port = 5060;
    calls.Message(f, false, time, reinterpret_cast<const uint8_t *>(invite.data()), invite.size());
    std::swap(f.src, f.dst);
    calls.Message(f, false, time, reinterpret_cast<const uint8_t *>(ok.data()), ok.size());
  }
  void Send(double time, uint32_t ts, uint8_t pt, const std::vector<uint8_t> &payload, int seq_at = -1) {
    const std::vector<uint8_t> bytes = Rtp(seq_at < 0 ? seq++ : static_cast<uint16_t>(seq_at), ts, pt, payload);
    UdpDatagram d;
    d.flow.src.addr = {10, 0, 0, 1};
    d.flow.dst.addr = {10, 0, 0, 2};
    d.flow.src.port = 4000;
    d.flow.dst.port = 5000;
    d.payload = bytes.data();
    d.size = bytes.size();
    streams.Datagram(d, time);
  }
  void Speech(double time, uint32_t ts, uint8_t pt, int packets) {
    for (int i = 0; i < packets; ++i)
      Send(time + i * 0.02, ts + 160u * static_cast<uint32_t>(i), pt, std::vector<uint8_t>(160, static_cast<uint8_t>(0x50 + i % 8)));
  }
  const Stream &Only() const { return *streams.List().at(0); }
};

TEST(RtpStreamsWithCalls, SdpGivesDynamicTypesTheirLawAndPtStillOverrides) {
  struct Row {
    const char *name;
    const char *media;
    Law pt_option;  // --pt 96 as given, kNone for none
    Law written;    // kNone: nothing written
    bool claimed;
  };
  const Row rows[] = {
      {"PCMA by SDP", "m=audio 5000 RTP/AVP 96\r\na=rtpmap:96 PCMA/8000\r\n", Law::kNone, Law::kALaw, true},
      {"PCMU by SDP", "m=audio 5000 RTP/AVP 96\r\na=rtpmap:96 PCMU/8000\r\n", Law::kNone, Law::kMuLaw, true},
      {"--pt over SDP", "m=audio 5000 RTP/AVP 96\r\na=rtpmap:96 PCMA/8000\r\n", Law::kMuLaw, Law::kMuLaw, true},
      {"another codec", "m=audio 5000 RTP/AVP 96\r\na=rtpmap:96 opus/48000/2\r\n", Law::kNone, Law::kNone, true},
      {"another port: no call", "m=audio 5002 RTP/AVP 96\r\na=rtpmap:96 PCMA/8000\r\n", Law::kNone, Law::kNone,
       false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    PayloadMap map;
    if (row.pt_option != Law::kNone) map.law[96] = row.pt_option;
    CallFeeder f(map);
    f.Answer(1.0, row.media);
    f.Speech(1.1, 8000, 96, 20);
    f.streams.Finish();
    ASSERT_EQ(f.streams.List().size(), 1u);
    EXPECT_EQ(f.Only().call != nullptr, row.claimed);
    if (row.claimed) {
      EXPECT_TRUE(f.Only().caller_side);
      ASSERT_EQ(f.calls.List().size(), 1u);
      EXPECT_EQ(f.calls.List()[0]->streams, std::vector<Stream *>{f.streams.List()[0]});
    }
    if (row.written == Law::kNone) {
      EXPECT_TRUE(f.sink.segments.empty());
      continue;
    }
    ASSERT_EQ(f.sink.segments.size(), 1u);
    EXPECT_EQ(f.sink.segments[0].law, row.written);
    EXPECT_EQ(f.sink.segments[0].codes.size(), 20u * 160);
  }
}

TEST(RtpStreamsWithCalls, SrtpByItsSdpIsEncryptedAndWrittenOnlyWhenForced) {
  for (bool force : {false, true}) {
    SCOPED_TRACE(force);
    CallFeeder f;
    f.streams.force_decode = force;
    f.Answer(1.0, "m=audio 5000 RTP/SAVP 8\r\n");
    f.Speech(1.1, 8000, 8, 20);  // plain-looking bytes: the SDP alone says SRTP
    f.streams.Finish();
    const Stream &s = f.Only();
    EXPECT_TRUE(s.srtp);
    EXPECT_TRUE(s.encrypted);
    EXPECT_EQ(s.first_law, Law::kALaw);  // a G.711 stream all the same
    EXPECT_EQ(f.streams.counts.encrypted_streams, 1u);
    EXPECT_EQ(f.streams.counts.undecoded_streams, 0u);
    EXPECT_EQ(f.sink.segments.size(), force ? 1u : 0u);
  }
}

TEST(RtpStreams, LeadingComfortNoiseIsWrittenAndTimesItsSegment) {
  struct Row {
    const char *name;
    double noise_time;
    uint32_t noise_ts;
    std::size_t noise_samples;  // written before the audio
    double segment_time;
    uint64_t skipped;
  };
  // Audio from 2.0 s at timestamp 16000, 1.5 s and 12000 samples after noise at 0.5 s.
  const Row rows[] = {
      {"noise 1.5 s before the audio", 0.5, 4000, 12000, 0.5, 0},
      {"noise whose timestamp is further back than the capture saw pass", 1.9, 16000u - 200000u, 0, 2.0, 1},
      {"noise after the audio's timestamp", 0.5, 17000, 0, 2.0, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    CallFeeder f;  // no SIP at all
    f.Send(row.noise_time, row.noise_ts, 13, {40});
    f.Send(row.noise_time + 0.05, row.noise_ts, 13, {40});  // a repeat at the same place
    f.Speech(2.0, 16000, 8, 30);
    f.streams.Finish();
    ASSERT_EQ(f.sink.segments.size(), 1u);
    const Written::Segment &seg = f.sink.segments[0];
    ASSERT_EQ(seg.codes.size(), row.noise_samples + 30 * 160);
    EXPECT_DOUBLE_EQ(seg.time, row.segment_time);
    EXPECT_EQ(f.Only().segment_times, std::vector<double>{row.segment_time});
    EXPECT_EQ(f.Only().skipped, row.skipped + 1);  // the repeat
    // Noise at its level, not silence; then the audio as sent.
    std::size_t quiet = 0;
    for (std::size_t i = 0; i < row.noise_samples; ++i) quiet += seg.codes[i] == SilenceCode(Law::kALaw);
    EXPECT_LT(quiet, row.noise_samples / 10 + 1);
    EXPECT_EQ(seg.codes[row.noise_samples], 0x50);
    EXPECT_EQ(seg.codes.back(), 0x50 + 29 % 8);
  }
}

TEST(RtpStreams, EachSegmentKnowsItsFirstSampleTime) {
  CallFeeder f;
  f.Speech(1.0, 8000, 8, 10);
  f.Speech(5.0, 8000 + 10 * 160, 0, 10);  // a new law: a new segment
  f.streams.Finish();
  ASSERT_EQ(f.sink.segments.size(), 2u);
  EXPECT_EQ(f.Only().segment_times, (std::vector<double>{1.0, 5.0}));
  EXPECT_DOUBLE_EQ(f.sink.segments[1].time, 5.0);
}

std::vector<uint8_t> Event(uint8_t code, bool end, uint16_t duration, uint8_t volume = 10) {
  return {code, static_cast<uint8_t>((end ? 0x80 : 0) | volume), static_cast<uint8_t>(duration >> 8),
          static_cast<uint8_t>(duration)};
}

TEST(RtpStreams, TelephoneEventsCountOncePerEvent) {
  struct Packet {
    double time;
    uint32_t ts;
    std::vector<uint8_t> payload;
  };
  struct Row {
    const char *name;
    const char *media;  // the SDP's, "" for no SIP
    uint8_t pt;
    std::vector<Packet> events;
    std::string digits;
    std::vector<double> durations;
    double start;  // the first digit's
  };
  const std::vector<Row> rows = {
      {"SDP's type, the end sent three times",
       "m=audio 5000 RTP/AVP 8 101\r\na=rtpmap:101 telephone-event/8000\r\n",
       101,
       {{1.5, 16000, Event(1, false, 160)}, {1.52, 16000, Event(1, false, 320)}, {1.54, 16000, Event(1, true, 480)},
        {1.541, 16000, Event(1, true, 480)}, {1.542, 16000, Event(1, true, 480)}},
       "1",
       {0.06},
       1.5},
      {"without SDP, a dynamic type of event-shaped packets",
       "",
       100,
       {{1.5, 16000, Event(11, false, 160)}, {1.52, 16000, Event(11, true, 320)}, {1.6, 17000, Event(12, true, 800)},
        {1.61, 16000, Event(11, true, 320)}},  // a straggler of the first
       "#A",
       {0.04, 0.1},
       1.5},
      {"events past D are no digits", "", 101, {{1.5, 16000, Event(16, true, 160)}, {1.6, 17000, Event(15, true, 160)}},
       "D", {0.02}, 1.6},
      {"a dynamic type with other shapes is no event", "", 97,
       {{1.5, 16000, Event(3, false, 160)}, {1.52, 16000, {3, 0, 1, 2, 9}}, {1.6, 17000, Event(4, true, 160)}},
       "3", {0.02}, 1.5},
      {"SDP names another type for events", "m=audio 5000 RTP/AVP 8 101\r\na=rtpmap:101 telephone-event/8000\r\n",
       102, {{1.5, 16000, Event(5, true, 160)}}, "", {}, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    CallFeeder f;
    if (*row.media) f.Answer(1.0, row.media);
    f.Speech(1.1, 8000, 8, 3);
    for (const Packet &p : row.events) f.Send(p.time, p.ts, row.pt, p.payload);
    f.Speech(2.0, 24000, 8, 3);
    f.streams.Finish();
    const Stream &s = f.Only();
    std::string digits;
    for (const DtmfDigit &d : s.dtmf) digits += d.digit;
    EXPECT_EQ(digits, row.digits);
    ASSERT_EQ(s.dtmf.size(), row.durations.size());
    for (std::size_t i = 0; i < s.dtmf.size(); ++i) EXPECT_NEAR(s.dtmf[i].duration, row.durations[i], 1e-9);
    if (!s.dtmf.empty()) {
      EXPECT_DOUBLE_EQ(s.dtmf[0].start, row.start);
    }
    EXPECT_EQ(s.skipped, row.events.size());  // events are no audio, counted as before
  }
}

TEST(RtpStreams, DigitsPerStreamAreBounded) {
  CallFeeder f;
  f.Speech(1.0, 8000, 8, 3);
  for (uint32_t i = 0; i < Streams::kMaxDtmf + 10; ++i) f.Send(2.0 + i * 0.01, 100000 + i * 800, 101, Event(static_cast<uint8_t>(i % 10), true, 160));
  f.streams.Finish();
  EXPECT_EQ(f.Only().dtmf.size(), Streams::kMaxDtmf);
  EXPECT_EQ(f.Only().dtmf_skipped, 10u);
}

}  // namespace
