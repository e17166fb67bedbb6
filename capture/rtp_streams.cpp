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
  const auto i = static_cast<std::size_t>(static_cast<uint64_t>(seq) & 2047);
  return (s.seen[i >> 6] >> (i & 63)) & 1;
}
void SetBit(Stream &s, int64_t seq, bool on) {
  const auto i = static_cast<std::size_t>(static_cast<uint64_t>(seq) & 2047);
  if (on) s.seen[i >> 6] |= uint64_t{1} << (i & 63);
  else s.seen[i >> 6] &= ~(uint64_t{1} << (i & 63));
}

enum class Seen { kNew, kDuplicate, kTooOld, kStray };

constexpr int kMaxDropout = 3000;  // RFC 3550 A.1
constexpr int kMaxMisorder = 100;
constexpr int64_t kSeen = 2048;  // the sequence numbers the bitmap remembers

void StartEpoch(Stream &s, int64_t first, int64_t last) {
  s.seen.fill(0);
  s.min_seq = first;
  s.max_seq = last;
  s.epoch_received = 0;
  s.epoch_distinct = 0;
  s.jump_pending = false;
}

void CountNew(Stream &s, int64_t ext) {
  SetBit(s, ext, true);
  ++s.epoch_received;
  ++s.epoch_distinct;
  ++s.distinct;
}

// Counts the sequence number. A packet too far from the epoch's numbers to belong to it
// is a stray, in no epoch, unless the next packet follows on from it: then the two begin
// a new epoch, as a sender that restarted its numbers would.
Seen CountSequence(Stream &s, uint16_t seq) {
  if (!s.seq_started) {
    s.seq_started = true;
    StartEpoch(s, seq, seq);
    CountNew(s, seq);
    return Seen::kNew;
  }
  const uint16_t ahead = static_cast<uint16_t>(seq - static_cast<uint16_t>(s.max_seq));
  const int64_t behind = 65536 - static_cast<int64_t>(ahead);
  if (ahead != 0 && ahead < kMaxDropout) {
    const int64_t ext = s.max_seq + ahead;
    // The slots from max_seq + 1 to ext held numbers now out of the window.
    const int64_t clear = std::min<int64_t>(ahead, kSeen);
    for (int64_t i = 1; i <= clear; ++i) SetBit(s, s.max_seq + i, false);
    s.max_seq = ext;
    s.jump_pending = false;
    CountNew(s, ext);
    return Seen::kNew;
  }
  const int64_t ext = s.max_seq - (ahead == 0 ? 0 : behind);
  if (ahead == 0 || behind <= kMaxMisorder || (behind < kSeen && ext >= s.min_seq)) {
    // Reordered, duplicated or late: within the epoch.
    ++s.epoch_received;
    if (ext <= s.max_seq - kSeen) return Seen::kTooOld;
    if (Bit(s, ext) && ext >= s.min_seq) {
      ++s.duplicates;
      return Seen::kDuplicate;
    }
    if (ext < s.min_seq) {
      // Earlier than the first: the slots between were never seen.
      for (int64_t i = ext; i < s.min_seq; ++i) SetBit(s, i, false);
      s.min_seq = ext;
    }
    SetBit(s, ext, true);
    ++s.epoch_distinct;
    ++s.distinct;
    return Seen::kNew;
  }
  if (s.jump_pending && seq == s.bad_seq) {
    s.lost_before += s.max_seq - s.min_seq + 1 - static_cast<int64_t>(s.epoch_received);
    s.missing_before += static_cast<uint64_t>(
        std::max<int64_t>(0, s.max_seq - s.min_seq + 1 - static_cast<int64_t>(s.epoch_distinct)));
    ++s.epochs;
    // Numbered on from the old epoch, so that the numbers stay ordered.
    const int64_t ext_new = s.max_seq + 65536 + ahead;
    StartEpoch(s, ext_new - 1, ext_new);
    CountNew(s, ext_new - 1);
    CountNew(s, ext_new);
    return Seen::kNew;
  }
  s.jump_pending = true;
  s.bad_seq = static_cast<uint16_t>(seq + 1);
  return Seen::kStray;
}

