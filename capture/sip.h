// SIP messages as a capture carries them (one whole message: a UDP payload, or one framed
// out of a TCP stream) and the SDP bodies they hold. Only what ties RTP streams to calls
// is kept: the request or status line, Call-ID, From and To (user and tag), CSeq, and the
// audio media of SDP. Every input is outside input: each line, header and body is bounded
// and what does not parse is refused, never guessed at.
#ifndef G711_CAPTURE_SIP_H
#define G711_CAPTURE_SIP_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/packet.h"

constexpr std::size_t kSipMaxMessage = 65535;  // bytes, body included
constexpr std::size_t kSipMaxLine = 4096;      // one header line, folded lines joined
constexpr std::size_t kSipMaxHeaders = 128;
constexpr std::size_t kSipMaxBody = 32768;
constexpr std::size_t kSipMaxField = 1024;     // Call-ID, users, tags, method: longer is refused
constexpr std::size_t kSdpMaxMedia = 16;       // m= lines kept per body (more are counted, skipped)
constexpr std::size_t kSdpMaxLines = 512;

enum class SdpDirection { kSendRecv, kSendOnly, kRecvOnly, kInactive };

// One payload type's rtpmap that matters here.
enum class SdpCodec : uint8_t { kOther, kPcmu, kPcma, kTelephoneEvent };

struct SdpMedia {
  Endpoint address;  // c= (the media's own, else the session's) and the m= port
  bool v6 = false;
  bool have_address = false;  // a usable c= was there
  SdpDirection direction = SdpDirection::kSendRecv;
  bool srtp = false;  // RTP/SAVP or RTP/SAVPF, or a=crypto
  // What each payload type of the m= line carries by its rtpmap (static 0 and 8 too).
  std::array<SdpCodec, 128> codec{};
  std::vector<uint8_t> formats;  // the m= line's payload types, in order
};

struct Sdp {
  std::vector<SdpMedia> audio;  // m=audio lines, at most kSdpMaxMedia
  uint64_t media_skipped = 0;   // m=audio lines past the bound
};

enum class SipParse {
  kOk,
  kNotSip,     // no request or status line
  kMalformed,  // a line or header that does not parse, or a field missing
  kOverLimit,  // a bound above was passed
};

struct SipMessage {
  bool request = false;
  std::string method;  // request's method, or the CSeq's for a response
  int status = 0;      // response's code
  std::string call_id;
  std::string from_user, from_tag;
  std::string to_user, to_tag;
  uint32_t cseq = 0;
  std::string cseq_method;
  bool have_sdp = false;  // an application/sdp body that parsed
  bool sdp_unparsed = false;  // an application/sdp body that did not
  Sdp sdp;
};

// The message in data[0, size). A message without Call-ID, From, To or CSeq is kMalformed.
// A body is read up to Content-Length (all of what is there without one, over UDP); a
// body that is not SDP is ignored, SDP that does not parse is dropped (have_sdp false).
SipParse ParseSip(const uint8_t *data, std::size_t size, SipMessage *out);

// An SDP body on its own; false when it is not SDP at all (no v= line first) or over a bound.
bool ParseSdp(const uint8_t *data, std::size_t size, Sdp *out);

#endif
