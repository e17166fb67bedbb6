#include "rtp_text.h"

#include <arpa/inet.h>

#include <cinttypes>
#include <cstdio>

std::string AddressText(const FlowKey &f, const Endpoint &e) {
  char text[INET6_ADDRSTRLEN] = "";
  inet_ntop(f.v6 ? AF_INET6 : AF_INET, e.addr.data(), text, sizeof text);
  return text;
}

std::string EndpointText(const FlowKey &f, const Endpoint &e) { return AddressText(f, e) + ":" + std::to_string(e.port); }

std::string Hex8(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08" PRIX32, v);
  return text;
}
