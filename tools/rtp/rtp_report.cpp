#include "rtp_report.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "json_writer.h"
#include "report.h"
#include "rtp_text.h"

namespace {

std::string Number(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

struct Figures {
  int64_t lost;
  uint64_t missing;
  double mean_jitter_ms, max_jitter_ms, max_delta_ms, duration;
};

Figures FiguresOf(const Stream &s) {
  Figures f{};
  f.lost = s.Lost();
  f.missing = s.Missing();
  f.mean_jitter_ms = s.jitter_count > 0 ? s.jitter_sum / static_cast<double>(s.jitter_count) / 8.0 : 0.0;
  f.max_jitter_ms = s.max_jitter / 8.0;
  f.max_delta_ms = s.max_delta * 1000.0;
  f.duration = s.last_time - s.first_time;
  return f;
}

std::string FileShown(const Stream &s) {
  std::string text = s.files.empty() ? std::string("(no file)") : s.files[0];
  if (s.files.size() > 1) text += " (+" + std::to_string(s.files.size() - 1) + " more)";
  return text;
}

// At a terminal the streams are easier to compare as columns: one header row, one row
// per stream, numbers right-aligned.
void PrintTable(const std::vector<const Stream *> &streams) {
  static const char *const kHeads[] = {"file", "source", "destination", "SSRC", "PT", "codec", "packets",
                                       "lost", "missing", "dup", "late", "audio s", "jitter ms", "max ms"};
  constexpr std::size_t kColumns = sizeof kHeads / sizeof kHeads[0];
  constexpr std::size_t kFirstNumber = 6;  // packets onwards
  std::vector<std::array<std::string, kColumns>> rows;
  std::array<std::string, kColumns> head;
  for (std::size_t c = 0; c < kColumns; ++c) head[c] = kHeads[c];
  rows.push_back(head);
  for (const Stream *p : streams) {
    const Stream &s = *p;
    const Figures f = FiguresOf(s);
    rows.push_back({FileShown(s), EndpointText(s.key.flow, s.key.flow.src), EndpointText(s.key.flow, s.key.flow.dst),
                    Hex8(s.key.ssrc), std::to_string(s.first_payload_type), LawName(s.first_law),
                    std::to_string(s.packets), std::to_string(f.lost), std::to_string(f.missing),
                    std::to_string(s.duplicates), std::to_string(s.late),
                    Number(static_cast<double>(s.samples) / 8000.0, 1), Number(f.mean_jitter_ms, 2),
                    Number(f.max_jitter_ms, 2)});
  }
  std::array<std::size_t, kColumns> width{};
  for (const auto &row : rows)
    for (std::size_t c = 0; c < kColumns; ++c) width[c] = std::max(width[c], row[c].size());
  for (const auto &row : rows) {
    std::string line;
    for (std::size_t c = 0; c < kColumns; ++c) {
      const std::string pad(width[c] - row[c].size(), ' ');
      if (c > 0) line += "  ";
      if (c >= kFirstNumber) line += pad + row[c];
      else if (c + 1 < kColumns) line += row[c] + pad;
      else line += row[c];
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

}  // namespace

namespace {

// 20,000: a bound as the man page writes it.
std::string Grouped(uint64_t v) {
  std::string text = std::to_string(v);
  for (std::size_t at = text.size(); at > 3; at -= 3) text.insert(at - 3, ",");
  return text;
}

std::string TypesText(const Stream &s) {
  std::string text;
  for (const auto &[type, packets] : s.payload_types) {
    if (!text.empty()) text += ", ";
    text += "PT " + std::to_string(type) + " (" + std::to_string(packets) + " packet" + (packets == 1 ? "" : "s") + ")";
  }
  return text;
}

std::string StreamName(const Stream &s) {
  return EndpointText(s.key.flow, s.key.flow.src) + " -> " + EndpointText(s.key.flow, s.key.flow.dst) + " SSRC " +
         Hex8(s.key.ssrc);
}

}  // namespace

namespace {

// One stream of the JSON array; why_not_written is empty for a stream whose audio was
// written, else what kept it back.
void JsonStream(JsonWriter &json, const Stream &s, const char *why_not_written) {
  const Figures f = FiguresOf(s);
  json.BeginObject();
  json.Key("file");
  if (s.files.empty()) json.Null();
  else json.String(s.files[0]);
  json.Key("files");
  json.BeginArray();
  for (const std::string &file : s.files) json.String(file);
  json.EndArray();
  json.Member("src", AddressText(s.key.flow, s.key.flow.src));
  json.Member("src_port", int64_t{s.key.flow.src.port});
  json.Member("dst", AddressText(s.key.flow, s.key.flow.dst));
  json.Member("dst_port", int64_t{s.key.flow.dst.port});
  json.Member("ssrc", Hex8(s.key.ssrc));
  json.Member("payload_type", int64_t{s.first_payload_type});
  json.Key("codec");
  if (s.first_law == Law::kNone) json.Null();
  else json.String(LawName(s.first_law));
  json.Key("not_written");
  if (why_not_written[0] == '\0') json.Null();
  else json.String(why_not_written);
  json.Key("payload_types");  // every payload type seen, with its packets
  json.BeginArray();
  for (const auto &[type, packets] : s.payload_types) {
    json.BeginArray();
    json.Integer(type);
    json.Unsigned(packets);
    json.EndArray();
  }
  json.EndArray();
  json.Member("packets", s.packets);
  json.Member("lost", f.lost);
  json.Member("missing", f.missing);
  json.Member("duplicates", s.duplicates);
  json.Member("late", s.late);
  json.Member("samples", s.samples);
  json.Member("first_time", s.first_time, 6);
  json.Member("duration_s", f.duration, 6);
  json.Member("max_delta_ms", f.max_delta_ms, 3);
  json.Member("mean_jitter_ms", f.mean_jitter_ms, 3);
  json.Member("max_jitter_ms", f.max_jitter_ms, 3);
  json.EndObject();
}

}  // namespace

void PrintJson(const std::vector<const Stream *> &streams, const Unwritten *unwritten) {
  JsonWriter json;
  json.BeginArray(true);
  for (const Stream *s : streams) {
    const bool held = unwritten != nullptr && std::find(unwritten->encrypted.begin(), unwritten->encrypted.end(), s) !=
                                                  unwritten->encrypted.end();
    JsonStream(json, *s, held ? "looks encrypted" : "");
  }
  // The RTP streams with no G.711 audio come after the G.711 ones.
  if (unwritten != nullptr) {
    for (const Stream *s : unwritten->undecoded) JsonStream(json, *s, "not G.711");
    for (const Stream *s : unwritten->noise_only) JsonStream(json, *s, "comfort noise only");
  }
  json.EndArray();
  const std::string out = json.Text() + "\n";
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

void PrintLines(const std::vector<const Stream *> &streams) {
  if (GetVerbosity() == Verbosity::kQuiet) return;
  if (LiveOutputWanted()) {
    if (!streams.empty()) PrintTable(streams);
    return;
  }
  for (const Stream *p : streams) {
    const Stream &s = *p;
    const Figures f = FiguresOf(s);
    std::string line = FileShown(s) + ": " + EndpointText(s.key.flow, s.key.flow.src) + " -> " +
            EndpointText(s.key.flow, s.key.flow.dst) + " SSRC " +
            Hex8(s.key.ssrc) + " PT " + std::to_string(s.first_payload_type) + " " + LawName(s.first_law) + ", " +
            std::to_string(s.packets) + " packets, " + std::to_string(f.lost) + " lost, " +
            std::to_string(f.missing) + " missing, " + std::to_string(s.duplicates) + " duplicates, " +
            std::to_string(s.late) + " late, " + AudioAmount(s.samples) + ", jitter mean " +
            Number(f.mean_jitter_ms, 2) + " ms max " + Number(f.max_jitter_ms, 2) + " ms";
    std::fprintf(stderr, "g711: %s\n", line.c_str());
  }
}

void PrintUnwritten(const Unwritten &u) {
  if (GetVerbosity() == Verbosity::kQuiet) return;
  for (const Stream *s : u.undecoded)
    std::fprintf(stderr, "g711: %s is RTP but not G.711, not written: %s\n", StreamName(*s).c_str(),
                 TypesText(*s).c_str());
  for (const Stream *s : u.noise_only)
    std::fprintf(stderr, "g711: %s carries only comfort noise (%s), not written\n", StreamName(*s).c_str(),
                 TypesText(*s).c_str());
  for (const Stream *s : u.encrypted)
    std::fprintf(stderr, "g711: %s looks encrypted (%s packets), not written (--force-decode writes it)\n",
                 StreamName(*s).c_str(), std::to_string(s->packets).c_str());
  if (u.candidates_dropped > 0)
    std::fprintf(stderr, "g711: %s candidate flow%s dropped: more than %s at once\n",
                 std::to_string(u.candidates_dropped).c_str(), u.candidates_dropped == 1 ? "" : "s",
                 Grouped(Streams::kMaxCandidates).c_str());
  if (u.frames_cut > 0)
    std::fprintf(stderr, "g711: %s frame%s cut at %s bytes by the capture: their audio is lost\n",
                 std::to_string(u.frames_cut).c_str(), u.frames_cut == 1 ? "" : "s",
                 std::to_string(u.snap_length).c_str());
}
