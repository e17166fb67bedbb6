#include "capture/rtp_streams.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "KestromAudioG711EVC.h"
#include "fileconv/byte_order.h"

// The code of a zero sample.
uint8_t SilenceCode(Law law) { return law == Law::kALaw ? 0xD5 : 0xFF; }

void AudioSink::Lost(Stream &s, std::size_t count) {
  uint8_t codes[512];
  std::memset(codes, SilenceCode(s.law), sizeof codes);
  while (count > 0) {
    const std::size_t n = count < sizeof codes ? count : sizeof codes;
    Audio(s, codes, n);
    count -= n;
  }
}

namespace {

bool Bit(const Stream &s, int64_t seq) {
  const uint64_t i = static_cast<uint64_t>(seq) & 2047;
  return (s.seen[i >> 6] >> (i & 63)) & 1;
}
void SetBit(Stream &s, int64_t seq, bool on) {
  const uint64_t i = static_cast<uint64_t>(seq) & 2047;
  if (on) s.seen[i >> 6] |= uint64_t{1} << (i & 63);
  else s.seen[i >> 6] &= ~(uint64_t{1} << (i & 63));
}

enum class Seen { kNew, kDuplicate, kTooOld };

// Counts the sequence number.
Seen CountSequence(Stream &s, uint16_t seq) {
  constexpr int64_t kSeen = 2048;
  if (!s.seq_started) {
    s.seq_started = true;
    s.min_seq = s.max_seq = seq;
    s.distinct = 1;
    SetBit(s, seq, true);
    return Seen::kNew;
  }
  const int64_t ext = s.max_seq + static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(s.max_seq)));
  if (ext > s.max_seq) {
    // The slots from max_seq + 1 to ext held numbers now out of the window.
    const int64_t clear = std::min(ext - s.max_seq, kSeen);
    for (int64_t i = 1; i <= clear; ++i) SetBit(s, s.max_seq + i, false);
    s.max_seq = ext;
  } else if (ext <= s.max_seq - kSeen) {
    return Seen::kTooOld;
  } else if (Bit(s, ext) && ext >= s.min_seq) {
    ++s.duplicates;
    return Seen::kDuplicate;
  }
  if (ext < s.min_seq) {
    // Earlier than the first: the slots between were never seen.
    for (int64_t i = ext; i < s.min_seq; ++i) SetBit(s, i, false);
    s.min_seq = ext;
  }
  SetBit(s, ext, true);
  ++s.distinct;
  return Seen::kNew;
}

// Whether audio already waiting covers the extended timestamp: the first to arrive for a
// place keeps it.
bool Waits(const Stream &s, int64_t ext) {
  auto after = s.window.upper_bound(ext);
  if (after == s.window.begin()) return false;
  const auto &[at, waiting] = *std::prev(after);
  return at == ext || ext < at + static_cast<int64_t>(waiting.codes.size());
}

void CountArrival(Stream &s, double time, uint32_t timestamp) {
  if (s.packets == 1) s.first_time = time;
  s.last_time = time;
  if (s.have_previous) {
    const double delta = time - s.previous_arrival;
    s.max_delta = std::max(s.max_delta, delta);
    // RFC 3550 6.4.1, at the 8000 Hz clock of G.711.
    const double d = delta * 8000.0 - static_cast<int32_t>(timestamp - s.previous_timestamp);
    s.jitter += (std::fabs(d) - s.jitter) / 16.0;
    s.jitter_sum += s.jitter;
    ++s.jitter_count;
    s.max_jitter = std::max(s.max_jitter, s.jitter);
  }
  s.have_previous = true;
  s.previous_arrival = time;
  s.previous_timestamp = timestamp;
}

}  // namespace

