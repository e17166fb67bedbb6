#include "capture/packet.h"

#include <algorithm>
#include <cstring>

#include "fileconv/byte_order.h"

namespace {

constexpr uint8_t kProtoUdp = 17;
constexpr std::size_t kMaxDatagram = 65535;

FrameKind ParseUdp(const FlowKey &addresses, const uint8_t *p, std::size_t size, UdpDatagram *out) {
  if (size < 8) return FrameKind::kMalformed;
  const std::size_t length = GetBe16(p + 4);
  if (length < 8 || length > size) return FrameKind::kMalformed;
  out->flow = addresses;
  out->flow.src.port = GetBe16(p);
  out->flow.dst.port = GetBe16(p + 2);
  out->payload = p + 8;
  out->size = length - 8;
  return FrameKind::kUdp;
}

// A fragment's payload given to the reassembler; the UDP datagram once all of it is there.
FrameKind Fragment(FrameParser *parser, const std::array<uint8_t, 40> &key, const FlowKey &addresses, double time,
                   std::size_t offset, bool more, const uint8_t *data, std::size_t size, UdpDatagram *out) {
  bool malformed = false;
  if (!parser->fragments.Add(key, time, offset, more, data, size, &parser->whole, &malformed))
    return malformed ? FrameKind::kMalformed : FrameKind::kHeld;
  return ParseUdp(addresses, parser->whole.data(), parser->whole.size(), out);
}

FrameKind ParseIpv4(FrameParser *parser, double time, const uint8_t *p, std::size_t size, UdpDatagram *out) {
  if (size < 20 || (p[0] >> 4) != 4) return FrameKind::kMalformed;
  const std::size_t header = static_cast<std::size_t>(p[0] & 0x0F) * 4;
  const std::size_t total = GetBe16(p + 2);
  if (header < 20 || total < header || total > size) return FrameKind::kMalformed;
  FlowKey addresses;
  std::memcpy(addresses.src.addr.data(), p + 12, 4);
  std::memcpy(addresses.dst.addr.data(), p + 16, 4);
  const uint16_t flags = GetBe16(p + 6);
  const bool more = (flags & 0x2000) != 0;
  const std::size_t offset = static_cast<std::size_t>(flags & 0x1FFF) * 8;
  if (p[9] != kProtoUdp) return FrameKind::kNotUdp;
  const uint8_t *payload = p + header;
  const std::size_t payload_size = total - header;  // Ethernet's padding stays out
  if (!more && offset == 0) return ParseUdp(addresses, payload, payload_size, out);
  std::array<uint8_t, 40> key{};
  key[0] = 4;
  std::memcpy(&key[1], p + 12, 8);  // both addresses
  std::memcpy(&key[9], p + 4, 2);   // identification
  return Fragment(parser, key, addresses, time, offset, more, payload, payload_size, out);
}

FrameKind ParseIpv6(FrameParser *parser, double time, const uint8_t *p, std::size_t size, UdpDatagram *out) {
  if (size < 40 || (p[0] >> 4) != 6) return FrameKind::kMalformed;
  const std::size_t total = 40 + static_cast<std::size_t>(GetBe16(p + 4));
  if (total > size) return FrameKind::kMalformed;
  FlowKey addresses;
  addresses.v6 = true;
  std::memcpy(addresses.src.addr.data(), p + 8, 16);
  std::memcpy(addresses.dst.addr.data(), p + 24, 16);
  uint8_t next = p[6];
  std::size_t at = 40;
  // Extension headers, each checked against what is left; a bounded number of them.
  for (int hops = 0; hops < 16; ++hops) {
    switch (next) {
      case kProtoUdp:
        return ParseUdp(addresses, p + at, total - at, out);
      case 0:    // hop-by-hop options
      case 43:   // routing
      case 60: {  // destination options
        if (total - at < 8) return FrameKind::kMalformed;
        const std::size_t length = (static_cast<std::size_t>(p[at + 1]) + 1) * 8;
        if (length > total - at) return FrameKind::kMalformed;
        next = p[at];
        at += length;
        break;
      }
      case 51: {  // authentication header
        if (total - at < 8) return FrameKind::kMalformed;
        const std::size_t length = (static_cast<std::size_t>(p[at + 1]) + 2) * 4;
        if (length > total - at) return FrameKind::kMalformed;
        next = p[at];
        at += length;
        break;
      }
      case 44: {  // fragment
        if (total - at < 8) return FrameKind::kMalformed;
        const uint8_t *f = p + at;
        const uint16_t field = GetBe16(f + 2);
        const std::size_t offset = static_cast<std::size_t>(field >> 3) * 8;
        const bool more = (field & 1) != 0;
        at += 8;
        if (!more && offset == 0) {  // an atomic fragment
          next = f[0];
          break;
        }
        // Only the first fragment names the upper protocol; the rest are taken as UDP's
        // and the assembled datagram must then parse as one.
        if (offset == 0 && f[0] != kProtoUdp) return FrameKind::kNotUdp;
        std::array<uint8_t, 40> key{};
        key[0] = 6;
        std::memcpy(&key[1], p + 8, 32);
        std::memcpy(&key[33], f + 4, 4);
        return Fragment(parser, key, addresses, time, offset, more, p + at, total - at, out);
      }
      default:
        return FrameKind::kNotUdp;
    }
  }
  return FrameKind::kMalformed;
}

FrameKind ParseIp(FrameParser *parser, double time, const uint8_t *p, std::size_t size, UdpDatagram *out) {
  if (size < 1) return FrameKind::kMalformed;
  if ((p[0] >> 4) == 4) return ParseIpv4(parser, time, p, size, out);
  if ((p[0] >> 4) == 6) return ParseIpv6(parser, time, p, size, out);
  return FrameKind::kNotUdp;
}

// What follows an EtherType (after any VLAN tags).
FrameKind ParseEtherType(FrameParser *parser, double time, uint16_t type, const uint8_t *p, std::size_t size,
                         UdpDatagram *out) {
  // 802.1Q, 802.1ad and the older QinQ tag, stacked up to a sane depth.
  for (int tags = 0; tags < 8 && (type == 0x8100 || type == 0x88A8 || type == 0x9100); ++tags) {
    if (size < 4) return FrameKind::kMalformed;
    type = GetBe16(p + 2);
    p += 4;
    size -= 4;
  }
  if (type == 0x0800) return ParseIpv4(parser, time, p, size, out);
  if (type == 0x86DD) return ParseIpv6(parser, time, p, size, out);
  return FrameKind::kNotUdp;
}

}  // namespace

