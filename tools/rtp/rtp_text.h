// A stream's addresses and SSRC as the file names and the report write them.
#ifndef G711_TOOLS_RTP_RTP_TEXT_H
#define G711_TOOLS_RTP_RTP_TEXT_H

#include <cstdint>
#include <string>

#include "capture/packet.h"

std::string AddressText(const FlowKey &f, const Endpoint &e);
std::string EndpointText(const FlowKey &f, const Endpoint &e);
std::string Hex8(uint32_t v);

#endif