bool ParseRtp(const uint8_t *data, std::size_t size, RtpHeader *out) {
  if (size < 12 || (data[0] >> 6) != 2) return false;
  const uint8_t pt = data[1] & 0x7F;
  if (pt >= 72 && pt <= 76) return false;  // RTCP
  std::size_t at = 12 + static_cast<std::size_t>(data[0] & 0x0F) * 4;
  if (at > size) return false;
  if (data[0] & 0x10) {
    if (size - at < 4) return false;
    const std::size_t words = GetBe16(data + at + 2);
    at += 4;
    if (words * 4 > size - at) return false;
    at += words * 4;
  }
  std::size_t end = size;
  if (data[0] & 0x20) {
    const std::size_t padding = data[size - 1];
    if (padding == 0 || padding > end - at) return false;
    end -= padding;
  }
  out->payload_type = pt;
  out->seq = GetBe16(data + 2);
  out->timestamp = GetBe32(data + 4);
  out->ssrc = GetBe32(data + 8);
  out->payload = data + at;
  out->size = end - at;
  return true;
}

bool StreamKey::operator==(const StreamKey &o) const {
  return ssrc == o.ssrc && flow.v6 == o.flow.v6 && flow.src.port == o.flow.src.port &&
         flow.dst.port == o.flow.dst.port && flow.src.addr == o.flow.src.addr && flow.dst.addr == o.flow.dst.addr;
}

std::size_t StreamKeyHash::operator()(const StreamKey &k) const {
  // FNV-1a over the fields.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const uint8_t *p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  mix(k.flow.src.addr.data(), k.flow.v6 ? 16 : 4);
  mix(k.flow.dst.addr.data(), k.flow.v6 ? 16 : 4);
  const uint8_t rest[8] = {static_cast<uint8_t>(k.flow.src.port), static_cast<uint8_t>(k.flow.src.port >> 8),
                           static_cast<uint8_t>(k.flow.dst.port), static_cast<uint8_t>(k.flow.dst.port >> 8),
                           static_cast<uint8_t>(k.ssrc),          static_cast<uint8_t>(k.ssrc >> 8),
                           static_cast<uint8_t>(k.ssrc >> 16),    static_cast<uint8_t>(k.ssrc >> 24)};
  mix(rest, sizeof rest);
  return static_cast<std::size_t>(h);
}

void Streams::SweepCandidates(double now) {
  for (auto it = candidates_.begin(); it != candidates_.end();) {
    if (std::fabs(now - it->second.last_time) > 10.0) it = candidates_.erase(it);
    else ++it;
  }
}

// A stream that has sent nothing for kIdle seconds of capture has its window written
// out, so that the many finished calls of a long capture hold no audio in memory; a
// packet still to come lands as it would, unless it belongs before what is written.
void Streams::SweepIdle(double now) {
  if (std::fabs(now - last_idle_sweep_) < 1.0) return;
  last_idle_sweep_ = now;
  for (Stream *s : list_) {
    if (s->quiet || now - s->last_time < kIdle) continue;
    s->quiet = true;
    Flush(*s, INT64_MAX);
    if (s->begun && !s->refused) sink_->Idle(*s);
  }
}

void Streams::Datagram(const UdpDatagram &d, double time) {
  ++counts.udp;
  SweepIdle(time);
  RtpHeader h;
  if (!ParseRtp(d.payload, d.size, &h)) return;
  StreamKey key;
  key.flow = d.flow;
  key.ssrc = h.ssrc;
  auto found = streams_.find(key);
  if (found != streams_.end()) {
    Packet(*found->second, time, h);
    return;
  }
  // Not a stream yet: it becomes one at the third packet in a row, of one payload type,
  // whose sequence numbers each rise by 1 to 100.
  auto c = candidates_.find(key);
  if (c == candidates_.end()) {
    if (candidates_.size() >= kMaxCandidates) SweepCandidates(time);
    if (candidates_.size() >= kMaxCandidates) {
      ++counts.candidates_dropped;
      return;
    }
    c = candidates_.emplace(key, Candidate{}).first;
  }
  Candidate &cand = c->second;
  const uint16_t step = static_cast<uint16_t>(h.seq - cand.last_seq);
  if (cand.held.empty() || h.payload_type != cand.payload_type || step < 1 || step > 100) cand.held.clear();
  cand.last_seq = h.seq;
  cand.payload_type = h.payload_type;
  cand.last_time = time;
  Held held{time, h, std::vector<uint8_t>(h.payload, h.payload + h.size)};
  cand.held.push_back(std::move(held));
  if (cand.held.size() < 3) return;
  if (streams_.size() >= kMaxStreams) {
    ++counts.streams_over_limit;
    candidates_.erase(c);
    return;
  }
  std::vector<Held> first = std::move(cand.held);
  candidates_.erase(c);
  auto s = std::make_unique<Stream>();
  s->key = key;
  s->order = static_cast<int>(list_.size());
  Stream *stream = s.get();
  streams_.emplace(key, std::move(s));
  list_.push_back(stream);
  for (Held &p : first) {
    p.header.payload = p.payload.data();
    Packet(*stream, p.time, p.header);
  }
}

