#include "capture/calls.h"

#include <algorithm>

#include "capture/rtp_streams.h"

namespace {

bool SameEndpoint(const Endpoint &a, const Endpoint &b, bool v6) {
  return a.port == b.port && std::equal(a.addr.begin(), a.addr.begin() + (v6 ? 16 : 4), b.addr.begin());
}

// 0.0.0.0 and :: put a stream on hold (RFC 3264 8.4): they name no address to claim.
bool Unspecified(const SdpMedia &m) {
  const std::size_t n = m.v6 ? 16 : 4;
  for (std::size_t i = 0; i < n; ++i)
    if (m.address.addr[i] != 0) return false;
  return true;
}

}  // namespace

std::size_t Calls::AddressHash::operator()(const AddressKey &k) const {
  uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < (k.v6 ? 16u : 4u); ++i) h = (h ^ k.addr[i]) * 1099511628211ull;
  h = (h ^ k.port) * 1099511628211ull;
  return static_cast<std::size_t>(h);
}

void Calls::Message(const FlowKey &flow, bool tcp, double time, const uint8_t *data, std::size_t size) {
  (void)tcp;
  ++counts.messages;
  SipMessage m;
  const SipParse parsed = ParseSip(data, size, &m);
  if (parsed == SipParse::kOverLimit) {
    ++counts.over_limit;
    return;
  }
  if (parsed != SipParse::kOk) {
    ++counts.unparsed;
    return;
  }
  if (m.request) ++counts.requests;
  else ++counts.responses;
  auto found = by_id_.find(m.call_id);
  Call *call = nullptr;
  if (found != by_id_.end()) {
    call = found->second.get();
  } else {
    // A call begins with its INVITE; what comes of a call whose INVITE the capture missed
    // is no call of ours.
    if (!m.request || m.method != "INVITE") {
      ++counts.no_call;
      return;
    }
    if (list_.size() >= kMaxCalls) {
      ++counts.calls_over_limit;
      return;
    }
    auto c = std::make_unique<Call>();
    call = c.get();
    call->order = static_cast<int>(list_.size());
    call->call_id = m.call_id;
    call->from_user = m.from_user;
    call->to_user = m.to_user;
    call->start = time;
    call->invite_time = time;
    call->caller_tag = m.from_tag;
    call->caller_source = flow.src;
    call->caller_v6 = flow.v6;
    by_id_.emplace(m.call_id, std::move(c));
    list_.push_back(call);
  }
  call->end = std::max(call->end, time);
  // Whose message it is: the caller's requests carry the first INVITE's From tag (a
  // re-INVITE of the callee carries the callee's), and a response comes from the side
  // that did not send the request. Without tags, by the first INVITE's source.
  bool from_is_caller;
  if (!call->caller_tag.empty() && !m.from_tag.empty()) {
    from_is_caller = m.from_tag == call->caller_tag;
  } else {
    const Endpoint &requester = m.request ? flow.src : flow.dst;
    from_is_caller = flow.v6 == call->caller_v6 && SameEndpoint(requester, call->caller_source, flow.v6);
  }
  const bool sent_by_caller = m.request ? from_is_caller : !from_is_caller;
  const bool answered = call->answer_time >= 0;
  if (m.request) {
    if (m.method == "INVITE") {
      // A new INVITE after a challenge (401, 407) or a failure tries the call again.
      if (call->state == CallState::kRejected) {
        call->state = CallState::kInProgress;
        call->status = 0;
        call->ended = false;
      }
    } else if (m.method == "CANCEL") {
      if (!answered) {
        call->state = CallState::kCancelled;
        call->ended = true;
        call->ended_time = time;
      }
    } else if (m.method == "BYE") {
      if (!call->ended) call->ended_time = time;
      call->ended = true;
    }
  } else if (m.cseq_method == "INVITE") {
    if (m.status >= 200 && m.status < 300) {
      if (!answered) {
        call->answer_time = time;
        call->status = m.status;
        // Answered after all (a race with CANCEL, or another fork's answer).
        if (call->state != CallState::kCompleted) call->ended = false;
      }
      call->state = CallState::kCompleted;
    } else if (m.status >= 300 && !answered) {
      call->status = m.status;
      call->state = call->state == CallState::kCancelled || m.status == 487 ? CallState::kCancelled
                                                                             : CallState::kRejected;
      if (!call->ended) call->ended_time = time;
      call->ended = true;
    }
  }
  if (m.have_sdp) Offer(call, sent_by_caller, time, m.sdp);
  counts.media_skipped += m.sdp.media_skipped;
  if (m.sdp_unparsed) ++counts.sdp_unparsed;
}

