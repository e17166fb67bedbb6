#include "rtp.h"

#include "capture/calls.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "args.h"
#include "capture/dispatch.h"
#include "file_checks.h"
#include "output/convert_output.h"
#include "report.h"
#include "rtp_input.h"
#include "rtp_mix.h"
#include "rtp_options.h"
#include "rtp_report.h"
#include "rtp_sink.h"
#include "signals.h"

namespace {

bool ParseOptions(const CommandLine &line, RtpOptions *o, std::string *error) {
  o->to = FindOutFormat("wav");
  for (const GivenOption &given : line.options) {
    const std::string value = given.value != nullptr ? given.value : "";
    switch (given.id) {
      case Option::kOutputDir:
        if (value.empty()) {
          *error = "rtp: --output-dir needs a folder";
          return false;
        }
        o->dir = value;
        break;
      case Option::kTo:
        o->to = OutFormatOption(value, "rtp", error);
        if (o->to == nullptr) return false;
        break;
      case Option::kForce:
        o->force = true;
        break;
      case Option::kMix:
        o->mix = true;
        break;
      case Option::kForceDecode:
        o->force_decode = true;
        break;
      case Option::kGaps:
        if (value != "plc" && value != "silence") {
          *error = "rtp: --gaps takes plc or silence, not '" + value + "'";
          return false;
        }
        o->conceal = value == "plc";
        break;
      case Option::kReport:
        if (value != "json" && value != "calls-json") {
          *error = "rtp: --report takes json or calls-json, not '" + value + "'";
          return false;
        }
        o->json = value == "json";
        o->calls_json = value == "calls-json";
        break;
      case Option::kPayloadType: {
        const std::size_t eq = value.find('=');
        long pt = -1;
        const std::string number = value.substr(0, eq);
        const Law law = eq == std::string::npos ? Law::kNone : LawByName(value.substr(eq + 1).c_str());
        if (eq == std::string::npos || !ParseCount(number.c_str(), 0, 127, &pt) || pt == kComfortNoise ||
            (pt >= 72 && pt <= 76) || law == Law::kNone) {
          *error = "rtp: --pt takes N=alaw or N=ulaw with N a payload type from 0 to 127 (not 13 or 72 to 76), not '" +
                   value + "'";
          return false;
        }
        o->map.law[static_cast<std::size_t>(pt)] = law;
        break;
      }
      default:
        break;
    }
  }
  for (Arg a : line.operands) {
    if (!o->capture.empty()) {
      *error = "rtp: takes one capture";
      return false;
    }
    o->capture = a;
  }
  if (o->capture.empty()) {
    *error = "rtp: needs a capture file (or - for standard input)";
    return false;
  }
  return true;
}

// Ends the process by the stop signal that arrived, with every temporary file gone first:
// the files already renamed into place stay.
[[noreturn]] void DieInterrupted() {
  OutputAbandonAll();
  InterruptsDie();
}

}  // namespace