void Streams::Packet(Stream &s, double time, const RtpHeader &h) {
  ++counts.rtp;
  ++s.packets;
  s.quiet = false;
  CountArrival(s, time, h.timestamp);
  // A duplicate lands once; one older than the window of sequence numbers is late.
  const Seen seen = CountSequence(s, h.seq);
  if (seen == Seen::kTooOld) ++s.late;
  if (seen != Seen::kNew) return;
  Place(s, h);
}

void Streams::Place(Stream &s, const RtpHeader &h) {
  const bool noise = h.payload_type == kComfortNoise;
  const Law law = map_.law[h.payload_type];
  if (!noise && law == Law::kNone) {
    ++s.skipped;  // telephone events, and whatever else is not audio
    ++s.skipped_types[h.payload_type];
    return;
  }
  if (noise && s.law == Law::kNone) {
    ++s.skipped;  // no audio yet to say which law the noise takes
    ++s.skipped_types[h.payload_type];
    return;
  }
  if (!noise && s.law != Law::kNone && law != s.law) EndSegment(s);
  int64_t ext = h.timestamp;
  if (s.ts_started) {
    ext = s.newest + static_cast<int32_t>(h.timestamp - static_cast<uint32_t>(s.newest));
    // A gap is filled only as far as the capture saw time pass, and the window besides.
    const double waited = (s.last_time - s.newest_time) * 8000.0;
    if (ext - s.newest > kMaxJump || s.newest - ext > kMaxJump ||
        static_cast<double>(ext - s.newest) > std::max(0.0, waited) + kWindow) {
      EndSegment(s);
      if (noise) return;
      ext = h.timestamp;
    }
  }
  if (s.law == Law::kNone) {
    s.law = law;
    ++s.segments;
    if (s.first_law == Law::kNone) {
      s.first_law = law;
      s.first_payload_type = h.payload_type;
    }
  }
  if (!s.ts_started) {
    s.ts_started = true;
    s.newest = ext;
    s.newest_time = s.last_time;
  }
  if ((s.written_any && ext < s.written_end) || Waits(s, ext)) {
    ++s.late;
    return;
  }
  if (!noise && s.window.empty() && s.written_any && ext == s.written_end) {
    // Next in line with nothing waiting: nothing can still land before it (an earlier
    // packet would be late), so it goes out at once, without a trip through the window.
    Write(s, h.payload, h.size);
    s.noise_level = -1;
    s.written_end = ext + static_cast<int64_t>(h.size);
    if (ext >= s.newest) s.newest_time = s.last_time;
    s.newest = std::max(s.newest, ext);
    return;
  }
  auto newest_waiting = s.window.empty() ? s.window.end() : std::prev(s.window.end());
  if (!noise && newest_waiting != s.window.end() && !newest_waiting->second.noise &&
      ext == newest_waiting->first + static_cast<int64_t>(newest_waiting->second.codes.size())) {
    // Follows on from the newest packet waiting: nothing can land between the two, so
    // they wait as one run, without a node and an allocation per packet.
    newest_waiting->second.codes.insert(newest_waiting->second.codes.end(), h.payload, h.payload + h.size);
    s.window_bytes += h.size;
  } else {
    Waiting w;
    w.noise = noise;
    if (noise) w.level = h.size > 0 ? (h.payload[0] & 0x7F) : 127;
    else w.codes.assign(h.payload, h.payload + h.size);
    s.window_bytes += w.codes.size() + 16;
    s.window.emplace(ext, std::move(w));
  }
  if (ext >= s.newest) s.newest_time = s.last_time;
  s.newest = std::max(s.newest, ext);
  Flush(s, s.newest - kWindow);
  // Audio that follows on from what is written can have nothing land before it any more
  // (an earlier packet would be late): it need not wait out the window.
  while (s.written_any && !s.window.empty() && s.window.begin()->first == s.written_end &&
         !s.window.begin()->second.noise)
    Flush(s, s.written_end);
  // A flood of tiny packets inside the window must not hold unbounded memory.
  while (s.window_bytes > kMaxWindowBytes && !s.window.empty()) Flush(s, s.window.begin()->first);
}

