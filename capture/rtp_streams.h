// RTP streams out of UDP datagrams: which datagrams are RTP at all, one stream per SSRC
// and UDP flow, and each stream's G.711 audio placed by its timestamps into segments (one
// output file each). The files themselves are the sink's business, so that this part
// runs the same under a fuzzer as in the command.
#ifndef G711_CAPTURE_RTP_STREAMS_H
#define G711_CAPTURE_RTP_STREAMS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/packet.h"
#include "codec/g711_names.h"

uint8_t SilenceCode(Law law);

// What each payload type carries: 0 is mu-law, 8 A-law, and --pt adds dynamic ones.
struct PayloadMap {
  std::array<Law, 128> law{};
  PayloadMap() {
    law[0] = Law::kMuLaw;
    law[8] = Law::kALaw;
  }
};

constexpr int kComfortNoise = 13;

struct RtpHeader {
  uint8_t payload_type = 0;
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  const uint8_t *payload = nullptr;  // after the CSRC list and extension, before padding
  std::size_t size = 0;
};

// Version 2, the CSRC list, the header extension and padding, each checked against the
// datagram's length. RTCP's packet types (72 to 76 as RTP would read them) are refused.
bool ParseRtp(const uint8_t *data, std::size_t size, RtpHeader *out);

struct StreamKey {
  FlowKey flow;
  uint32_t ssrc = 0;
  bool operator==(const StreamKey &o) const;
};

struct StreamKeyHash {
  std::size_t operator()(const StreamKey &k) const;
};

// What a sink keeps for a stream's open segment.
struct SinkState {
  virtual ~SinkState() = default;
};

// A packet waiting in the reordering window, by its extended timestamp.
struct Waiting {
  bool noise = false;  // comfort noise: level, no codes
  int level = 0;       // -dBov
  std::vector<uint8_t> codes;
};

struct Stream {
  StreamKey key;
  int order = 0;  // in order of detection
  // Every RTP packet of the stream, as RFC 3550 counts them.
  uint64_t packets = 0;
  uint64_t duplicates = 0;
  uint64_t late = 0;
  uint64_t skipped = 0;  // telephone events and other payload types that are not audio
  std::map<int, uint64_t> skipped_types;  // those packets by payload type
  bool seq_started = false;
  int64_t min_seq = 0, max_seq = 0;  // extended sequence numbers
  uint64_t distinct = 0;             // sequence numbers seen, each once
  std::array<uint64_t, 32> seen{};   // the last 2048 sequence numbers, a bit each
  double first_time = 0, last_time = 0;
  double max_delta = 0;
  bool have_previous = false;
  double previous_arrival = 0;
  uint32_t previous_timestamp = 0;
  double jitter = 0, jitter_sum = 0, max_jitter = 0;  // in timestamp units
  uint64_t jitter_count = 0;
  // Audio: the first audio payload type names the stream in the report.
  int first_payload_type = -1;
  Law first_law = Law::kNone;
  int segments = 0;  // begun so far; the current one is number `segments`
  std::vector<std::string> files;
  // The open segment.
  Law law = Law::kNone;
  bool ts_started = false;
  int64_t newest = 0;       // the newest extended timestamp
  double newest_time = 0;   // capture time of the packet at newest
  bool written_any = false;
  bool begun = false;    // the sink has the segment
  bool refused = false;  // the sink would not take it
  int64_t written_end = 0;  // where the segment's audio ends so far
  int noise_level = -1;     // comfort noise level of the span being written, or -1
  uint32_t noise_seed = 1;
  bool quiet = false;  // idle: its window written out and its buffers given back
  std::map<int64_t, Waiting> window;
  std::size_t window_bytes = 0;
  uint64_t samples = 0;  // written, over all segments
  std::unique_ptr<SinkState> out;
};

// Where the segments go.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // A segment's first audio; s.segments is its number (1, 2, ...). False drops the
  // segment's audio (the sink has said why).
  virtual bool Begin(Stream &s) = 0;
  virtual void Audio(Stream &s, const uint8_t *codes, std::size_t count) = 0;
  // count samples that no packet carried (comfort noise aside); silence unless the sink
  // conceals them.
  virtual void Lost(Stream &s, std::size_t count);
  virtual void End(Stream &s) = 0;
  // The stream has gone quiet and its window is written out: a chance to give back its
  // buffers.
  virtual void Idle(Stream &) {}
};

struct StreamCounts {
  uint64_t frames = 0;
  uint64_t malformed = 0;
  uint64_t udp = 0;
  uint64_t rtp = 0;            // packets of streams
  uint64_t streams_over_limit = 0;
  uint64_t candidates_dropped = 0;
};

class Streams {
 public:
  static constexpr std::size_t kMaxStreams = 10000;
  static constexpr std::size_t kMaxCandidates = 20000;
  static constexpr int64_t kWindow = 16000;      // 2 s of reordering, in samples
  static constexpr int64_t kMaxJump = 480000;    // 60 s: further is a new segment
  static constexpr std::size_t kMaxWindowBytes = 1 << 18;
  static constexpr double kIdle = 10.0;          // seconds of capture without a packet

  Streams(const PayloadMap &map, AudioSink *sink) : map_(map), sink_(sink) {}
  void Datagram(const UdpDatagram &d, double time);
  // Writes out every window and ends every segment.
  void Finish();
  // In order of detection.
  const std::vector<Stream *> &List() const { return list_; }
  StreamCounts counts;

 private:
  struct Held {
    double time;
    RtpHeader header;
    std::vector<uint8_t> payload;
  };
  struct Candidate {
    uint16_t last_seq = 0;
    uint8_t payload_type = 0;
    double last_time = 0;
    std::vector<Held> held;
  };
  void Packet(Stream &s, double time, const RtpHeader &h);
  void Place(Stream &s, const RtpHeader &h);
  void Flush(Stream &s, int64_t up_to);
  void EndSegment(Stream &s);
  void Fill(Stream &s, int64_t count);
  void Write(Stream &s, const uint8_t *codes, std::size_t count);
  bool Started(Stream &s);
  void SweepCandidates(double now);
  void SweepIdle(double now);

  PayloadMap map_;
  AudioSink *sink_;
  std::unordered_map<StreamKey, std::unique_ptr<Stream>, StreamKeyHash> streams_;
  std::unordered_map<StreamKey, Candidate, StreamKeyHash> candidates_;
  std::vector<Stream *> list_;
  double last_idle_sweep_ = 0;
};

#endif
