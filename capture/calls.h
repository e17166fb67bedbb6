// Calls out of the SIP a capture carries: one per Call-ID (forked dialogs and re-INVITEs
// included), with its state and the SDP that claims RTP streams for it. A stream is
// claimed by the call whose SDP named the stream's destination (address and port) at the
// time the stream is seen, within the call's life: from that SDP until the call ends
// (BYE, CANCEL, a final failure) plus a short grace for packets still in flight.
#ifndef G711_CAPTURE_CALLS_H
#define G711_CAPTURE_CALLS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/dispatch.h"
#include "capture/packet.h"
#include "capture/sip.h"

struct Stream;
class Streams;

enum class CallState { kInProgress, kCompleted, kRejected, kCancelled };

struct DtmfDigit {
  char digit;
  double start;     // capture time of the event's first packet, seconds
  double duration;  // the event's duration field, in seconds of its clock (8000 Hz)
};

struct Call {
  int order = 0;                      // in order of the first INVITE seen
  std::string call_id;                // the header's bytes, as captured (unsanitised)
  std::string from_user, to_user;     // the URIs' user parts of the first INVITE, raw bytes, "" if none
  double start = 0, end = 0;          // capture time of the first and last SIP message of the call
  double invite_time = -1, answer_time = -1;  // first INVITE, first 2xx to it (-1: none)
  CallState state = CallState::kInProgress;
  int status = 0;                     // the final response's code (rejected: 4xx/5xx/6xx)
  std::vector<Stream *> streams;      // claimed streams, in order of detection
  // The first INVITE's From tag and source: what tells the caller's messages apart.
  std::string caller_tag;
  Endpoint caller_source;
  bool caller_v6 = false;
  bool ended = false;      // BYE, CANCEL or a final failure seen
  double ended_time = 0;
};

// What a call's SDP said about an address: the payload types there and whether SRTP.
struct CallMedia {
  const Call *call = nullptr;
  bool from_caller = false;  // the stream sent to this address carries the caller's audio
  bool srtp = false;
  std::array<SdpCodec, 128> codec{};
};

struct CallCounts {
  uint64_t messages = 0;     // SIP messages handed in
  uint64_t requests = 0, responses = 0;
  uint64_t unparsed = 0;     // not SIP after all, or malformed: skipped
  uint64_t over_limit = 0;   // past a bound of the parser: skipped
  uint64_t calls_over_limit = 0;  // Call-IDs past kMaxCalls: ignored
  uint64_t no_call = 0;      // requests and responses within no known call (a stray BYE ...)
  uint64_t sdp_unparsed = 0;  // SDP bodies that did not parse
  uint64_t media_skipped = 0;  // m=audio lines past a body's bound
  uint64_t claims_over_limit = 0;  // SDP addresses past kMaxClaims
};

class Calls {
 public:
  static constexpr std::size_t kMaxCalls = 20000;
  static constexpr std::size_t kMaxClaims = 100000;  // SDP addresses held over all calls
  static constexpr std::size_t kMaxClaimsPerCall = 64;
  static constexpr double kGrace = 5.0;  // seconds a claim outlives its call's end

  Calls() = default;
  Calls(const Calls &) = delete;
  Calls &operator=(const Calls &) = delete;

  // One whole SIP message, in capture order.
  void Message(const FlowKey &flow, bool tcp, double time, const uint8_t *data, std::size_t size);
  // The call (and side) whose SDP names the stream's destination (address and port) at
  // this time; *from_caller is set when the stream carries the caller's audio.
  const Call *Claim(const FlowKey &flow, double time, bool *from_caller) const;
  // As Claim, with the payload types and SRTP that the SDP gave for the address; false
  // when no call claims it.
  bool Media(const FlowKey &flow, double time, CallMedia *out) const;
  // Records a claimed stream in its call's list.
  void Attach(const Call *call, Stream *stream);
  // In order of the first INVITE.
  const std::vector<Call *> &List() const { return list_; }
  bool Empty() const { return list_.empty(); }
  CallCounts counts;

 private:
  struct Claimed {
    Call *call = nullptr;
    bool from_caller = false;
    double from = 0;  // the SDP's capture time
    bool srtp = false;
    std::array<SdpCodec, 128> codec{};
  };
  struct AddressKey {
    std::array<uint8_t, 16> addr{};
    uint16_t port = 0;
    bool v6 = false;
    bool operator==(const AddressKey &o) const { return port == o.port && v6 == o.v6 && addr == o.addr; }
  };
  struct AddressHash {
    std::size_t operator()(const AddressKey &k) const;
  };
  void Offer(Call *call, bool from_caller, double time, const Sdp &sdp);
  const Claimed *Find(const FlowKey &flow, double time) const;

  std::unordered_map<std::string, std::unique_ptr<Call>> by_id_;
  std::vector<Call *> list_;
  // Per address, the claims in order of SDP time (a later call may reuse a port).
  std::unordered_map<AddressKey, std::vector<Claimed>, AddressHash> claims_;
  std::size_t claim_count_ = 0;
  std::unordered_map<const Call *, std::size_t> claims_per_call_;
};

// RTP candidates to the stream table, SIP to the calls: what a run with calls hands the
// dispatcher (give the stream table the calls too, with Streams::SetCalls).
class CallsHandler : public PacketHandler {
 public:
  CallsHandler(Streams *streams, Calls *calls) : streams_(streams), calls_(calls) {}
  void Datagram(const UdpDatagram &d, double time) override;
  void Sip(const FlowKey &flow, bool tcp, double time, const uint8_t *message, std::size_t size) override;

 private:
  Streams *streams_;
  Calls *calls_;
};

#endif