// What a waiting packet costs: its node in the window's tree (three links and a colour,
// and the allocator's header) and its codes' allocation.
std::size_t Cost(const Waiting &w) {
  constexpr std::size_t kAllocation = 16;
  constexpr std::size_t kNode = sizeof(std::pair<const int64_t, Waiting>) + 4 * sizeof(void *) + kAllocation;
  const std::size_t capacity = w.codes.capacity();
  return kNode + (capacity > 0 ? (capacity + 15) / 16 * 16 + kAllocation : 0);
}

bool IsComfortNoise(int pt) { return pt == kComfortNoise || pt == kComfortNoiseOld; }

void CountPayloadType(Stream &s, uint8_t pt) {
  for (auto &[type, count] : s.payload_types)
    if (type == pt) {
      ++count;
      return;
    }
  if (s.payload_types.size() < 128) s.payload_types.emplace_back(pt, 1);
}

// The mean as the analysers keep it: each packet after the first adds to the divisor,
// and one left out of the figures adds the mean so far, so that it leaves the mean as
// it was.
void AddToMean(Stream &s, bool counted, double value) {
  if (counted) s.jitter_sum += value;
  else if (s.jitter_count > 0) s.jitter_sum += s.jitter_sum / static_cast<double>(s.jitter_count);
  ++s.jitter_count;
}

// A packet is in time when its timestamp is not before the stream's first; the jitter's
// reference is the last such packet's arrival and the timestamp of the last such packet
// with a clock rate, so that telephone events, whose timestamp stays at the event's
// start, move the one and not the other.
void CountArrival(Stream &s, const PayloadMap &map, double time, const RtpHeader &h) {
  if (s.packets == 1) s.first_time = time;
  s.last_time = time;
  if (!s.have_previous) {
    s.have_previous = true;
    s.first_timestamp = h.timestamp;
    s.previous_arrival = time;
    s.previous_timestamp = 0;
    s.previous_payload_type = h.payload_type;
    return;
  }
  const uint32_t offset = h.timestamp - s.first_timestamp;
  const bool in_time = offset < 0x80000000u;
  const bool noise = IsComfortNoise(h.payload_type);
  const bool after_noise = IsComfortNoise(s.previous_payload_type);
  s.previous_payload_type = h.payload_type;
  const int rate = ClockRate(map, h.payload_type);
  if (in_time) {
    s.delta = time - s.previous_arrival;
    if (rate > 0) {
      // RFC 3550 6.4.1, in 1/8000 s.
      const double d =
          std::fabs(s.delta - static_cast<double>(static_cast<int64_t>(offset) - s.previous_timestamp) / rate) * 8000.0;
      s.jitter = (15.0 * s.jitter + d) / 16.0;
      s.previous_timestamp = offset;
    }
    s.previous_arrival = time;
  }
  const bool regular = !h.marker && !noise && !after_noise && in_time;
  if (regular) s.max_delta = std::max(s.max_delta, s.delta);
  if (regular && rate > 0) s.max_jitter = std::max(s.max_jitter, s.jitter);
  AddToMean(s, regular && rate > 0, s.jitter);
}

