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
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "capture/calls.h"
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
constexpr int kComfortNoiseOld = 19;  // the type comfort noise had before it got 13

// The RTP clock of a payload type in Hz, 0 where it is not known: the static types' as
// RFC 3551 assigns them, 8000 for a dynamic type mapped to G.711; telephone events and
// other dynamic types have none.
int ClockRate(const PayloadMap &map, int payload_type);

struct RtpHeader {
  uint8_t payload_type = 0;
  bool marker = false;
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
  // Sequence numbers as RFC 3550 A.1 follows them: a jump of MAX_DROPOUT or more is taken
  // as the stream's new sequence once two packets in a row follow it, and starts a new
  // epoch; lost and missing add up each epoch's figure.
  bool seq_started = false;
  int64_t min_seq = 0, max_seq = 0;  // the epoch's extended sequence numbers
  uint64_t epoch_received = 0;       // packets of the epoch, duplicates included
  uint64_t epoch_distinct = 0;       // the epoch's sequence numbers seen, each once
  uint64_t distinct = 0;             // over all epochs
  int64_t lost_before = 0;           // closed epochs' lost, expected less received
  uint64_t missing_before = 0;       // and missing
  bool jump_pending = false;         // a jump seen; bad_seq is the number that confirms it
  uint16_t bad_seq = 0;
  uint64_t epochs = 1;
  std::array<uint64_t, 32> seen{};   // the last 2048 sequence numbers, a bit each
  int64_t Lost() const;
  uint64_t Missing() const;
  // Arrival figures, by the rules of the common RTP analysers: the jitter of RFC 3550
  // 6.4.1 advances on every packet in time whose clock rate is known, comfort noise
  // included; telephone events have none, but their arrival counts; the maxima and the
  // mean leave out the first packet, marked ones, comfort noise and the packet after it,
  // and packets behind the first in timestamp; the mean's divisor counts every packet
  // after the first.
  double first_time = 0, last_time = 0;
  double delta = 0, max_delta = 0;  // seconds
  bool have_previous = false;
  uint32_t first_timestamp = 0;
  double previous_arrival = 0;     // of the last packet in time
  int64_t previous_timestamp = 0;  // of the last in time with a clock rate, from the first's
  int previous_payload_type = -1;
  double jitter = 0, jitter_sum = 0, max_jitter = 0;  // in 1/8000 s
  uint64_t jitter_count = 0;  // jitter_sum / jitter_count is the mean
  // Packets by payload type, in order of first appearance.
  std::vector<std::pair<uint8_t, uint64_t>> payload_types;
  bool CnOnly() const;  // nothing but comfort noise
  // Whether the audio looks encrypted, judged on the first kJudgeBytes of G.711 payload
  // before any of it is written: bytes nearly uniform (entropy above 7.8 bits a byte),
  // which no speech or noise coded in G.711 reaches (loud noise in A-law makes about
  // 7.35). A ramp or a cycle through every code has uniform bytes too but is no cipher:
  // the steps from byte to byte must look as uniform.
  bool judged = false;
  bool encrypted = false;
  uint64_t judged_bytes = 0, judged_steps = 0;
  std::unique_ptr<std::array<uint32_t, 512>> histogram;  // bytes, then steps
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
  // The call whose SDP named the stream's destination (nullptr: none, or no SIP), and
  // whether the stream carries the caller's audio (the mix's left channel).
  const Call *call = nullptr;
  bool caller_side = false;
  bool srtp = false;  // the call's SDP said SRTP: encrypted, whatever its bytes look like
  // Payload types as the call's SDP mapped them, --pt's own first; nullptr: the command's.
  std::unique_ptr<PayloadMap> map;
  // Telephone events (RFC 4733), each digit once however many packets carry it; at most
  // kMaxDtmf (dtmf_skipped counts the rest and the events that are no digit).
  std::vector<DtmfDigit> dtmf;
  uint64_t dtmf_skipped = 0;
  std::array<uint64_t, 2> event_types{};  // payload types SDP gave telephone-event/8000
  int event_guess = -1;                   // without SDP: the dynamic type taken for events
  bool event_guess_refuted = false;
  std::array<uint32_t, 4> event_timestamps{};  // the last events', newest first
  int events_seen = 0;
  bool dtmf_current = false;  // the newest event is dtmf.back()
  // Per segment (segment_times[k] for segment k + 1, one per file), the capture time of
  // its first written sample: the arrival of the packet that carried it, comfort noise
  // included. Set before the sink's Begin for the segment is called; -1 while the
  // segment has written nothing.
  std::vector<double> segment_times;
  bool first_placed = false;  // the segment's earliest audio placed so far, until written
  int64_t first_ext = 0;
  double first_placed_time = 0;
  // Leading comfort noise: packets before the segment's first audio, which alone do not
  // tell the law; written in front of the audio once it comes.
  struct Noise {
    uint32_t timestamp;
    int level;
    double time;
  };
  std::vector<Noise> leading_noise;
  double claim_tried = -1;  // capture time of the last look for a call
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
  // Streams that qualified past kMaxStreams and got no file, each counted once (while
  // the table of refused ones has room: past kMaxRefused, each time it qualifies).
  uint64_t streams_over_limit = 0;
  // Candidate flows given up to make room in a full table (kMaxCandidates at once).
  uint64_t candidates_dropped = 0;
  // After Finish(): streams not decoded (no G.711 payload type; comfort noise only ones
  // apart), comfort noise only, and G.711 streams that look encrypted.
  uint64_t undecoded_streams = 0;
  uint64_t cn_only_streams = 0;
  uint64_t encrypted_streams = 0;
};

