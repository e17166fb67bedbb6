// TCP byte streams put back in order, bounded, for the two things g711 rtp wants from
// TCP: SIP messages (framed by Content-Length) and RTP framed with a 2-byte length before
// each packet (RFC 4571). What a flow carries is judged by its first bytes (those at its
// SYN, or the first seen when the capture began mid-flow); any other flow is ignored
// cheaply. Every bound drops with a count rather than holding more.
#ifndef G711_CAPTURE_TCP_H
#define G711_CAPTURE_TCP_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "capture/packet.h"

class PacketHandler;

struct TcpCounts {
  uint64_t segments = 0;
  uint64_t flows = 0;              // one direction of a connection each
  uint64_t flows_refused = 0;      // new flows while kMaxFlows were held
  uint64_t flows_expired = 0;      // quiet for kIdle seconds of capture time
  uint64_t flows_ignored = 0;      // neither SIP nor framed RTP
  uint64_t retransmitted_bytes = 0;  // seen before: dropped
  uint64_t out_of_order = 0;       // segments held ahead of a gap
  uint64_t segments_dropped = 0;   // past a flow's or the total bound, or absurdly far ahead
  uint64_t gaps = 0;               // bytes the capture never had, skipped over
  uint64_t sip_messages = 0;
  uint64_t sip_dropped = 0;        // too long, or a Content-Length that does not parse
  uint64_t rtp_frames = 0;
};

class TcpFlows {
 public:
  static constexpr std::size_t kMaxFlows = 4096;
  static constexpr std::size_t kMaxHeldSegments = 64;      // out of order, per flow
  static constexpr std::size_t kMaxHeldBytes = 1 << 16;    // out of order, per flow
  static constexpr std::size_t kMaxTotalBytes = 32 << 20;  // everything held, all flows
  static constexpr std::size_t kMaxSipMessage = 1 << 16;
  static constexpr std::size_t kJudgeBytes = 2048;  // undecided past this: ignored
  static constexpr int kConfirmFrames = 3;          // RTP frames of one SSRC to take a flow as RTP
  static constexpr uint32_t kMaxAhead = 1 << 20;    // further ahead than this is not held
  static constexpr double kIdle = 60.0;

  void Segment(const TcpSegment &s, double time, PacketHandler *handler);
  // The capture has ended: gaps still open are skipped and what then makes whole
  // messages goes out.
  void Finish(PacketHandler *handler);
  std::size_t Flows() const { return flows_.size(); }
  std::size_t HeldBytes() const { return total_; }
  TcpCounts counts;

 private:
  enum class Kind { kJudging, kSip, kRtp, kIgnored };
  struct Key {
    FlowKey flow;
    uint64_t path = 0;
    bool operator==(const Key &o) const;
  };
  struct KeyHash {
    std::size_t operator()(const Key &k) const;
  };
  struct Flow {
    Kind kind = Kind::kJudging;
    uint32_t next = 0;        // the sequence number of the next byte in order
    uint64_t offset = 0;      // that byte's place in the flow
    std::vector<uint8_t> buffer;  // in order, not yet framed
    std::map<uint64_t, std::vector<uint8_t>> held;  // out of order, by place
    std::size_t held_bytes = 0;
    std::size_t skip = 0;     // bytes still to pass over (an oversized message)
    double last_time = 0;
    bool closing = false;     // FIN seen while a gap was open
    bool known = false;       // was SIP or RTP once: looked through again, never ignored
    std::size_t Bytes() const { return buffer.size() + held_bytes; }
  };
  void Accept(const Key &key, Flow &f, uint32_t seq, const uint8_t *data, std::size_t size, double time,
              PacketHandler *handler);
  void Append(const Key &key, Flow &f, const uint8_t *data, std::size_t size, double time, PacketHandler *handler);
  void Drain(const Key &key, Flow &f, double time, PacketHandler *handler);
  void SkipGap(Flow &f);
  void Frame(const Key &key, Flow &f, double time, PacketHandler *handler);
  std::size_t Judge(Flow &f, std::size_t begin);
  std::size_t FrameSip(const Key &key, Flow &f, std::size_t begin, double time, PacketHandler *handler);
  std::size_t FrameRtp(const Key &key, Flow &f, std::size_t begin, double time, PacketHandler *handler);
  void Sweep(double now);

  std::unordered_map<Key, Flow, KeyHash> flows_;
  std::size_t total_ = 0;  // Bytes() of every flow
  double last_sweep_ = 0;
};

// The Content-Length (or compact l) header's value among a SIP message's header lines
// (header bytes, up to the blank line): 0 when there is none, -1 when it does not parse.
long SipContentLength(const uint8_t *header, std::size_t size);

#endif
