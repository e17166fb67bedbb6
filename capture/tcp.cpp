#include "capture/tcp.h"

#include "capture/dispatch.h"

void TcpFlows::Segment(const TcpSegment &, double, PacketHandler *) { ++counts.segments; }

void TcpFlows::Finish(PacketHandler *) {}
