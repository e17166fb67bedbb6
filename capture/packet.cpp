#include "capture/packet.h"

#include <algorithm>
#include <cstring>

#include "fileconv/byte_order.h"

namespace {

constexpr uint8_t kProtoIpip = 4;
constexpr uint8_t kProtoTcp = 6;
constexpr uint8_t kProtoUdp = 17;
constexpr uint8_t kProtoIpv6 = 41;
constexpr uint8_t kProtoGre = 47;
constexpr uint16_t kVxlanPort = 4789;
constexpr std::size_t kMaxDatagram = 65535;
constexpr int kMaxLabels = 16;

// One frame's way down: where its datagram or segment goes, and the tunnels passed.
struct Walk {
  FrameParser *parser;
  double time;
  UdpDatagram *udp;
  TcpSegment *tcp;
  uint64_t path = 0;      // FNV-1a over what names each tunnel
  int depth = 0;
  bool reassembled = false;  // inside a datagram put together from fragments
};

void Mix(Walk &w, const uint8_t *p, std::size_t n) {
  uint64_t h = w.path == 0 ? 1469598103934665603ull : w.path;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  w.path = h;
}

void Mix32(Walk &w, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v)};
  Mix(w, b, 4);
}

// One more encapsulation, named by tag (its kind) and what identifies it; false past the
// bound.
bool Deeper(Walk &w, uint32_t tag) {
  if (++w.depth > kMaxTunnels) {
    ++w.parser->too_deep;
    return false;
  }
  Mix32(w, tag);
  return true;
}

void MixAddresses(Walk &w, const FlowKey &a) {
  const std::size_t n = a.v6 ? 16 : 4;
  Mix(w, a.src.addr.data(), n);
  Mix(w, a.dst.addr.data(), n);
}

FrameKind ParseIpv4(Walk &w, const uint8_t *p, std::size_t size);
FrameKind ParseIpv6(Walk &w, const uint8_t *p, std::size_t size);
FrameKind ParseEthernet(Walk &w, const uint8_t *p, std::size_t size);
FrameKind ParseMplsStack(Walk &w, const uint8_t *p, std::size_t size);

FrameKind ParseIp(Walk &w, const uint8_t *p, std::size_t size) {
  if (size < 1) return FrameKind::kMalformed;
  if ((p[0] >> 4) == 4) return ParseIpv4(w, p, size);
  if ((p[0] >> 4) == 6) return ParseIpv6(w, p, size);
  return FrameKind::kNotUdp;
}

FrameKind ParseUdp(Walk &w, const FlowKey &addresses, const uint8_t *p, std::size_t size) {
  if (size < 8) return FrameKind::kMalformed;
  const std::size_t length = GetBe16(p + 4);
  if (length < 8 || length > size) return FrameKind::kMalformed;
  const uint16_t dst_port = GetBe16(p + 2);
  // VXLAN: its flags byte has the I bit and nothing of RTP's version 2 (0x80 to 0xBF), so
  // that RTP sent to the port stays RTP.
  if (dst_port == kVxlanPort && length >= 16 + 14 && (p[8] & 0x08) != 0 && p[8] < 0x80) {
    if (!Deeper(w, 0x56584C4E)) return FrameKind::kMalformed;
    MixAddresses(w, addresses);
    Mix(w, p + 12, 3);  // the network identifier
    return ParseEthernet(w, p + 16, length - 16);
  }
  UdpDatagram *out = w.udp;
  out->flow = addresses;
  out->flow.src.port = GetBe16(p);
  out->flow.dst.port = dst_port;
  out->payload = p + 8;
  out->size = length - 8;
  return FrameKind::kUdp;
}

FrameKind ParseTcp(Walk &w, const FlowKey &addresses, const uint8_t *p, std::size_t size) {
  if (size < 20) return FrameKind::kMalformed;
  const std::size_t header = static_cast<std::size_t>(p[12] >> 4) * 4;
  if (header < 20 || header > size) return FrameKind::kMalformed;
  TcpSegment *out = w.tcp;
  out->flow = addresses;
  out->flow.src.port = GetBe16(p);
  out->flow.dst.port = GetBe16(p + 2);
  out->path = w.path;
  out->seq = GetBe32(p + 4);
  out->flags = p[13];
  out->payload = p + header;
  out->size = size - header;
  return FrameKind::kTcp;
}