void Streams::Fill(Stream &s, int64_t count) {
  if (count <= 0) return;
  if (s.noise_level < 0) {
    if (Started(s)) {
      sink_->Lost(s, static_cast<std::size_t>(count));
      s.samples += static_cast<uint64_t>(count);
    }
    return;
  }
  // White noise at the level comfort noise gives, in -dBov (0 is a full-scale square).
  const double rms = 32767.0 * std::pow(10.0, -s.noise_level / 20.0);
  const double peak = std::min(32767.0, rms * std::sqrt(3.0));
  uint8_t codes[512];
  while (count > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<int64_t>(count, sizeof codes));
    int16_t samples[sizeof codes];
    for (std::size_t i = 0; i < n; ++i) {
      s.noise_seed = s.noise_seed * 1664525u + 1013904223u;
      const double u = static_cast<double>(s.noise_seed >> 8) / 8388608.0 - 1.0;
      samples[i] = static_cast<int16_t>(std::lround(u * peak));
    }
    if (s.law == Law::kALaw) G711ALawEncode(samples, n, codes, G711_RULES_LIBRARY);
    else G711MuLawEncode(samples, n, codes, G711_RULES_LIBRARY);
    Write(s, codes, n);
    count -= static_cast<int64_t>(n);
  }
}

bool Streams::Started(Stream &s) {
  if (s.refused) return false;
  if (!s.begun) {
    s.begun = true;
    if (!sink_->Begin(s)) {
      s.refused = true;
      return false;
    }
  }
  return true;
}

void Streams::Write(Stream &s, const uint8_t *codes, std::size_t count) {
  if (count == 0 || !Started(s)) return;
  sink_->Audio(s, codes, count);
  s.samples += count;
}

void Streams::Flush(Stream &s, int64_t up_to) {
  while (!s.window.empty() && s.window.begin()->first <= up_to) {
    auto it = s.window.begin();
    const int64_t at = it->first;
    Waiting &w = it->second;
    if (!s.written_any) {
      s.written_any = true;
      s.written_end = at;
    }
    Fill(s, at - s.written_end);
    if (w.noise) {
      s.noise_level = w.level;
      s.written_end = at;
    } else {
      Write(s, w.codes.data(), w.codes.size());
      s.noise_level = -1;
      s.written_end = at + static_cast<int64_t>(w.codes.size());
    }
    s.window_bytes -= w.codes.size() + 16;
    s.window.erase(it);
  }
}

void Streams::EndSegment(Stream &s) {
  Flush(s, INT64_MAX);
  if (s.begun && !s.refused) sink_->End(s);
  s.out.reset();
  s.law = Law::kNone;
  s.ts_started = false;
  s.written_any = false;
  s.begun = false;
  s.refused = false;
  s.noise_level = -1;
  s.window_bytes = 0;
}

void Streams::Finish() {
  for (Stream *s : list_) EndSegment(*s);
}