class Streams {
 public:
  static constexpr std::size_t kMaxStreams = 10000;
  static constexpr std::size_t kMaxCandidates = 20000;
  static constexpr int64_t kWindow = 16000;      // 2 s of reordering, in samples
  static constexpr int64_t kMaxJump = 480000;    // 60 s: further is a new segment
  // What a stream's reordering window may hold, counted as the memory it takes (nodes
  // and allocations included); a run of audio grows to kMaxRun bytes at most.
  static constexpr std::size_t kMaxWindowBytes = 1 << 18;
  static constexpr std::size_t kMaxRun = 8192;
  static constexpr double kIdle = 10.0;          // seconds of capture without a packet
  static constexpr double kCandidateAge = 10.0;  // a candidate without a packet for longer goes
  static constexpr double kGiveWay = 1.0;        // one quiet for longer gives way in a full table
  static constexpr std::size_t kMaxRefused = 200000;
  static constexpr uint64_t kJudgeBytes = 4000;
  static constexpr double kEncryptedEntropy = 7.8;  // bits per byte

  static constexpr std::size_t kMaxDtmf = 1000;     // digits kept per stream
  static constexpr std::size_t kMaxLeadingNoise = 64;
  static constexpr std::size_t kMaxHeldNoise = 8;  // noise packets a candidate keeps

  Streams(const PayloadMap &map, AudioSink *sink) : map_(map), sink_(sink) {}
  // The calls that claim streams as they qualify (nullptr, the default: streams belong
  // to no call). Calls is fed the capture's SIP by whoever feeds Datagram, in capture order.
  void SetCalls(Calls *calls) { calls_ = calls; }
  void Datagram(const UdpDatagram &d, double time);
  // Writes out every window and ends every segment.
  void Finish();
  // In order of detection.
  const std::vector<Stream *> &List() const { return list_; }
  // A stream qualified but has no file for it (past the limit): the run has failed.
  bool Unwritten() const { return counts.streams_over_limit > 0; }
  // Write streams that look encrypted as audio all the same.
  bool force_decode = false;
  StreamCounts counts;

 private:
  struct Held {
    double time;
    RtpHeader header;
    std::vector<uint8_t> payload;
  };
  // Candidates wait in two queues in order of their last packet, those with one packet
  // held and those with more: the oldest expire from the front, and a full table gives
  // up its oldest one-packet candidate first, then its oldest other, if quiet for
  // kGiveWay seconds; else the newcomer.
  struct Candidate {
    uint16_t last_seq = 0;
    uint8_t payload_type = 0;
    double last_time = 0;
    std::vector<Held> held;
    std::vector<Held> noise;  // comfort noise just before the held audio
    bool single = true;  // in single_, else in several_
    std::list<StreamKey>::iterator queued;
  };
  void Packet(Stream &s, double time, const RtpHeader &h);
  void Claim(Stream &s, double time);
  bool IsEvent(Stream &s, const RtpHeader &h);
  void Event(Stream &s, const RtpHeader &h);
  void LeadingNoise(Stream &s, int64_t ext, uint32_t timestamp);
  void Placed(Stream &s, int64_t ext);
  const PayloadMap &MapOf(const Stream &s) const { return s.map != nullptr ? *s.map : map_; }
  void Place(Stream &s, const RtpHeader &h);
  void Insert(Stream &s, std::map<int64_t, Waiting>::iterator next, int64_t at, const uint8_t *codes,
              std::size_t count);
  void Judge(Stream &s);
  void Drop(std::unordered_map<StreamKey, Candidate, StreamKeyHash>::iterator c);
  void Requeue(Candidate &c, bool single);
  void ExpireCandidates(double now);
  void Flush(Stream &s, int64_t up_to);
  void EndSegment(Stream &s);
  void Fill(Stream &s, int64_t count);
  void Write(Stream &s, const uint8_t *codes, std::size_t count);
  bool Started(Stream &s);
  void SweepIdle(double now);

  PayloadMap map_;
  AudioSink *sink_;
  Calls *calls_ = nullptr;
  std::unordered_map<StreamKey, std::unique_ptr<Stream>, StreamKeyHash> streams_;
  std::unordered_map<StreamKey, Candidate, StreamKeyHash> candidates_;
  std::list<StreamKey> single_, several_;
  std::unordered_set<StreamKey, StreamKeyHash> refused_;  // past kMaxStreams
  std::vector<Stream *> list_;
  double last_idle_sweep_ = 0;
};

#endif
