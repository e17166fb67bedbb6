// A classic pcap file through the capture library's dispatcher, calls and streams, and
// what they found printed as JSON on standard output: each call with its streams, each
// stream with the codes of every segment, so that a test can set them beside a peer's
// reading of the same capture and beside what the capture was made of.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "capture/calls.h"
#include "capture/dispatch.h"
#include "capture/rtp_streams.h"

namespace {

struct Segment {
  double time = -1;
  std::string codes;
};

struct Recorder : AudioSink {
  std::map<const Stream *, std::vector<Segment>> segments;
  bool Begin(Stream &s) override {
    Segment seg;
    seg.time = s.segment_times.empty() ? -2 : s.segment_times.back();
    segments[&s].push_back(seg);
    return true;
  }
  void Audio(Stream &s, const uint8_t *codes, std::size_t count) override {
    segments[&s].back().codes.append(reinterpret_cast<const char *>(codes), count);
  }
  void End(Stream &) override {}
};

std::string Json(const std::string &bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Address(const Endpoint &e, bool v6) {
  char buf[64];
  if (!v6) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", e.addr[0], e.addr[1], e.addr[2], e.addr[3]);
  } else {
    std::string s;
    for (int i = 0; i < 16; i += 2) {
      std::snprintf(buf, sizeof buf, "%s%x", i ? ":" : "", e.addr[i] << 8 | e.addr[i + 1]);
      s += buf;
    }
    return s;
  }
  return buf;
}

const char *StateName(CallState s) {
  switch (s) {
    case CallState::kCompleted: return "completed";
    case CallState::kRejected: return "rejected";
    case CallState::kCancelled: return "cancelled";
    default: return "in progress";
  }
}

void PrintStream(const Stream &s, const Recorder &r) {
  std::printf("{\"src\": \"%s\", \"sport\": %u, \"dst\": \"%s\", \"dport\": %u, \"ssrc\": %u, \"packets\": %llu, ",
              Address(s.key.flow.src, s.key.flow.v6).c_str(), s.key.flow.src.port,
              Address(s.key.flow.dst, s.key.flow.v6).c_str(), s.key.flow.dst.port, s.key.ssrc,
              static_cast<unsigned long long>(s.packets));
  std::printf("\"call_id\": %s, \"caller_side\": %s, \"srtp\": %s, \"encrypted\": %s, \"first_pt\": %d, ",
              s.call != nullptr ? Json(s.call->call_id).c_str() : "null", s.caller_side ? "true" : "false",
              s.srtp ? "true" : "false", s.encrypted ? "true" : "false", s.first_payload_type);
  std::printf("\"dtmf\": [");
  for (std::size_t i = 0; i < s.dtmf.size(); ++i)
    std::printf("%s{\"digit\": \"%c\", \"start\": %.6f, \"duration\": %.6f}", i ? ", " : "", s.dtmf[i].digit,
                s.dtmf[i].start, s.dtmf[i].duration);
  std::printf("], \"segment_times\": [");
  for (std::size_t i = 0; i < s.segment_times.size(); ++i) std::printf("%s%.6f", i ? ", " : "", s.segment_times[i]);
  std::printf("], \"segments\": [");
  auto found = r.segments.find(&s);
  if (found != r.segments.end()) {
    bool first = true;
    for (const Segment &seg : found->second) {
      std::printf("%s{\"time\": %.6f, \"codes\": \"", first ? "" : ", ", seg.time);
      for (unsigned char c : seg.codes) std::printf("%02x", c);
      std::printf("\"}");
      first = false;
    }
  }
  std::printf("]}");
}

uint32_t Get32(const uint8_t *p, bool swap) {
  return swap ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
              : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sip_calls_dump CAPTURE.pcap\n");
    return 2;
  }
  std::FILE *f = std::fopen(argv[1], "rb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  uint8_t head[24];
  if (std::fread(head, 1, 24, f) != 24) return 1;
  const uint32_t magic = Get32(head, false);
  const bool swap = magic == 0xD4C3B2A1 || magic == 0x4D3CB2A1;
  const bool nano = magic == 0xA1B23C4D || magic == 0x4D3CB2A1;
  if (!swap && magic != 0xA1B2C3D4 && magic != 0xA1B23C4D) {
    std::fprintf(stderr, "not a pcap file\n");
    return 1;
  }
  const int link = static_cast<int>(Get32(head + 20, swap));
  Recorder sink;
  Streams streams(PayloadMap{}, &sink);
  Calls calls;
  streams.SetCalls(&calls);
  Dispatcher dispatcher;
  CallsHandler handler(&streams, &calls);
  std::vector<uint8_t> frame;
  uint8_t record[16];
  while (std::fread(record, 1, 16, f) == 16) {
    const uint32_t size = Get32(record + 8, swap);
    if (size > (1u << 20)) return 1;
    frame.resize(size);
    if (std::fread(frame.data(), 1, size, f) != size) return 1;
    const double time = Get32(record, swap) + Get32(record + 4, swap) / (nano ? 1e9 : 1e6);
    dispatcher.Frame(link, time, frame.data(), size, Get32(record + 12, swap), &handler);
  }
  std::fclose(f);
  dispatcher.Finish(&handler);
  streams.Finish();
  const CallCounts &c = calls.counts;
  std::printf("{\"counts\": {\"messages\": %llu, \"requests\": %llu, \"responses\": %llu, \"unparsed\": %llu, "
              "\"over_limit\": %llu, \"no_call\": %llu},\n",
              static_cast<unsigned long long>(c.messages), static_cast<unsigned long long>(c.requests),
              static_cast<unsigned long long>(c.responses), static_cast<unsigned long long>(c.unparsed),
              static_cast<unsigned long long>(c.over_limit), static_cast<unsigned long long>(c.no_call));
  std::printf("\"calls\": [\n");
  for (std::size_t i = 0; i < calls.List().size(); ++i) {
    const Call &call = *calls.List()[i];
    std::printf("%s{\"order\": %d, \"call_id\": %s, \"from_user\": %s, \"to_user\": %s, \"start\": %.6f, "
                "\"end\": %.6f, \"invite_time\": %.6f, \"answer_time\": %.6f, \"state\": \"%s\", \"status\": %d, "
                "\"streams\": [",
                i ? ",\n" : "", call.order, Json(call.call_id).c_str(), Json(call.from_user).c_str(),
                Json(call.to_user).c_str(), call.start, call.end, call.invite_time, call.answer_time,
                StateName(call.state), call.status);
    for (std::size_t k = 0; k < call.streams.size(); ++k) std::printf("%s%d", k ? ", " : "", call.streams[k]->order);
    std::printf("]}");
  }
  std::printf("],\n\"streams\": [\n");
  for (std::size_t i = 0; i < streams.List().size(); ++i) {
    if (i) std::printf(",\n");
    PrintStream(*streams.List()[i], sink);
  }
  std::printf("]}\n");
  return 0;
}
