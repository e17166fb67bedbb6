#include "capture/sip.h"

SipParse ParseSip(const uint8_t *, std::size_t, SipMessage *) { return SipParse::kNotSip; }
bool ParseSdp(const uint8_t *, std::size_t, Sdp *) { return false; }
bool LooksLikeSip(const uint8_t *, std::size_t) { return false; }