// Each audio line's address receives the other side's audio: an address in the caller's
// SDP claims the streams that carry the callee's, and the other way round.
void Calls::Offer(Call *call, bool from_caller, double time, const Sdp &sdp) {
  for (const SdpMedia &m : sdp.audio) {
    if (!m.have_address || m.address.port == 0 || Unspecified(m)) continue;
    AddressKey key;
    key.addr = m.address.addr;
    if (!m.v6) std::fill(key.addr.begin() + 4, key.addr.end(), 0);
    key.port = m.address.port;
    key.v6 = m.v6;
    std::vector<Claimed> &claims = claims_[key];
    Claimed c;
    c.call = call;
    c.from_caller = !from_caller;
    c.from = time;
    c.srtp = m.srtp;
    c.codec = m.codec;
    // A retransmission or a re-INVITE with the same address renews its claim.
    auto same = std::find_if(claims.begin(), claims.end(),
                             [&](const Claimed &o) { return o.call == call && o.from_caller == c.from_caller; });
    if (same != claims.end()) {
      const double from = same->from;
      *same = c;
      same->from = std::min(from, time);
      continue;
    }
    // Claims of calls long over give way to the new one.
    const std::size_t before = claims.size();
    claims.erase(std::remove_if(claims.begin(), claims.end(),
                                [&](const Claimed &o) {
                                  return o.call->ended && time > o.call->ended_time + kGrace;
                                }),
                 claims.end());
    for (std::size_t i = claims.size(); i < before; ++i) --claim_count_;
    std::size_t &per_call = claims_per_call_[call];
    if (claim_count_ >= kMaxClaims || per_call >= kMaxClaimsPerCall) {
      ++counts.claims_over_limit;
      continue;
    }
    ++per_call;
    ++claim_count_;
    claims.push_back(c);
  }
}

const Calls::Claimed *Calls::Find(const FlowKey &flow, double time) const {
  if (claims_.empty()) return nullptr;
  AddressKey key;
  key.addr = flow.dst.addr;
  if (!flow.v6) std::fill(key.addr.begin() + 4, key.addr.end(), 0);
  key.port = flow.dst.port;
  key.v6 = flow.v6;
  auto found = claims_.find(key);
  if (found == claims_.end()) return nullptr;
  // The newest claim made by then whose call is not over.
  const Claimed *best = nullptr;
  for (const Claimed &c : found->second) {
    if (c.from > time) continue;
    if (c.call->ended && time > c.call->ended_time + kGrace) continue;
    if (best == nullptr || c.from >= best->from) best = &c;
  }
  return best;
}

const Call *Calls::Claim(const FlowKey &flow, double time, bool *from_caller) const {
  const Claimed *c = Find(flow, time);
  if (c == nullptr) return nullptr;
  if (from_caller != nullptr) *from_caller = c->from_caller;
  return c->call;
}

bool Calls::Media(const FlowKey &flow, double time, CallMedia *out) const {
  const Claimed *c = Find(flow, time);
  if (c == nullptr) return false;
  out->call = c->call;
  out->from_caller = c->from_caller;
  out->srtp = c->srtp;
  out->codec = c->codec;
  return true;
}

void Calls::Attach(const Call *call, Stream *stream) {
  auto found = by_id_.find(call->call_id);
  if (found == by_id_.end() || found->second.get() != call) return;
  found->second->streams.push_back(stream);
}

void CallsHandler::Datagram(const UdpDatagram &d, double time) { streams_->Datagram(d, time); }

void CallsHandler::Sip(const FlowKey &flow, bool tcp, double time, const uint8_t *message, std::size_t size) {
  calls_->Message(flow, tcp, time, message, size);
}
