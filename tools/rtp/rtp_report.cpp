#include "rtp_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <string>

#include "json_writer.h"
#include "rtp_calls.h"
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

// At a terminal the streams are easier to compare as columns: one header row, numbers
// right-aligned, and below each row the stream's endpoints and file, so that the table
// fits 100 columns.
constexpr std::size_t kTerminalColumns = 100;

std::string DtmfText(const Stream &s) {
  std::string text;
  for (const DtmfDigit &d : s.dtmf) text += d.digit;
  return text;
}

void PrintTable(const std::vector<const Stream *> &streams, const char *indent) {
  static const char *const kHeads[] = {"SSRC", "PT", "codec", "packets", "lost", "missing", "dup", "late",
                                       "audio s", "jitter ms", "max ms"};
  constexpr std::size_t kColumns = sizeof kHeads / sizeof kHeads[0];
  constexpr std::size_t kFirstNumber = 3;  // packets onwards
  std::vector<std::array<std::string, kColumns>> rows;
  std::array<std::string, kColumns> head;
  for (std::size_t c = 0; c < kColumns; ++c) head[c] = kHeads[c];
  rows.push_back(head);
  for (const Stream *p : streams) {
    const Stream &s = *p;
    const Figures f = FiguresOf(s);
    rows.push_back({Hex8(s.key.ssrc), std::to_string(s.first_payload_type), LawName(s.first_law),
                    std::to_string(s.packets), std::to_string(f.lost), std::to_string(f.missing),
                    std::to_string(s.duplicates), std::to_string(s.late),
                    Number(static_cast<double>(s.samples) / 8000.0, 1), Number(f.mean_jitter_ms, 2),
                    Number(f.max_jitter_ms, 2)});
  }
  std::array<std::size_t, kColumns> width{};
  for (const auto &row : rows)
    for (std::size_t c = 0; c < kColumns; ++c) width[c] = std::max(width[c], row[c].size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto &row = rows[r];
    std::string line = indent;
    for (std::size_t c = 0; c < kColumns; ++c) {
      const std::string pad(width[c] - row[c].size(), ' ');
      if (c > 0) line += "  ";
      if (c >= kFirstNumber || c == 1) line += pad + row[c];
      else line += row[c] + pad;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    if (r == 0) continue;
    const Stream &s = *streams[r - 1];
    std::string where = std::string(indent) + "  ";
    if (s.call != nullptr) where += s.caller_side ? "caller " : "callee ";
    where += EndpointText(s.key.flow, s.key.flow.src) + " -> " + EndpointText(s.key.flow, s.key.flow.dst);
    // A call's files are named below its folder's line.
    std::string file = FileShown(s);
    if (s.call != nullptr && !s.files.empty()) {
      const std::size_t slash = file.rfind('/', s.files[0].size());
      if (slash != std::string::npos) file.erase(0, slash + 1);
    }
    if (where.size() + 2 + file.size() <= kTerminalColumns) {
      std::fprintf(stderr, "%s  %s\n", where.c_str(), file.c_str());
    } else {
      std::fprintf(stderr, "%s\n%s  %s\n", where.c_str(), indent, file.c_str());
    }
    if (!s.dtmf.empty()) std::fprintf(stderr, "%s  DTMF %s\n", indent, DtmfText(s).c_str());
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
  json.Key("call_id");
  if (s.call == nullptr) json.Null();
  else json.String(Utf8(s.call->call_id));
  json.Key("dtmf");
  json.BeginArray();
  for (const DtmfDigit &d : s.dtmf) {
    json.BeginObject();
    json.Member("digit", std::string(1, d.digit));
    json.Member("start", d.start, 6);
    json.Member("duration", d.duration, 6);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

const char *WhyNotWritten(const Stream *s, const Unwritten *u) {
  if (u == nullptr) return "";
  auto in = [s](const std::vector<const Stream *> &v) { return std::find(v.begin(), v.end(), s) != v.end(); };
  if (in(u->encrypted)) return "looks encrypted";
  if (in(u->undecoded)) return "not G.711";
  if (in(u->noise_only)) return "comfort noise only";
  return "";
}

// UTC date and time to the millisecond, rounded.
std::string When(double t) {
  if (!(t >= 0 && t < 253402300800.0)) return Number(t, 3);
  const auto ms = static_cast<int64_t>(std::llround(t * 1000.0));
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  char text[40] = "";
  if (::gmtime_r(&secs, &tm) == nullptr) return Number(t, 3);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  char frac[16];
  std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(ms % 1000));
  return std::string(text) + frac;
}

std::string SetupText(const Call &c) {
  if (c.invite_time < 0 || c.answer_time < 0) return "no answer";
  return "setup " + Number(c.answer_time - c.invite_time, 3) + " s";
}

// A capture value at a terminal, cut to fit the line.
std::string Fitted(const std::string &raw, std::size_t room) {
  std::string text = Shown(raw);
  if (text.size() > room && room > 3) text = text.substr(0, room - 3) + "...";
  return text;
}

std::string UserText(const std::string &user) { return user.empty() ? std::string("unknown") : Shown(user); }

}  // namespace

void PrintCallsJson(const CallReport &calls, const Unwritten *unwritten) {
  JsonWriter json;
  json.BeginArray(true);
  for (const Call *c : calls.calls) {
    json.BeginObject();
    json.Member("call_id", Utf8(c->call_id));
    json.Member("from", Utf8(c->from_user));
    json.Member("to", Utf8(c->to_user));
    json.Member("start", c->start, 6);
    json.Member("end", c->end, 6);
    json.Key("setup_s");
    if (c->invite_time < 0 || c->answer_time < 0) json.Null();
    else json.Fixed(c->answer_time - c->invite_time, 6);
    json.Member("state", std::string(c->state == CallState::kCompleted  ? "completed"
                                     : c->state == CallState::kRejected ? "rejected"
                                     : c->state == CallState::kCancelled ? "cancelled"
                                                                         : "in progress"));
    json.Key("status");
    if (c->status == 0) json.Null();
    else json.Integer(c->status);
    const auto folder = calls.folders.find(c);
    json.Key("folder");
    if (folder == calls.folders.end()) json.Null();
    else json.String(folder->second);
    const auto mix = calls.mixes.find(c);
    json.Key("mix");
    if (mix == calls.mixes.end()) json.Null();
    else json.String(mix->second);
    json.Key("streams");
    json.BeginArray();
    for (const Stream *s : c->streams) JsonStream(json, *s, WhyNotWritten(s, unwritten));
    json.EndArray();
    json.EndObject();
  }
  json.EndArray();
  const std::string out = json.Text() + "\n";
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

void PrintCalls(const CallReport &calls, const std::vector<const Stream *> &audio) {
  if (GetVerbosity() == Verbosity::kQuiet) return;
  const bool table = LiveOutputWanted();
  int number = 0;  // calls as the report counts them, from 1 in order of their first INVITE
  for (const Call *c : calls.calls) {
    ++number;
    std::vector<const Stream *> own;
    for (const Stream *s : audio)
      if (s->call == c) own.push_back(s);
    const auto folder = calls.folders.find(c);
    const auto mix = calls.mixes.find(c);
    if (table) {
      const std::string head = "call " + std::to_string(number) + "  " + UserText(c->from_user) + " -> " +
                               UserText(c->to_user) + "  " + StateText(*c) + "  " + SetupText(*c);
      std::fprintf(stderr, "%s\n", Fitted(head, kTerminalColumns).c_str());
      std::fprintf(stderr, "  Call-ID %s\n", Fitted(c->call_id, kTerminalColumns - 10).c_str());
      std::fprintf(stderr, "  %s to %s UTC, %s s\n", When(c->start).c_str(), When(c->end).c_str(),
                   Number(c->end - c->start, 1).c_str());
      if (folder != calls.folders.end()) std::fprintf(stderr, "  folder %s\n", folder->second.c_str());
      if (mix != calls.mixes.end()) std::fprintf(stderr, "  mix %s\n", mix->second.c_str());
      if (!own.empty()) PrintTable(own, "  ");
      continue;
    }
    std::string line = "call " + std::to_string(number) + ": Call-ID " + Shown(c->call_id) + ", from " +
                       UserText(c->from_user) + " to " + UserText(c->to_user) + ", " + When(c->start) + " to " +
                       When(c->end) + " UTC, " + SetupText(*c) + ", " + StateText(*c) + ", " +
                       std::to_string(own.size()) + " G.711 stream" + (own.size() == 1 ? "" : "s");
    if (mix != calls.mixes.end()) line += ", mix " + mix->second;
    std::fprintf(stderr, "g711: %s\n", line.c_str());
    PrintLines(own, true);
  }
}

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

void PrintLines(const std::vector<const Stream *> &streams, bool in_call) {
  if (GetVerbosity() == Verbosity::kQuiet) return;
  if (LiveOutputWanted() && !in_call) {
    if (!streams.empty()) PrintTable(streams, "");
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
    if (!s.dtmf.empty()) line += ", DTMF " + DtmfText(s);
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