// GRE (version 0, RFC 2784 with RFC 2890's key and sequence number), and what it carries:
// IP, Ethernet, MPLS, and mirrored frames behind ERSPAN's headers.
FrameKind ParseGre(Walk &w, const uint8_t *p, std::size_t size) {
  if (size < 4) return FrameKind::kMalformed;
  const uint16_t flags = GetBe16(p);
  // Version 1 is another protocol's; source routing is long gone.
  if ((flags & 0x0007) != 0 || (flags & 0x4000) != 0) return FrameKind::kNotUdp;
  const bool sequenced = (flags & 0x1000) != 0;
  std::size_t at = 4;
  if (flags & 0x8000) at += 4;  // checksum and a reserved half
  uint32_t key = 0;
  if (flags & 0x2000) {
    if (size < at + 4) return FrameKind::kMalformed;
    key = GetBe32(p + at);
    at += 4;
  }
  if (sequenced) at += 4;
  if (size < at) return FrameKind::kMalformed;
  const uint16_t type = GetBe16(p + 2);
  if (!Deeper(w, 0x47524500u | (flags >> 13))) return FrameKind::kMalformed;
  Mix32(w, key);
  Mix32(w, type);
  p += at;
  size -= at;
  switch (type) {
    case 0x0800:
      return ParseIpv4(w, p, size);
    case 0x86DD:
      return ParseIpv6(w, p, size);
    case 0x6558:
      return ParseEthernet(w, p, size);
    case 0x88BE:
      // ERSPAN type I has no header of its own (and no sequence number); type II's is 8
      // bytes, version 1.
      if (!sequenced) return ParseEthernet(w, p, size);
      if (size < 8) return FrameKind::kMalformed;
      if ((p[0] >> 4) != 1) return FrameKind::kNotUdp;
      Mix32(w, GetBe16(p + 2) & 0x03FF);  // the session
      return ParseEthernet(w, p + 8, size - 8);
    case 0x22EB: {
      // ERSPAN type III: 12 bytes, version 2, 8 more with the platform's subheader (O).
      if (size < 12) return FrameKind::kMalformed;
      if ((p[0] >> 4) != 2) return FrameKind::kNotUdp;
      const std::size_t header = (p[11] & 0x01) ? 20 : 12;
      if (size < header) return FrameKind::kMalformed;
      Mix32(w, GetBe16(p + 2) & 0x03FF);
      const int frame_type = (p[10] >> 2) & 0x1F;
      if (frame_type == 0) return ParseEthernet(w, p + header, size - header);
      if (frame_type == 2) return ParseIp(w, p + header, size - header);
      return FrameKind::kNotUdp;
    }
    case 0x8847:
    case 0x8848:
      break;
    default:
      return FrameKind::kNotUdp;
  }
  return ParseMplsStack(w, p, size);
}

// What an IP header's protocol field names, inside the addresses given.
FrameKind ParseProtocol(Walk &w, uint8_t protocol, const FlowKey &addresses, const uint8_t *p, std::size_t size) {
  switch (protocol) {
    case kProtoUdp:
      return ParseUdp(w, addresses, p, size);
    case kProtoTcp:
      return ParseTcp(w, addresses, p, size);
    case kProtoIpip:
    case kProtoIpv6:
      if (!Deeper(w, 0x49500000u | protocol)) return FrameKind::kMalformed;
      MixAddresses(w, addresses);
      return protocol == kProtoIpip ? ParseIpv4(w, p, size) : ParseIpv6(w, p, size);
    case kProtoGre:
      MixAddresses(w, addresses);
      return ParseGre(w, p, size);
    default:
      return FrameKind::kNotUdp;
  }
}

