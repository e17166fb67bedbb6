// libFuzzer: frames of any link type through the parser and the stream logic, the audio
// into a sink that checks what it is given. Input: a byte that picks the link type, a byte
// that maps payload type 96, then frames, each a 2-byte length, a byte of time step and
// the frame's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "capture/packet.h"
#include "capture/rtp_streams.h"

namespace {

const int kLinks[] = {kLinkEthernet, kLinkSll, kLinkSll2, kLinkRaw, kLinkIpv4, kLinkIpv6, kLinkNull, kLinkRawLinktype};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  const int link = kLinks[data[0] % (sizeof kLinks / sizeof kLinks[0])];
  PayloadMap map;
  if (data[1] & 1) map.law[96] = (data[1] & 2) ? Law::kALaw : Law::kMuLaw;
  // Refuses a segment now and then, as an existing file would.
  struct NullSink : AudioSink {
    bool Begin(Stream &s) override { return (s.segments & 3) != 3; }
    void Audio(Stream &, const uint8_t *, std::size_t count) override {
      if (count == 0) std::abort();
    }
    void End(Stream &) override {}
  } sink;
  Streams streams(map, &sink);
  FrameParser parser;
  double time = 0;
  std::size_t at = 2;
  while (size - at >= 3) {
    std::size_t length = static_cast<std::size_t>(data[at] << 8 | data[at + 1]);
    time += data[at + 2] * 0.005;
    at += 3;
    if (length > size - at) length = size - at;
    UdpDatagram d;
    if (ParseFrame(&parser, link, time, data + at, length, &d) == FrameKind::kUdp) {
      if (d.payload < data + at && (d.payload < parser.whole.data() || d.payload + d.size > parser.whole.data() + parser.whole.size()))
        std::abort();
      streams.Datagram(d, time);
    }
    at += length;
  }
  streams.Finish();
  for (const Stream *s : streams.List())
    if (s->window_bytes != 0 || !s->window.empty() || s->distinct > s->packets) std::abort();
  return 0;
}
