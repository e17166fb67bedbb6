#include "capture/tcp.h"

#include <algorithm>
#include <cstring>

#include "capture/dispatch.h"
#include "fileconv/byte_order.h"

namespace {

uint8_t Lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

// Where the blank line that ends a SIP message's headers ends (CRLF CRLF, or bare LFs),
// within limit bytes; 0 when it is not there yet.
std::size_t HeaderEnd(const uint8_t *p, std::size_t size, std::size_t limit) {
  const std::size_t n = std::min(size, limit);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (p[i] != '\n') continue;
    if (p[i + 1] == '\n') return i + 2;
    if (p[i + 1] == '\r' && i + 2 < n && p[i + 2] == '\n') return i + 3;
  }
  return 0;
}

}  // namespace

long SipContentLength(const uint8_t *p, std::size_t size) {
  std::size_t at = 0;
  // The start line is no header.
  while (at < size && p[at] != '\n') ++at;
  while (at < size) {
    const std::size_t line = ++at;
    while (at < size && p[at] != '\n') ++at;
    // A header line: its name, blanks, a colon.
    std::size_t i = line;
    while (i < at && p[i] != ':' && p[i] != ' ' && p[i] != '\t' && p[i] != '\r') ++i;
    const std::size_t name = i - line;
    const bool full = name == 14 && [&] {
      const char *want = "content-length";
      for (std::size_t k = 0; k < 14; ++k)
        if (Lower(p[line + k]) != static_cast<uint8_t>(want[k])) return false;
      return true;
    }();
    const bool compact = name == 1 && Lower(p[line]) == 'l';
    if (!full && !compact) continue;
    while (i < at && (p[i] == ' ' || p[i] == '\t')) ++i;
    if (i >= at || p[i] != ':') continue;
    ++i;
    while (i < at && (p[i] == ' ' || p[i] == '\t')) ++i;
    long value = 0;
    std::size_t digits = 0;
    for (; i < at && p[i] >= '0' && p[i] <= '9'; ++i, ++digits) {
      if (digits == 9) return -1;
      value = value * 10 + (p[i] - '0');
    }
    while (i < at && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r')) ++i;
    if (digits == 0 || i != at) return -1;
    return value;
  }
  return 0;
}

bool TcpFlows::Key::operator==(const Key &o) const {
  return path == o.path && flow.v6 == o.flow.v6 && flow.src.port == o.flow.src.port &&
         flow.dst.port == o.flow.dst.port && flow.src.addr == o.flow.src.addr && flow.dst.addr == o.flow.dst.addr;
}

std::size_t TcpFlows::KeyHash::operator()(const Key &k) const {
  uint64_t h = 1469598103934665603ull ^ k.path;
  auto mix = [&h](const uint8_t *p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  mix(k.flow.src.addr.data(), 16);
  mix(k.flow.dst.addr.data(), 16);
  const uint8_t ports[4] = {static_cast<uint8_t>(k.flow.src.port >> 8), static_cast<uint8_t>(k.flow.src.port),
                            static_cast<uint8_t>(k.flow.dst.port >> 8), static_cast<uint8_t>(k.flow.dst.port)};
  mix(ports, 4);
  return static_cast<std::size_t>(h ^ (h >> 32));
}

void TcpFlows::Sweep(double now) {
  for (auto it = flows_.begin(); it != flows_.end();) {
    const double quiet = now - it->second.last_time;
    if (quiet > kIdle || quiet < -kIdle) {
      total_ -= it->second.Bytes();
      it = flows_.erase(it);
      ++counts.flows_expired;
    } else {
      ++it;
    }
  }
  last_sweep_ = now;
}

void TcpFlows::Segment(const TcpSegment &s, double time, PacketHandler *handler) {
  ++counts.segments;
  if (time - last_sweep_ > 1.0 || time < last_sweep_) Sweep(time);
  Key key{s.flow, s.path};
  auto it = flows_.find(key);
  if (s.flags & kTcpRst) {
    if (it != flows_.end()) {
      total_ -= it->second.Bytes();
      flows_.erase(it);
    }
    return;
  }
  const bool syn = (s.flags & kTcpSyn) != 0;
  // A SYN's own sequence number comes before its first byte.
  const uint32_t data_seq = syn ? s.seq + 1 : s.seq;
  if (it != flows_.end() && syn && it->second.next != data_seq) {
    // The ports used again by a new connection.
    total_ -= it->second.Bytes();
    flows_.erase(it);
    it = flows_.end();
  }
  if (it == flows_.end()) {
    if (s.size == 0 && !syn) return;  // a bare acknowledgement starts nothing
    if (flows_.size() >= kMaxFlows) Sweep(time);
    if (flows_.size() >= kMaxFlows) {
      ++counts.flows_refused;
      return;
    }
    it = flows_.emplace(key, Flow{}).first;
    it->second.next = data_seq;
    ++counts.flows;
  }
  Flow &f = it->second;
  f.last_time = time;
  if (f.kind != Kind::kIgnored && s.size > 0) {
    total_ -= f.Bytes();
    Accept(key, f, data_seq, s.payload, s.size, time, handler);
    total_ += f.Bytes();
  }
  if (s.flags & kTcpFin) f.closing = true;
  if (f.closing && f.held.empty()) {
    total_ -= f.Bytes();
    flows_.erase(it);
  }
}

void TcpFlows::Accept(const Key &key, Flow &f, uint32_t seq, const uint8_t *data, std::size_t size, double time,
                      PacketHandler *handler) {
  int64_t ahead = static_cast<int32_t>(seq - f.next);
  if (ahead < 0) {
    // Bytes already taken: a retransmission, or one that overlaps the last.
    const std::size_t seen = static_cast<std::size_t>(-ahead);
    if (size <= seen) {
      counts.retransmitted_bytes += size;
      return;
    }
    counts.retransmitted_bytes += seen;
    data += seen;
    size -= seen;
    ahead = 0;
  }
  if (ahead > 0) {
    if (ahead > static_cast<int64_t>(kMaxAhead)) {
      ++counts.segments_dropped;
      return;
    }
    const uint64_t place = f.offset + static_cast<uint64_t>(ahead);
    if (size > kMaxHeldBytes) {
      ++counts.segments_dropped;
      return;
    }
    if (f.held.size() >= kMaxHeldSegments || f.held_bytes + size > kMaxHeldBytes) {
      // The gap is not going to fill (the capture lost it): go on from what is held.
      SkipGap(f);
      Drain(key, f, time, handler);
      Accept(key, f, seq, data, size, time, handler);
      return;
    }
    if (total_ + f.Bytes() + size > kMaxTotalBytes) {
      ++counts.segments_dropped;
      return;
    }
    auto held = f.held.find(place);
    if (held != f.held.end()) {
      if (held->second.size() >= size) {
        counts.retransmitted_bytes += size;
        return;
      }
      f.held_bytes -= held->second.size();
      held->second.assign(data, data + size);
    } else {
      f.held.emplace(place, std::vector<uint8_t>(data, data + size));
      ++counts.out_of_order;
    }
    f.held_bytes += size;
    return;
  }
  Append(key, f, data, size, time, handler);
  Drain(key, f, time, handler);
}

void TcpFlows::Append(const Key &key, Flow &f, const uint8_t *data, std::size_t size, double time,
                      PacketHandler *handler) {
  f.next += static_cast<uint32_t>(size);
  f.offset += size;
  if (f.skip > 0) {
    const std::size_t n = std::min(f.skip, size);
    f.skip -= n;
    data += n;
    size -= n;
  }
  if (size == 0 || f.kind == Kind::kIgnored) return;
  if (total_ + f.Bytes() + size > kMaxTotalBytes) {
    // No room: what was buffered cannot be framed across the loss.
    ++counts.segments_dropped;
    f.buffer.clear();
    f.kind = Kind::kJudging;
    return;
  }
  f.buffer.insert(f.buffer.end(), data, data + size);
  Frame(key, f, time, handler);
}

void TcpFlows::Drain(const Key &key, Flow &f, double time, PacketHandler *handler) {
  while (!f.held.empty() && f.held.begin()->first <= f.offset) {
    auto first = f.held.begin();
    std::vector<uint8_t> bytes = std::move(first->second);
    const std::size_t seen = static_cast<std::size_t>(f.offset - first->first);
    f.held_bytes -= bytes.size();
    f.held.erase(first);
    if (bytes.size() <= seen) {
      counts.retransmitted_bytes += bytes.size();
      continue;
    }
    counts.retransmitted_bytes += seen;
    Append(key, f, bytes.data() + seen, bytes.size() - seen, time, handler);
  }
}

void TcpFlows::SkipGap(Flow &f) {
  if (f.held.empty()) return;
  ++counts.gaps;
  const uint64_t to = f.held.begin()->first;
  f.next += static_cast<uint32_t>(to - f.offset);
  f.offset = to;
  // What was half framed cannot be finished; the flow is judged again from the held bytes
  // (a segment usually begins a message or a frame).
  f.buffer.clear();
  f.skip = 0;
  if (f.kind != Kind::kIgnored) f.kind = Kind::kJudging;
}

void TcpFlows::Frame(const Key &key, Flow &f, double time, PacketHandler *handler) {
  std::size_t begin = 0;
  for (;;) {
    const Kind before = f.kind;
    std::size_t used = 0;
    if (before == Kind::kJudging) used = Judge(f, begin);
    else if (before == Kind::kSip) used = FrameSip(key, f, begin, time, handler);
    else if (before == Kind::kRtp) used = FrameRtp(key, f, begin, time, handler);
    begin += used;
    if (f.kind == Kind::kIgnored) break;
    if (used == 0 && f.kind == before) break;  // waits for more bytes
  }
  if (f.kind == Kind::kIgnored) f.buffer.clear();
  else f.buffer.erase(f.buffer.begin(), f.buffer.begin() + static_cast<std::ptrdiff_t>(begin));
}

namespace {

enum class Verdict { kNo, kMaybe, kYes };

// Whether RTP behind 2-byte lengths starts here: TcpFlows::kConfirmFrames frames of
// version 2 and one SSRC; kMaybe while the bytes run out first.
Verdict FramedRtpAt(const uint8_t *p, std::size_t n) {
  uint32_t ssrc = 0;
  std::size_t at = 0;
  for (int frames = 0; frames < TcpFlows::kConfirmFrames; ++frames) {
    if (n - at < 2 + 12) return Verdict::kMaybe;
    const std::size_t length = GetBe16(p + at);
    const uint8_t *r = p + at + 2;
    if (length < 12 || (r[0] >> 6) != 2 || (frames > 0 && GetBe32(r + 8) != ssrc)) return Verdict::kNo;
    ssrc = GetBe32(r + 8);
    if (n - at < 2 + length) return Verdict::kMaybe;
    at += 2 + length;
  }
  return Verdict::kYes;
}

}  // namespace

// Decides what the flow carries from the bytes at begin; the bytes to pass over before
// what it found (a start mid-flow, or after a gap). Leaves kJudging while it cannot tell.
std::size_t TcpFlows::Judge(Flow &f, std::size_t begin) {
  const uint8_t *p = f.buffer.data() + begin;
  const std::size_t n = f.buffer.size() - begin;
  std::size_t blank = 0;  // keep-alive line ends between SIP messages
  while (blank < n && (p[blank] == '\r' || p[blank] == '\n')) ++blank;
  if (blank == n) return blank;
  if (LooksLikeSip(p + blank, n - blank)) {
    f.kind = Kind::kSip;
    f.known = true;
    return blank;
  }
  const std::size_t limit = std::min(n, kJudgeBytes);
  const Verdict first = FramedRtpAt(p, n);
  bool maybe = first == Verdict::kMaybe;
  for (std::size_t i = 0; i < limit; ++i) {
    // RTP from here on (a frame's first bytes: a length, then version 2).
    Verdict v = first;
    if (i > 0) v = n - i < 2 + 12 ? Verdict::kMaybe : (p[i + 2] >> 6) != 2 ? Verdict::kNo : FramedRtpAt(p + i, n - i);
    if (v == Verdict::kYes) {
      f.kind = Kind::kRtp;
      f.known = true;
      return i;
    }
    maybe = maybe || v == Verdict::kMaybe;
    // SIP's next start line after a line end.
    if (p[i] == '\n' && i + 1 < n && p[i + 1] >= 'A' && p[i + 1] <= 'Z' && LooksLikeSip(p + i + 1, n - i - 1)) {
      f.kind = Kind::kSip;
      f.known = true;
      return i + 1;
    }
  }
  if (f.known) {
    // A flow that carried SIP or RTP before a gap or a bad message: looked through again,
    // keeping the tail where a start may be arriving.
    return n > kJudgeBytes ? n - kJudgeBytes : 0;
  }
  // Neither, and not text either (TLS, say): no need to wait for more.
  const bool text = p[blank] == '\t' || (p[blank] >= 0x20 && p[blank] < 0x7F);
  if (n >= kJudgeBytes || (first == Verdict::kNo && !maybe && !text)) {
    f.kind = Kind::kIgnored;
    ++counts.flows_ignored;
    return n;
  }
  return 0;
}

std::size_t TcpFlows::FrameSip(const Key &key, Flow &f, std::size_t begin, double time, PacketHandler *handler) {
  const uint8_t *p = f.buffer.data() + begin;
  const std::size_t n = f.buffer.size() - begin;
  std::size_t blank = 0;
  while (blank < n && (p[blank] == '\r' || p[blank] == '\n')) ++blank;
  if (blank > 0) return blank;
  if (n == 0) return 0;
  const std::size_t end = HeaderEnd(p, n, kMaxSipMessage);
  if (end == 0) {
    if (n < kMaxSipMessage) return 0;
    ++counts.sip_dropped;
    f.kind = Kind::kJudging;
    return kMaxSipMessage;
  }
  if (!LooksLikeSip(p, n)) {
    // Not a message's start: find the next one.
    f.kind = Kind::kJudging;
    return 0;
  }
  const long body = SipContentLength(p, end);
  if (body < 0) {
    ++counts.sip_dropped;
    return end;
  }
  const std::size_t whole = end + static_cast<std::size_t>(body);
  if (whole > kMaxSipMessage) {
    ++counts.sip_dropped;
    if (n >= whole) return whole;
    f.skip = whole - n;
    return n;
  }
  if (n < whole) return 0;
  ++counts.sip_messages;
  handler->Sip(key.flow, true, time, p, whole);
  return whole;
}

std::size_t TcpFlows::FrameRtp(const Key &key, Flow &f, std::size_t begin, double time, PacketHandler *handler) {
  const uint8_t *p = f.buffer.data() + begin;
  const std::size_t n = f.buffer.size() - begin;
  if (n < 2) return 0;
  const std::size_t length = GetBe16(p);
  if (n < 2 + length) return 0;
  UdpDatagram d;
  d.flow = key.flow;
  d.payload = p + 2;
  d.size = length;
  ++counts.rtp_frames;
  handler->Datagram(d, time);
  return 2 + length;
}

void TcpFlows::Finish(PacketHandler *handler) {
  for (auto &entry : flows_) {
    Flow &f = entry.second;
    while (!f.held.empty() && f.kind != Kind::kIgnored) {
      total_ -= f.Bytes();
      SkipGap(f);
      Drain(entry.first, f, f.last_time, handler);
      total_ += f.Bytes();
    }
  }
}