// A fragment's payload given to the reassembler; the datagram once all of it is there.
// Only the innermost transports are put together, and once a frame.
FrameKind Fragment(Walk &w, FragmentKey &key, uint8_t protocol, const FlowKey &addresses, std::size_t offset,
                   bool more, const uint8_t *data, std::size_t size) {
  if (w.reassembled || (protocol != kProtoUdp && protocol != kProtoTcp)) return FrameKind::kNotUdp;
  const uint64_t path = w.path;
  for (int i = 0; i < 8; ++i) key[40 + i] = static_cast<uint8_t>(path >> (8 * i));
  bool malformed = false;
  FrameParser *parser = w.parser;
  if (!parser->fragments.Add(key, w.time, offset, more, data, size, &parser->whole, &malformed))
    return malformed ? FrameKind::kMalformed : FrameKind::kHeld;
  w.reassembled = true;
  return ParseProtocol(w, protocol, addresses, parser->whole.data(), parser->whole.size());
}

FrameKind ParseIpv4(Walk &w, const uint8_t *p, std::size_t size) {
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
  const uint8_t protocol = p[9];
  const uint8_t *payload = p + header;
  const std::size_t payload_size = total - header;  // Ethernet's padding stays out
  if (!more && offset == 0) return ParseProtocol(w, protocol, addresses, payload, payload_size);
  FragmentKey key{};
  key[0] = 4;
  std::memcpy(&key[1], p + 12, 8);  // both addresses
  std::memcpy(&key[9], p + 4, 2);   // identification
  key[11] = protocol;
  return Fragment(w, key, protocol, addresses, offset, more, payload, payload_size);
}

FrameKind ParseIpv6(Walk &w, const uint8_t *p, std::size_t size) {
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
      case kProtoTcp:
      case kProtoIpip:
      case kProtoIpv6:
      case kProtoGre:
        return ParseProtocol(w, next, addresses, p + at, total - at);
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
        FragmentKey key{};
        key[0] = 6;
        std::memcpy(&key[1], p + 8, 32);
        std::memcpy(&key[33], f + 4, 4);
        return Fragment(w, key, kProtoUdp, addresses, offset, more, p + at, total - at);
      }
      default:
        return FrameKind::kNotUdp;
    }
  }
  return FrameKind::kMalformed;
}

// An MPLS label stack down to its bottom label, then IP by its first nibble, or an
// Ethernet pseudowire behind its control word (first nibble 0). Ethernet with no control
// word cannot be told from IP safely, and is left alone.
FrameKind ParseMplsStack(Walk &w, const uint8_t *p, std::size_t size) {
  if (!Deeper(w, 0x4D504C53)) return FrameKind::kMalformed;
  for (int labels = 0;; ++labels) {
    if (labels == kMaxLabels || size < 4) return FrameKind::kMalformed;
    const uint32_t entry = GetBe32(p);
    Mix32(w, entry >> 12);
    p += 4;
    size -= 4;
    if (entry & 0x100) break;  // bottom of the stack
  }
  if (size < 1) return FrameKind::kMalformed;
  switch (p[0] >> 4) {
    case 4:
      return ParseIpv4(w, p, size);
    case 6:
      return ParseIpv6(w, p, size);
    case 0: {
      if (size < 4 + 14) return FrameKind::kNotUdp;
      // A guess: what does not parse as Ethernet was some other pseudowire.
      const FrameKind kind = ParseEthernet(w, p + 4, size - 4);
      return kind == FrameKind::kMalformed && w.depth <= kMaxTunnels ? FrameKind::kNotUdp : kind;
    }
    default:
      return FrameKind::kNotUdp;
  }
}

// A PPPoE session's PPP frame: IPv4 or IPv6.
FrameKind ParsePppoe(Walk &w, const uint8_t *p, std::size_t size) {
  if (size < 8) return FrameKind::kMalformed;
  if (p[0] != 0x11 || p[1] != 0) return FrameKind::kNotUdp;
  const std::size_t length = GetBe16(p + 4);
  if (length < 2 || length > size - 6) return FrameKind::kMalformed;
  if (!Deeper(w, 0x50505000)) return FrameKind::kMalformed;
  Mix(w, p + 2, 2);  // the session
  const uint16_t protocol = GetBe16(p + 6);
  if (protocol == 0x0021) return ParseIpv4(w, p + 8, length - 2);
  if (protocol == 0x0057) return ParseIpv6(w, p + 8, length - 2);
  return FrameKind::kNotUdp;
}