bool LinkTypeKnown(int link_type) {
  switch (link_type) {
    case kLinkNull:
    case kLinkEthernet:
    case kLinkRaw:
    case kLinkRawOpenBsd:
    case kLinkRawLinktype:
    case kLinkLoop:
    case kLinkSll:
    case kLinkIpv4:
    case kLinkIpv6:
    case kLinkSll2:
      return true;
    default:
      return false;
  }
}

void Reassembler::Expire(double now) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (now - it->second.first_time > kMaxAgeSeconds || now < it->second.first_time - kMaxAgeSeconds) {
      it = pending_.erase(it);
      ++expired_;
    } else {
      ++it;
    }
  }
}

bool Reassembler::Add(const std::array<uint8_t, 40> &key, double time, std::size_t offset, bool more,
                      const uint8_t *data, std::size_t size, std::vector<uint8_t> *whole, bool *malformed) {
  *malformed = false;
  const std::size_t end = offset + size;
  if (end > kMaxDatagram || (more && size == 0)) {
    *malformed = true;
    return false;
  }
  auto it = pending_.find(key);
  if (it == pending_.end()) {
    Expire(time);
    if (pending_.size() >= kMaxPending) {
      // The one that has waited longest gives way.
      auto oldest = pending_.begin();
      for (auto p = pending_.begin(); p != pending_.end(); ++p)
        if (p->second.first_time < oldest->second.first_time) oldest = p;
      pending_.erase(oldest);
      ++expired_;
    }
    it = pending_.emplace(key, Partial{}).first;
    it->second.first_time = time;
  }
  Partial &d = it->second;
  if ((!more && d.total != 0 && d.total != end) || (d.total != 0 && end > d.total) ||
      (!more && !d.ranges.empty() && d.ranges.back().second > end)) {
    pending_.erase(it);
    *malformed = true;
    return false;
  }
  if (!more) d.total = end;
  if (d.data.size() < end) d.data.resize(end);
  std::copy(data, data + size, d.data.begin() + static_cast<std::ptrdiff_t>(offset));
  // The received ranges, sorted and merged.
  d.ranges.emplace_back(offset, end);
  std::sort(d.ranges.begin(), d.ranges.end());
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto &r : d.ranges) {
    if (!merged.empty() && r.first <= merged.back().second) merged.back().second = std::max(merged.back().second, r.second);
    else merged.push_back(r);
  }
  d.ranges.swap(merged);
  if (d.total == 0 || d.ranges.size() != 1 || d.ranges[0].first != 0 || d.ranges[0].second != d.total) return false;
  whole->swap(d.data);
  whole->resize(d.total);
  pending_.erase(it);
  return true;
}

