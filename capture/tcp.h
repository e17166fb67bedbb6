// TCP byte streams put back in order, bounded, for the two things g711 rtp wants from
// TCP: SIP messages and RTP framed with a 2-byte length before each packet.
#ifndef G711_CAPTURE_TCP_H
#define G711_CAPTURE_TCP_H

#include <cstddef>
#include <cstdint>

#include "capture/packet.h"

class PacketHandler;

struct TcpCounts {
  uint64_t segments = 0;
};

class TcpFlows {
 public:
  void Segment(const TcpSegment &s, double time, PacketHandler *handler);
  void Finish(PacketHandler *handler);
  TcpCounts counts;
};

#endif
