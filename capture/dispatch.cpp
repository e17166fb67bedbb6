#include "capture/dispatch.h"

#include <cstring>

#include "capture/rtp_streams.h"

namespace {

constexpr std::size_t kMaxSipLine = 2048;

bool Digit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

bool LooksLikeSip(const uint8_t *p, std::size_t size) {
  if (size < 12 || p[0] < 'A' || p[0] > 'Z') return false;
  const std::size_t limit = size < kMaxSipLine ? size : kMaxSipLine;
  if (std::memcmp(p, "SIP/2.0 ", 8) == 0)
    return Digit(p[8]) && Digit(p[9]) && Digit(p[10]) && (p[11] == ' ' || p[11] == '\r' || p[11] == '\n');
  // METHOD: a token of letters; then the Request-URI, then the version at the line's end.
  std::size_t at = 0;
  while (at < limit && at < 32 && p[at] >= 'A' && p[at] <= 'Z') ++at;
  if (at == 0 || at >= limit || p[at] != ' ') return false;
  const std::size_t uri = ++at;
  while (at < limit && p[at] != ' ' && p[at] != '\r' && p[at] != '\n' && p[at] > 0x20 && p[at] < 0x7F) ++at;
  if (at == uri || at + 8 > limit || std::memcmp(p + at, " SIP/2.0", 8) != 0) return false;
  at += 8;
  if (at < limit && p[at] == '\n') return true;
  return at + 1 < limit && p[at] == '\r' && p[at + 1] == '\n';
}

FrameKind Dispatcher::Frame(int link_type, double time, const uint8_t *data, std::size_t size, std::size_t wire_size,
                            PacketHandler *handler) {
  UdpDatagram d;
  TcpSegment segment;
  const FrameKind kind = ParseFrameTransport(&parser, link_type, time, data, size, wire_size, &d, &segment);
  if (kind == FrameKind::kUdp) {
    // RTP's first byte is 0x80 to 0xBF: SIP is looked for only behind an uppercase letter.
    if (d.size > 0 && d.payload[0] >= 'A' && d.payload[0] <= 'Z' && LooksLikeSip(d.payload, d.size)) {
      ++counts.sip_udp;
      handler->Sip(d.flow, false, time, d.payload, d.size);
    } else {
      handler->Datagram(d, time);
    }
  } else if (kind == FrameKind::kTcp) {
    tcp.Segment(segment, time, handler);
  }
  return kind;
}

void Dispatcher::Finish(PacketHandler *handler) { tcp.Finish(handler); }

void StreamsHandler::Datagram(const UdpDatagram &d, double time) { streams_->Datagram(d, time); }