double Entropy(const uint32_t *histogram, uint64_t total) {
  double bits = 0;
  for (int i = 0; i < 256; ++i) {
    const uint32_t n = histogram[i];
    if (n == 0) continue;
    const double p = static_cast<double>(n) / static_cast<double>(total);
    bits -= p * std::log2(p);
  }
  return bits;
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
  out->marker = (data[1] & 0x80) != 0;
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

int64_t Stream::Lost() const {
  return lost_before + (max_seq - min_seq + 1) - static_cast<int64_t>(epoch_received);
}

uint64_t Stream::Missing() const {
  return missing_before +
         static_cast<uint64_t>(std::max<int64_t>(0, max_seq - min_seq + 1 - static_cast<int64_t>(epoch_distinct)));
}

bool Stream::CnOnly() const {
  if (payload_types.empty()) return false;
  for (const auto &[type, count] : payload_types)
    if (!IsComfortNoise(type)) return false;
  return true;
}

int ClockRate(const PayloadMap &map, int payload_type) {
  if (payload_type < 0 || payload_type > 127) return 0;
  if (map.law[static_cast<std::size_t>(payload_type)] != Law::kNone) return 8000;
  switch (payload_type) {
    case 6: return 16000;
    case 10: case 11: return 44100;
    case 16: return 11025;
    case 17: return 22050;
    case 14: case 25: case 26: case 28: case 31: case 32: case 33: case 34: return 90000;
    case 0: case 3: case 4: case 5: case 7: case 8: case 9: case 12: case 13: case 15: case 18: case 19: return 8000;
    default: return 0;
  }
}

void Streams::Requeue(Candidate &c, bool single) {
  std::list<StreamKey> &from = c.single ? single_ : several_;
  std::list<StreamKey> &to = single ? single_ : several_;
  to.splice(to.end(), from, c.queued);
  c.single = single;
}

void Streams::Drop(std::unordered_map<StreamKey, Candidate, StreamKeyHash>::iterator c) {
  (c->second.single ? single_ : several_).erase(c->second.queued);
  candidates_.erase(c);
}

// Each queue is in order of last packet, so the old ones are at its front.
void Streams::ExpireCandidates(double now) {
  for (std::list<StreamKey> *queue : {&single_, &several_}) {
    while (!queue->empty()) {
      auto c = candidates_.find(queue->front());
      if (now - c->second.last_time <= kCandidateAge) break;
      Drop(c);
    }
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
  ExpireCandidates(time);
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
  if (!refused_.empty() && refused_.count(key) != 0) return;
  // Not a stream yet: it becomes one at the third packet in a row, of one payload type,
  // whose sequence numbers each rise by 1 to 100.
  auto c = candidates_.find(key);
  if (c == candidates_.end()) {
    if (candidates_.size() >= kMaxCandidates) {
      // Room for the newcomer: a flow of one packet is the likeliest not to be a stream.
      // A candidate that had a packet in the last kGiveWay seconds keeps its place (a
      // stream's next packet comes sooner), so that a burst larger than the table does
      // not push out every flow before its next packet can come; the newcomer goes then.
      ++counts.candidates_dropped;
      auto stale = [&](const std::list<StreamKey> &queue) {
        return !queue.empty() && time - candidates_.find(queue.front())->second.last_time > kGiveWay;
      };
      std::list<StreamKey> *queue = stale(single_) ? &single_ : stale(several_) ? &several_ : nullptr;
      if (queue == nullptr) return;
      Drop(candidates_.find(queue->front()));
    }
    c = candidates_.emplace(key, Candidate{}).first;
    single_.push_back(key);
    c->second.queued = std::prev(single_.end());
  }
  Candidate &cand = c->second;
  const uint16_t step = static_cast<uint16_t>(h.seq - cand.last_seq);
  if (cand.held.empty() || h.payload_type != cand.payload_type || step < 1 || step > 100) {
    // Comfort noise that audio follows on from starts the stream with it: kept aside
    // while the audio qualifies, so that a call's leading silence is not lost.
    const bool noise_then_audio = !cand.held.empty() && step >= 1 && step <= 100 &&
                                  IsComfortNoise(cand.payload_type) && !IsComfortNoise(h.payload_type) &&
                                  cand.noise.size() + cand.held.size() <= kMaxHeldNoise;
    if (noise_then_audio) {
      for (Held &p : cand.held) cand.noise.push_back(std::move(p));
    } else {
      cand.noise.clear();
    }
    cand.held.clear();
  }
  cand.last_seq = h.seq;
  cand.payload_type = h.payload_type;
  cand.last_time = time;
  Held held{time, h, std::vector<uint8_t>(h.payload, h.payload + h.size)};
  cand.held.push_back(std::move(held));
  Requeue(cand, cand.held.size() == 1);
  if (cand.held.size() < 3) return;
  if (streams_.size() >= kMaxStreams) {
    ++counts.streams_over_limit;
    if (refused_.size() < kMaxRefused) refused_.insert(key);
    Drop(c);
    return;
  }
  std::vector<Held> first = std::move(cand.noise);
  for (Held &p : cand.held) first.push_back(std::move(p));
  Drop(c);
  auto s = std::make_unique<Stream>();
  s->key = key;
  s->order = static_cast<int>(list_.size());
  Stream *stream = s.get();
  streams_.emplace(key, std::move(s));
  list_.push_back(stream);
  Claim(*stream, time);
  for (Held &p : first) {
    p.header.payload = p.payload.data();
    Packet(*stream, p.time, p.header);
  }
}

// A stream that qualified before the SDP naming it was seen (SIP over a slow path, a
// capture begun mid-call) looks again, once a second of capture at most.
void Streams::Claim(Stream &s, double time) {
  if (calls_ == nullptr || s.call != nullptr || calls_->Empty()) return;
  if (s.claim_tried >= 0 && std::fabs(time - s.claim_tried) < 1.0) return;
  s.claim_tried = time;
  CallMedia m;
  if (!calls_->Media(s.key.flow, time, &m)) return;
  s.call = m.call;
  s.caller_side = m.from_caller;
  calls_->Attach(m.call, &s);
  if (m.srtp) {
    // Known to be encrypted: not judged, and written only where decoding is forced, as
    // for a stream judged encrypted.
    s.srtp = true;
    s.encrypted = true;
    s.judged = true;
    s.histogram.reset();
    if (!force_decode) {
      s.window.clear();
      s.window_bytes = 0;
    }
  }
  // The SDP's dynamic types, where --pt has not said otherwise.
  auto map = std::make_unique<PayloadMap>(map_);
  bool mapped = false;
  for (std::size_t pt = 0; pt < 128; ++pt) {
    const SdpCodec codec = m.codec[pt];
    if (codec == SdpCodec::kTelephoneEvent) s.event_types[pt >> 6] |= uint64_t{1} << (pt & 63);
    if (map->law[pt] != Law::kNone) continue;
    if (codec == SdpCodec::kPcma) map->law[pt] = Law::kALaw;
    else if (codec == SdpCodec::kPcmu) map->law[pt] = Law::kMuLaw;
    else continue;
    mapped = true;
  }
  if (mapped) s.map = std::move(map);
}

void Streams::Packet(Stream &s, double time, const RtpHeader &h) {
  ++counts.rtp;
  ++s.packets;
  s.quiet = false;
  if (s.call == nullptr && calls_ != nullptr) Claim(s, time);
  CountPayloadType(s, h.payload_type);
  CountArrival(s, MapOf(s), time, h);
  // A duplicate lands once; one older than the window of sequence numbers is late. A
  // stray is in no epoch, but its audio goes where its timestamp says.
  const Seen seen = CountSequence(s, h.seq);
  if (seen == Seen::kTooOld) ++s.late;
  if (seen == Seen::kTooOld || seen == Seen::kDuplicate) return;
  Place(s, h);
}

// Until judged, a stream's audio only waits; a stream that looks encrypted, unless
// decoding is forced, writes nothing.
void Streams::Judge(Stream &s) {
  if (s.judged) return;
  s.judged = true;
  if (s.histogram != nullptr && s.judged_bytes >= kJudgeBytes)
    s.encrypted = Entropy(s.histogram->data(), s.judged_bytes) > kEncryptedEntropy &&
                  Entropy(s.histogram->data() + 256, s.judged_steps) > kEncryptedEntropy;
  s.histogram.reset();
  if (s.encrypted && !force_decode) {
    s.window.clear();
    s.window_bytes = 0;
  }
}

// Before `next`, the first waiting entry after at.
void Streams::Insert(Stream &s, std::map<int64_t, Waiting>::iterator next, int64_t at, const uint8_t *codes,
                     std::size_t count) {
  if (next != s.window.begin()) {
    Waiting &w = std::prev(next)->second;
    if (!w.noise && w.codes.size() + count <= kMaxRun &&
        at == std::prev(next)->first + static_cast<int64_t>(w.codes.size())) {
      // Follows on from the packet waiting before it: they wait as one run, without a
      // node and an allocation per packet.
      s.window_bytes -= Cost(w);
      w.codes.insert(w.codes.end(), codes, codes + count);
      s.window_bytes += Cost(w);
      return;
    }
  }
  Waiting w;
  w.codes.assign(codes, codes + count);
  s.window_bytes += Cost(w);
  s.window.emplace_hint(next, at, std::move(w));
}

// Telephone events by their payload type: the one SDP names, else a dynamic type whose
// packets all have an event's shape (4 bytes, the reserved bit clear), taken as one
// until a packet of it has another.
bool Streams::IsEvent(Stream &s, const RtpHeader &h) {
  const int pt = h.payload_type;
  if (s.event_types[0] != 0 || s.event_types[1] != 0)
    return (s.event_types[static_cast<std::size_t>(pt >> 6)] >> (pt & 63)) & 1;
  const bool shaped = h.size == 4 && (h.payload[1] & 0x40) == 0;
  if (s.event_guess < 0 && pt >= 96 && shaped && !s.event_guess_refuted) s.event_guess = pt;
  if (pt != s.event_guess || s.event_guess_refuted) return false;
  if (!shaped) s.event_guess_refuted = true;
  return shaped;
}

// RFC 4733: an event keeps its timestamp over all its packets (the end's retransmissions
// included), so a digit is counted at its first packet and its duration grows with the
// others. Packets of the few events before are stragglers.
void Streams::Event(Stream &s, const RtpHeader &h) {
  if (h.size < 4) return;
  const uint8_t event = h.payload[0];
  const double duration = GetBe16(h.payload + 2) / 8000.0;
  const int known = std::min(s.events_seen, 4);
  if (known > 0 && s.event_timestamps[0] == h.timestamp) {
    if (s.dtmf_current) s.dtmf.back().duration = std::max(s.dtmf.back().duration, duration);
    return;
  }
  for (int k = 1; k < known; ++k)
    if (s.event_timestamps[static_cast<std::size_t>(k)] == h.timestamp) return;
  for (std::size_t k = 3; k > 0; --k) s.event_timestamps[k] = s.event_timestamps[k - 1];
  s.event_timestamps[0] = h.timestamp;
  if (s.events_seen < 4) ++s.events_seen;
  s.dtmf_current = false;
  if (event > 15 || s.dtmf.size() >= kMaxDtmf) {
    ++s.dtmf_skipped;
    return;
  }
  s.dtmf.push_back(DtmfDigit{"0123456789*#ABCD"[event], s.last_time, duration});
  s.dtmf_current = true;
}

// The segment's earliest audio so far and its packet's arrival: where its first written
// sample comes from.
void Streams::Placed(Stream &s, int64_t ext) {
  if (s.written_any) return;
  if (!s.first_placed || ext < s.first_ext) {
    s.first_placed = true;
    s.first_ext = ext;
    s.first_placed_time = s.last_time;
  }
}

// Comfort noise that came before the segment's first audio, at ext (its timestamp
// `timestamp`), goes in front of it if the capture saw the time between pass; else it
// is skipped as noise with no audio is.
void Streams::LeadingNoise(Stream &s, int64_t ext, uint32_t timestamp) {
  for (const Stream::Noise &n : s.leading_noise) {
    const int64_t ahead = static_cast<int32_t>(timestamp - n.timestamp);
    const double waited = (s.last_time - n.time) * 8000.0;
    const int64_t at = ext - ahead;
    if (ahead <= 0 || ahead > kMaxJump || static_cast<double>(ahead) > std::max(0.0, waited) + kWindow ||
        s.window.count(at) != 0) {
      ++s.skipped;
      continue;
    }
    Waiting w;
    w.noise = true;
    w.level = n.level;
    s.window_bytes += Cost(w);
    s.window.emplace(at, std::move(w));
    if (!s.first_placed || at < s.first_ext) {
      s.first_placed = true;
      s.first_ext = at;
      s.first_placed_time = n.time;
    }
  }
  s.leading_noise.clear();
  s.leading_noise.shrink_to_fit();
}

void Streams::Place(Stream &s, const RtpHeader &h) {
  const bool noise = IsComfortNoise(h.payload_type);
  const Law law = MapOf(s).law[h.payload_type];
  if (!noise && law == Law::kNone) {
    if (IsEvent(s, h)) Event(s, h);
    ++s.skipped;  // telephone events, and whatever else is not audio
    return;
  }
  if (noise && s.law == Law::kNone) {
    // No audio yet to say which law the noise takes: it waits for the first.
    if (s.leading_noise.size() < kMaxLeadingNoise && !s.srtp) {
      s.leading_noise.push_back(Stream::Noise{h.timestamp, h.size > 0 ? (h.payload[0] & 0x7F) : 127, s.last_time});
      return;
    }
    ++s.skipped;
    return;
  }
  if (s.encrypted && !force_decode) {
    // Known encrypted before any audio (SRTP by its SDP): still a G.711 stream by its type.
    if (s.first_law == Law::kNone && !noise) {
      s.first_law = law;
      s.first_payload_type = h.payload_type;
    }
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
  bool segment_begins = false;
  if (s.law == Law::kNone) {
    s.law = law;
    ++s.segments;
    s.segment_times.push_back(-1);
    segment_begins = true;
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
  if (segment_begins && !s.leading_noise.empty()) LeadingNoise(s, ext, h.timestamp);
  if (!s.judged && !noise) {
    if (s.histogram == nullptr) s.histogram = std::make_unique<std::array<uint32_t, 512>>();
    std::array<uint32_t, 512> &tally = *s.histogram;
    for (std::size_t i = 0; i < h.size; ++i) {
      ++tally[h.payload[i]];
      if (i > 0) ++tally[256 + static_cast<uint8_t>(h.payload[i] - h.payload[i - 1])];
    }
    s.judged_bytes += h.size;
    if (h.size > 0) s.judged_steps += h.size - 1;
  }
  if (noise) {
    if ((s.written_any && ext < s.written_end) || s.window.count(ext) != 0) {
      ++s.late;
      return;
    }
    Waiting w;
    w.noise = true;
    w.level = h.size > 0 ? (h.payload[0] & 0x7F) : 127;
    s.window_bytes += Cost(w);
    s.window.emplace(ext, std::move(w));
    Placed(s, ext);
  } else {
    // Each sample keeps the first audio that arrived for its place: what is written, and
    // what waits. The rest of the packet lands in the gaps between.
    int64_t at = ext;
    const int64_t end = ext + static_cast<int64_t>(h.size);
    if (s.written_any) at = std::max(at, s.written_end);
    auto it = s.window.upper_bound(at);  // then the first entry at or after at
    if (it != s.window.begin()) {
      auto before = std::prev(it);
      if (before->first == at) it = before;
      else at = std::max(at, before->first + static_cast<int64_t>(before->second.codes.size()));
    }
    bool placed = false;
    while (at < end) {
      if (it != s.window.end() && it->first == at && it->second.noise) {
        // Audio where comfort noise was to begin: the audio is what was sent.
        s.window_bytes -= Cost(it->second);
        it = s.window.erase(it);
        continue;
      }
      const int64_t stop = it == s.window.end() ? end : std::min(end, it->first);
      if (stop > at) {
        const uint8_t *codes = h.payload + (at - ext);
        const std::size_t count = static_cast<std::size_t>(stop - at);
        placed = true;
        if (s.judged && s.window.empty() && s.written_any && at == s.written_end) {
          // Next in line with nothing waiting: nothing can still land before it (an
          // earlier packet would be late), so it goes out at once.
          Write(s, codes, count);
          s.noise_level = -1;
          s.written_end = at + static_cast<int64_t>(count);
        } else {
          Insert(s, it, at, codes, count);
        }
        at = stop;
      }
      if (it == s.window.end() || it->first >= end) break;
      at = std::max(at, it->first + static_cast<int64_t>(it->second.codes.size()));
      ++it;
    }
    if (!placed) {
      ++s.late;
      return;
    }
    Placed(s, ext);
  }
  if (ext >= s.newest) s.newest_time = s.last_time;
  s.newest = std::max(s.newest, ext);
  if (!s.judged) {
    if (s.judged_bytes < kJudgeBytes && s.window_bytes <= kMaxWindowBytes) return;
    Judge(s);
  }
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
  Judge(s);
  while (!s.window.empty() && s.window.begin()->first <= up_to) {
    auto it = s.window.begin();
    const int64_t at = it->first;
    Waiting &w = it->second;
    if (!s.written_any) {
      s.written_any = true;
      s.written_end = at;
      if (!s.segment_times.empty()) s.segment_times.back() = s.first_placed ? s.first_placed_time : s.last_time;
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
    s.window_bytes -= Cost(w);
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
  s.first_placed = false;
}

void Streams::Finish() {
  for (Stream *s : list_) {
    EndSegment(*s);
    s->skipped += s->leading_noise.size();  // noise that no audio followed
    s->leading_noise.clear();
    if (s->CnOnly()) ++counts.cn_only_streams;
    else if (s->first_law == Law::kNone) ++counts.undecoded_streams;
    if (s->encrypted) ++counts.encrypted_streams;
  }
}