FrameKind ParseFrame(FrameParser *parser, int link_type, double time, const uint8_t *frame, std::size_t size,
                     UdpDatagram *out) {
  switch (link_type) {
    case kLinkEthernet:
      if (size < 14) return FrameKind::kMalformed;
      return ParseEtherType(parser, time, GetBe16(frame + 12), frame + 14, size - 14, out);
    case kLinkSll:
      if (size < 16) return FrameKind::kMalformed;
      return ParseEtherType(parser, time, GetBe16(frame + 14), frame + 16, size - 16, out);
    case kLinkSll2:
      if (size < 20) return FrameKind::kMalformed;
      return ParseEtherType(parser, time, GetBe16(frame), frame + 20, size - 20, out);
    case kLinkNull: {
      if (size < 4) return FrameKind::kMalformed;
      // The address family in the capturing host's byte order, either way round.
      const uint32_t le = frame[0] | frame[1] << 8 | frame[2] << 16 | static_cast<uint32_t>(frame[3]) << 24;
      const uint32_t be = static_cast<uint32_t>(frame[0]) << 24 | frame[1] << 16 | frame[2] << 8 | frame[3];
      const uint32_t family = le < 256 ? le : be;
      if (family == 2) return ParseIpv4(parser, time, frame + 4, size - 4, out);
      if (family == 10 || family == 24 || family == 28 || family == 30) return ParseIpv6(parser, time, frame + 4, size - 4, out);
      return FrameKind::kNotUdp;
    }
    case kLinkLoop: {
      if (size < 4) return FrameKind::kMalformed;
      const uint32_t family = GetBe32(frame);
      if (family == 2) return ParseIpv4(parser, time, frame + 4, size - 4, out);
      if (family == 24 || family == 28 || family == 30) return ParseIpv6(parser, time, frame + 4, size - 4, out);
      return FrameKind::kNotUdp;
    }
    case kLinkRaw:
    case kLinkRawOpenBsd:
    case kLinkRawLinktype:
      return ParseIp(parser, time, frame, size, out);
    case kLinkIpv4:
      return ParseIpv4(parser, time, frame, size, out);
    case kLinkIpv6:
      return ParseIpv6(parser, time, frame, size, out);
    default:
      return FrameKind::kNotUdp;
  }
}

FrameKind ParseCapturedFrame(FrameParser *parser, int link_type, double time, const uint8_t *frame, std::size_t size,
                             std::size_t wire_size, UdpDatagram *out) {
  const FrameKind kind = ParseFrame(parser, link_type, time, frame, size, out);
  if (kind != FrameKind::kMalformed || size >= wire_size) return kind;
  ++parser->frames_cut;
  parser->snap_length = std::max(parser->snap_length, size);
  return FrameKind::kCut;
}

FrameKind ParseFrameTransport(FrameParser *parser, int link_type, double time, const uint8_t *frame, std::size_t size,
                              std::size_t wire_size, UdpDatagram *udp, TcpSegment *) {
  return ParseCapturedFrame(parser, link_type, time, frame, size, wire_size, udp);
}
