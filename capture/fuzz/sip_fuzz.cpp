// libFuzzer: SIP messages and their SDP through the parser and the call table. The input
// is cut into messages at each "\n--\n"; each goes in from one end of a call or the other
// (by its index), a little later than the last. Then every address the messages' SDP
// could have named is asked for its call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/calls.h"
#include "capture/sip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  Calls calls;
  FlowKey a, b;
  a.src.addr = {10, 0, 0, 1};
  a.dst.addr = {10, 0, 0, 2};
  a.src.port = a.dst.port = 5060;
  b.src = a.dst;
  b.dst = a.src;
  std::vector<SipMessage> parsed;
  std::size_t at = 0, index = 0;
  while (at <= size && index < 64) {
    const uint8_t *end = static_cast<const uint8_t *>(memmem(data + at, size - at, "\n--\n", 4));
    const std::size_t length = end == nullptr ? size - at : static_cast<std::size_t>(end - (data + at));
    calls.Message(index % 2 ? b : a, false, 1.0 + 0.1 * static_cast<double>(index), data + at, length);
    SipMessage m;
    if (ParseSip(data + at, length, &m) == SipParse::kOk) {
      if (m.call_id.empty() || m.call_id.size() > kSipMaxField || m.sdp.audio.size() > kSdpMaxMedia) std::abort();
      if (m.have_sdp) parsed.push_back(std::move(m));
    }
    Sdp sdp;
    ParseSdp(data + at, length, &sdp);
    if (sdp.audio.size() > kSdpMaxMedia) std::abort();
    at += length + 4;
    ++index;
  }
  for (const SipMessage &m : parsed) {
    for (const SdpMedia &media : m.sdp.audio) {
      FlowKey to;
      to.dst = media.address;
      to.v6 = media.v6;
      for (double t : {0.5, 1.05, 3.0, 100.0}) {
        CallMedia found;
        bool from_caller = false;
        const bool claimed = calls.Media(to, t, &found);
        if (claimed != (calls.Claim(to, t, &from_caller) != nullptr)) std::abort();
        if (claimed && (found.call == nullptr || found.from_caller != from_caller)) std::abort();
      }
    }
  }
  if (calls.counts.messages != index) std::abort();
  for (const Call *c : calls.List())
    if (c->call_id.empty() || c->end < c->start) std::abort();
  return 0;
}