int RtpCommand(const CommandLine &line) {
  RtpOptions o;
  std::string error;
  if (!ParseOptions(line, &o, &error)) return UsageError(error);
  struct stat st {};
  if (o.capture != "-" && ::stat(o.capture.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return FailFile("read", o.capture, EISDIR);

  OutputReadUmask();
  // Opened here so that the capture is read in large blocks rather than stdio's default.
  FILE *file = o.capture == "-" ? stdin : std::fopen(o.capture.c_str(), "rb");
  if (file == nullptr) return FailFile("read", o.capture, errno);
  std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
  const std::string shown = o.capture == "-" ? "standard input" : o.capture;
  CaptureInput input;
  if (const std::string why = input.Open(file); !why.empty()) return Fail("cannot read " + shown + ": " + why);
  // Made only once the capture is known to be readable, so that a mistyped capture name
  // leaves no empty folder behind.
  if (const int err = MakeOutputFolder(o.dir); err != 0)
    return err == ENOTDIR ? Fail("cannot write into " + o.dir + ": not a folder") : FailFile("create", o.dir, err);
  OutputCatchInterrupts(false);
  FileSink sink(o);
  Calls sip;
  Streams streams(o.map, &sink);
  streams.SetCalls(&sip);
  streams.force_decode = o.force_decode;
  Dispatcher dispatcher;
  CallsHandler handler(&streams, &sip);
  const FrameParser &parser = dispatcher.parser;
  std::string capture_error;
  for (;;) {
    CaptureFrame frame;
    const CaptureInput::Result r = input.Next(&frame, &capture_error);
    if (Interrupted()) break;
    if (r != CaptureInput::kFrame) break;
    ++streams.counts.frames;
    const FrameKind kind =
        dispatcher.Frame(frame.link_type, frame.time, frame.data, frame.size, frame.wire_size, &handler);
    if (kind == FrameKind::kMalformed) ++streams.counts.malformed;
  }
  if (Interrupted()) DieInterrupted();
  dispatcher.Finish(&handler);
  streams.Finish();
  if (Interrupted()) DieInterrupted();
  CallReport calls;
  for (const Call *call : sip.List()) {
    calls.calls.push_back(call);
    const std::string folder = sink.folders.Made(*call);
    if (!folder.empty()) calls.folders[call] = folder;
  }
  std::size_t mixed = o.mix ? MixCalls(o, sink.committed, &sink.errors) : 0;
  if (o.mix && !Interrupted()) mixed += MixEachCall(o, sink.committed, sip.List(), sink.folders, &calls.mixes, &sink.errors);
  if (Interrupted()) DieInterrupted();

  std::vector<const Stream *> audio;
  Unwritten unwritten;
  const StreamCounts &c = streams.counts;
  unwritten.candidates_dropped = c.candidates_dropped;
  unwritten.streams_over_limit = c.streams_over_limit;
  unwritten.files_bounded = sink.files_bounded;
  unwritten.frames_cut = parser.frames_cut;
  unwritten.snap_length = parser.snap_length;
  for (const Stream *s : streams.List()) {
    // A stream that looks encrypted stays among the G.711 streams of the report, with no
    // file, and is named as such.
    if (s->encrypted && !o.force_decode) unwritten.encrypted.push_back(s);
    if (s->first_law != Law::kNone) audio.push_back(s);
    else if (s->CnOnly()) unwritten.noise_only.push_back(s);
    else if (!s->payload_types.empty()) unwritten.undecoded.push_back(s);
  }
  if (o.json) PrintJson(audio, &unwritten);
  if (o.calls_json) PrintCallsJson(calls, &unwritten);
  // Streams of no call as they always were, then each call with its own.
  std::vector<const Stream *> loose;
  for (const Stream *s : audio)
    if (s->call == nullptr) loose.push_back(s);
  PrintLines(loose);
  PrintCalls(calls, audio);
  for (const std::string &note : input.Notes()) Warn(nullptr, note);
  for (const std::string &note : sink.notes) Warn(nullptr, note);
  PrintUnwritten(unwritten);
  if (GetVerbosity() != Verbosity::kQuiet) {
    std::string summary = std::to_string(audio.size()) + " G.711 stream" + (audio.size() == 1 ? "" : "s") + " in " +
                          std::to_string(c.frames) + " frames";
    if (!sip.List().empty())
      summary += ", " + std::to_string(sip.List().size()) + " SIP call" + (sip.List().size() == 1 ? "" : "s");
    if (o.mix) summary += ", " + std::to_string(mixed) + " call" + (mixed == 1 ? "" : "s") + " mixed";
    // SIP that could not be read, or was past a bound, is skipped: said, not fatal.
    const CallCounts &sc = sip.counts;
    const uint64_t skipped = sc.unparsed + sc.over_limit + sc.sdp_unparsed;
    if (skipped > 0)
      summary += ", " + std::to_string(skipped) + " unreadable SIP or SDP skipped";
    if (sc.calls_over_limit > 0)
      summary += ", " + std::to_string(sc.calls_over_limit) + " SIP messages of calls past the limit of " +
                 std::to_string(Calls::kMaxCalls) + " ignored";
    if (c.malformed > 0) summary += ", " + std::to_string(c.malformed) + " malformed frames skipped";
    if (c.streams_over_limit > 0)
      summary += ", " + std::to_string(c.streams_over_limit) + " streams past the limit of " +
                 std::to_string(Streams::kMaxStreams) + " skipped";
    std::fprintf(stderr, "g711: %s\n", summary.c_str());
  }
  int status = 0;
  for (const std::string &e : sink.errors) status = Fail(e);
  // Streams that qualified and got no file, and audio the capture cut off, fail the run
  // once what was read is written.
  if (streams.Unwritten()) status = 1;
  if (unwritten.frames_cut > 0) status = 1;
  if (!capture_error.empty()) status = Fail("capture " + shown + " ends early: " + capture_error);
  return status;
}

void RtpHelp(std::FILE *out) {
  std::fputs(
      "usage: g711 rtp [OPTIONS] CAPTURE|-\n"
      "\n"
      "Writes every G.711 RTP stream of a packet capture (pcap or pcapng, as libpcap reads\n"
      "them; - is standard input) into a file of its own, SRC.SPORT-DST.DPORT-SSRC.wav, with\n"
      "IPv6 addresses written with _ for :, and -2, -3 before the extension for later files\n"
      "of a stream. Link types: Ethernet (with VLAN tags), Linux cooked (v1 and v2), loopback\n"
      "and raw IP; IPv4 (fragments reassembled) and IPv6; UDP on any port, and RTP over TCP\n"
      "framed by 2-byte lengths (RFC 4571); tunnels nested up to 8 deep, streams named by\n"
      "their inner addresses: GRE (ERSPAN I to III), VXLAN, IP in IP, MPLS, PPPoE. A stream\n"
      "counts once 3 packets of one SSRC and payload type follow each other by 1 to 100\n"
      "sequence numbers.\n"
      "\n"
      "The audio is placed by RTP timestamp: reordered packets (within 2 s) and duplicates\n"
      "land once where they belong, later ones are counted as late and dropped, lost packets\n"
      "are concealed (G.711 Appendix I: pitch repetition, silent after 60 ms; --gaps silence\n"
      "fills them with silence instead) and comfort noise (payload type 13) becomes noise at\n"
      "its level. Coded outputs keep every received code; PCM output may be smoothed next to\n"
      "a loss, where the concealer's overlap-adds join it. Telephone events and other\n"
      "payload types are skipped. A change between audio payload types, a timestamp jump of\n"
      "more than 60 s, or one forward past the capture time since the stream's newest packet\n"
      "plus 2 s, starts the stream's next file.\n"
      "\n"
      "Bounds: a gap is filled up to the capture time it took plus 2 s; a file stops short\n"
      "of the 4 GB its header can state and the stream goes on in its next file (a warning\n"
      "says so); a stream gets at most 1,000 files; the files open at once follow the\n"
      "descriptor limit (ulimit -n); a stream holds at most 512 KB of memory. RTP streams\n"
      "that are not G.711, comfort noise alone, streams that look encrypted (not written\n"
      "unless --force-decode) and frames cut by the snap length get a line each.\n"
      "\n"
      "Each stream gets a line on standard error: packets, lost (expected less received, as\n"
      "RTP counts it), sequence numbers missing, duplicates, late packets and jitter; at a\n"
      "terminal the streams are an aligned table within 100 columns instead: a header, and\n"
      "per stream a row of figures and a line of its endpoints and file.\n"
      "\n"
      "--mix also writes a stereo WAV (16-bit, 8000 Hz) for every call: two streams between\n"
      "the same two address and port pairs in opposite directions. It is named\n"
      "A.PORT-B.PORT-mix.wav, the lower endpoint (by address, then port) first and its side\n"
      "in the left channel, -2, -3 for later calls between the two. Each side is its\n"
      "stream's first file, starting at the capture time of its first sample written: the\n"
      "later side begins with silence. The sides are read back from their finished files,\n"
      "so memory does not grow with the call; --force governs the mix as it does the rest.\n"
      "\n"
      "With SIP in the capture (UDP or TCP, any port), the streams a call's SDP names belong\n"
      "to the call: each call with audio gets a folder YYYYMMDD-HHMMSS_FROM_TO_HHHHHH (UTC\n"
      "start, the From and To users or unknown, the first 6 hex digits of the SHA-256 of its\n"
      "Call-ID) with its streams' files, and with --mix one mix.wav for the whole call: the\n"
      "caller's side left, every file of each side at the capture time of its first sample.\n"
      "Names from capture data keep ASCII letters, digits and ._+- (other bytes become _),\n"
      "at most 64 bytes, never . or ..; a later call of the same name gets -2, -3. Streams\n"
      "of no call are written and mixed as without SIP. Per call the report gives its\n"
      "Call-ID, From, To, start, end, setup time (INVITE to first 2xx), state (completed,\n"
      "rejected with its code, cancelled, in progress) and its streams with their DTMF\n"
      "digits; --report json gives each stream call_id and dtmf, --report calls-json prints\n"
      "the calls, each with its streams.\n"
      "\n"
      "Options:\n",
      out);
  PrintOptionHelp(kRtp, out);
  std::fputs(
      "\n"
      "Examples:\n"
      "  g711 rtp call.pcap                       WAVs in the current folder\n"
      "  g711 rtp --pt 96=alaw -o calls/ cap.pcapng\n"
      "  g711 rtp --to wav-ulaw --report json call.pcap > streams.json\n"
      "\n"
      "Files are written to a temporary file beside them and renamed into place when\n"
      "complete; a stop signal removes the temporary files and keeps the complete ones.\n"
      "Exit status: 0 done, 1 failed, a stream not written, frames cut by the capture, or\n"
      "the capture ended early (the streams read so far are written), 2 bad usage.\n",
      out);
}
