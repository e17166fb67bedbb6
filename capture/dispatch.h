// The one place captured frames become what the rest of g711 rtp reads: RTP candidates
// (UDP datagrams, or RTP frames carried over TCP with a 2-byte length before each) and
// whole SIP messages (over UDP on any port, or reassembled from TCP), handed on in
// capture order. The tool and the fuzzer both go through it.
#ifndef G711_CAPTURE_DISPATCH_H
#define G711_CAPTURE_DISPATCH_H

#include <cstddef>
#include <cstdint>

#include "capture/packet.h"
#include "capture/tcp.h"

// What the capture carries, in capture order.
class PacketHandler {
 public:
  virtual ~PacketHandler() = default;
  // An RTP candidate: one UDP datagram, or one frame of RTP over TCP. d.payload is valid
  // only during the call.
  virtual void Datagram(const UdpDatagram &d, double time) = 0;
  // One whole SIP message (start line, headers and the body its Content-Length names).
  virtual void Sip(const FlowKey &flow, bool tcp, double time, const uint8_t *message, std::size_t size) = 0;
};

// Whether the bytes begin with a SIP request line (METHOD SP Request-URI SP SIP/2.0) or
// status line (SIP/2.0 SP three digits SP), ended by CRLF (or LF) within the first
// kMaxSipLine bytes. Cheap on RTP: its first byte is never an uppercase letter.
bool LooksLikeSip(const uint8_t *data, std::size_t size);

class Streams;

// RTP candidates to the stream table; SIP ignored.
class StreamsHandler : public PacketHandler {
 public:
  explicit StreamsHandler(Streams *streams) : streams_(streams) {}
  void Datagram(const UdpDatagram &d, double time) override;
  void Sip(const FlowKey &, bool, double, const uint8_t *, std::size_t) override {}

 private:
  Streams *streams_;
};

struct DispatchCounts {
  uint64_t sip_udp = 0;  // SIP messages over UDP handed on
};

class Dispatcher {
 public:
  // One captured frame (size bytes kept of wire_size) of the link type. Returns what the
  // frame was; kMalformed and kCut are counted by the caller as before (parser keeps
  // frames_cut and snap_length).
  FrameKind Frame(int link_type, double time, const uint8_t *data, std::size_t size, std::size_t wire_size,
                  PacketHandler *handler);
  // The capture has ended: whatever TCP still holds that makes a whole message goes out.
  void Finish(PacketHandler *handler);

  FrameParser parser;
  TcpFlows tcp;
  DispatchCounts counts;
};

#endif