// What follows an EtherType (after any VLAN tags).
FrameKind ParseEtherType(Walk &w, uint16_t type, const uint8_t *p, std::size_t size) {
  // 802.1Q, 802.1ad and the older QinQ tag, stacked up to a sane depth.
  for (int tags = 0; tags < 8 && (type == 0x8100 || type == 0x88A8 || type == 0x9100); ++tags) {
    if (size < 4) return FrameKind::kMalformed;
    Mix(w, p, 2);  // the tag's VLAN
    type = GetBe16(p + 2);
    p += 4;
    size -= 4;
  }
  switch (type) {
    case 0x0800:
      return ParseIpv4(w, p, size);
    case 0x86DD:
      return ParseIpv6(w, p, size);
    case 0x8847:
    case 0x8848:
      return ParseMplsStack(w, p, size);
    case 0x8864:
      return ParsePppoe(w, p, size);
    default:
      return FrameKind::kNotUdp;
  }
}

FrameKind ParseEthernet(Walk &w, const uint8_t *p, std::size_t size) {
  if (size < 14) return FrameKind::kMalformed;
  return ParseEtherType(w, GetBe16(p + 12), p + 14, size - 14);
}

FrameKind ParseLink(Walk &w, int link_type, const uint8_t *frame, std::size_t size) {
  switch (link_type) {
    case kLinkEthernet:
      return ParseEthernet(w, frame, size);
    case kLinkSll:
      if (size < 16) return FrameKind::kMalformed;
      return ParseEtherType(w, GetBe16(frame + 14), frame + 16, size - 16);
    case kLinkSll2:
      if (size < 20) return FrameKind::kMalformed;
      return ParseEtherType(w, GetBe16(frame), frame + 20, size - 20);
    case kLinkNull: {
      if (size < 4) return FrameKind::kMalformed;
      // The address family in the capturing host's byte order, either way round.
      const uint32_t le = frame[0] | frame[1] << 8 | frame[2] << 16 | static_cast<uint32_t>(frame[3]) << 24;
      const uint32_t be = static_cast<uint32_t>(frame[0]) << 24 | frame[1] << 16 | frame[2] << 8 | frame[3];
      const uint32_t family = le < 256 ? le : be;
      if (family == 2) return ParseIpv4(w, frame + 4, size - 4);
      if (family == 10 || family == 24 || family == 28 || family == 30) return ParseIpv6(w, frame + 4, size - 4);
      return FrameKind::kNotUdp;
    }
    case kLinkLoop: {
      if (size < 4) return FrameKind::kMalformed;
      const uint32_t family = GetBe32(frame);
      if (family == 2) return ParseIpv4(w, frame + 4, size - 4);
      if (family == 24 || family == 28 || family == 30) return ParseIpv6(w, frame + 4, size - 4);
      return FrameKind::kNotUdp;
    }
    case kLinkRaw:
    case kLinkRawOpenBsd:
    case kLinkRawLinktype:
      return ParseIp(w, frame, size);
    case kLinkIpv4:
      return ParseIpv4(w, frame, size);
    case kLinkIpv6:
      return ParseIpv6(w, frame, size);
    default:
      return FrameKind::kNotUdp;
  }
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

bool Reassembler::Add(const FragmentKey &key, double time, std::size_t offset, bool more,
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
  TcpSegment segment;
  Walk w{parser, time, out, &segment};
  const FrameKind kind = ParseLink(w, link_type, frame, size);
  return kind == FrameKind::kTcp ? FrameKind::kNotUdp : kind;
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
                              std::size_t wire_size, UdpDatagram *udp, TcpSegment *tcp) {
  Walk w{parser, time, udp, tcp};
  const FrameKind kind = ParseLink(w, link_type, frame, size);
  if (kind != FrameKind::kMalformed || size >= wire_size) return kind;
  ++parser->frames_cut;
  parser->snap_length = std::max(parser->snap_length, size);
  return FrameKind::kCut;
}
