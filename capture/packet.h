// Captured frames down to their UDP datagrams and TCP segments: the link layers a capture
// of calls comes in (Ethernet with VLAN tags, Linux cooked v1 and v2, raw IP, BSD loopback
// in either byte order), IPv4 with its fragments put back together in any order, IPv6 with
// its extension headers, and the tunnels of mirror ports and carriers (GRE with ERSPAN
// types I to III, VXLAN, IPv4 and IPv6 in either, MPLS label stacks, PPPoE sessions)
// nested up to kMaxTunnels deep. Every length is checked against the bytes that are
// there; a frame that lies about one is counted as malformed and goes no further.
#ifndef G711_CAPTURE_PACKET_H
#define G711_CAPTURE_PACKET_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// Link types as libpcap's pcap_datalink() names them (its DLT_ values on Linux).
enum LinkType : int {
  kLinkNull = 0,
  kLinkEthernet = 1,
  kLinkRaw = 12,
  kLinkRawOpenBsd = 14,
  kLinkRawLinktype = 101,
  kLinkLoop = 108,  // BSD loopback, its address family in network byte order
  kLinkSll = 113,
  kLinkIpv4 = 228,
  kLinkIpv6 = 229,
  kLinkSll2 = 276,
};

bool LinkTypeKnown(int link_type);

// One end of a UDP flow; an IPv4 address takes the first 4 bytes.
struct Endpoint {
  std::array<uint8_t, 16> addr{};
  uint16_t port = 0;
};

struct FlowKey {
  Endpoint src;
  Endpoint dst;
  bool v6 = false;
};

struct UdpDatagram {
  FlowKey flow;
  const uint8_t *payload = nullptr;
  std::size_t size = 0;
};

// One TCP segment's header fields and payload.
struct TcpSegment {
  FlowKey flow;
  uint64_t path = 0;  // the tunnels it came through (0: none), so that two do not mix
  uint32_t seq = 0;
  uint8_t flags = 0;  // kTcpFin, kTcpSyn, kTcpRst, ...
  const uint8_t *payload = nullptr;
  std::size_t size = 0;
};
constexpr uint8_t kTcpFin = 0x01;
constexpr uint8_t kTcpSyn = 0x02;
constexpr uint8_t kTcpRst = 0x04;

enum class FrameKind {
  kUdp,        // *out holds a datagram (possibly reassembled; valid until the next frame)
  kTcp,        // a TCP segment (ParseFrameTransport only; the others call it kNotUdp)
  kNotUdp,     // another protocol, or not IP at all
  kHeld,       // a fragment kept until the rest arrives
  kMalformed,  // a length or header field that does not fit
  kCut,        // would not parse because the capture kept only its first bytes
};

// IP fragments waiting for the rest of their datagram. Bounded: at most kMaxPending
// datagrams at once (the oldest gives way) and each no larger than IP allows; one that
// waits longer than kMaxAgeSeconds of capture time is dropped.
// A fragment's datagram: IP version, addresses, identification and protocol, and at the
// end a hash of the tunnels it came through, so that two tunnels carrying the same inner
// addresses keep their fragments apart.
using FragmentKey = std::array<uint8_t, 48>;

class Reassembler {
 public:
  static constexpr std::size_t kMaxPending = 256;
  static constexpr double kMaxAgeSeconds = 30.0;

  // The fragment's datagram, once complete, into *whole; false while it is not.
  // *malformed is set for a fragment that cannot belong to any datagram.
  bool Add(const FragmentKey &key, double time, std::size_t offset, bool more, const uint8_t *data,
           std::size_t size, std::vector<uint8_t> *whole, bool *malformed);
  std::size_t Pending() const { return pending_.size(); }
  uint64_t Expired() const { return expired_; }

 private:
  struct Partial {
    double first_time = 0;
    std::vector<uint8_t> data;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // [begin, end), sorted, merged
    std::size_t total = 0;                                     // 0 until the last fragment arrives
  };
  std::map<FragmentKey, Partial> pending_;
  uint64_t expired_ = 0;
  void Expire(double now);
};

// Encapsulations one frame may nest (a VLAN tag stack counts as none, an MPLS label stack
// as one); a frame nested deeper is malformed.
constexpr int kMaxTunnels = 8;

struct FrameParser {
  Reassembler fragments;
  uint64_t too_deep = 0;  // frames past kMaxTunnels (counted as malformed too)
  std::vector<uint8_t> whole;  // the last reassembled datagram
  // Frames that the capture's snap length cut short of a datagram (their audio is lost),
  // and the longest length they were cut at.
  uint64_t frames_cut = 0;
  std::size_t snap_length = 0;
};

// Takes one captured frame (caplen bytes) of the link type down to UDP.
FrameKind ParseFrame(FrameParser *parser, int link_type, double time, const uint8_t *frame, std::size_t size,
                     UdpDatagram *out);

// As ParseFrame, for a frame of wire_size bytes of which the capture kept size: one that
// fails only because bytes are missing is kCut, and counted in frames_cut, not kMalformed.
FrameKind ParseCapturedFrame(FrameParser *parser, int link_type, double time, const uint8_t *frame, std::size_t size,
                             std::size_t wire_size, UdpDatagram *out);

// As ParseCapturedFrame, with TCP segments too: kUdp fills *udp, kTcp fills *tcp.
FrameKind ParseFrameTransport(FrameParser *parser, int link_type, double time, const uint8_t *frame, std::size_t size,
                              std::size_t wire_size, UdpDatagram *udp, TcpSegment *tcp);

#endif
