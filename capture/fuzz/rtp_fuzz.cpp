// libFuzzer: a whole capture file (pcapng through the capture library's reader, pcap
// through libpcap) through g711 rtp's pipeline: the frame dispatcher (tunnels, TCP), SIP's
// calls that claim streams, the stream logic, the real file sink into a temporary folder
// emptied after every input, concealment, the mix of calls and the report. The input's
// last byte picks the output format and the options, so that one corpus reaches all of
// them.
#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/dispatch.h"
#include "capture/calls.h"
#include "capture/packet.h"
#include "capture/rtp_streams.h"
#include "output/convert_formats.h"
#include "rtp/rtp_input.h"
#include "rtp/rtp_mix.h"
#include "rtp/rtp_options.h"
#include "rtp/rtp_report.h"
#include "rtp/rtp_sink.h"

namespace {

const char *const kFormats[] = {"wav", "wav-ulaw", "wav-alaw", "s16", "au-alaw", "ulaw"};

std::string &Folder() {
  static std::string folder;
  return folder;
}

// Every file the run left in the folder (it has no subfolders), committed or not; false
// when one would not go.
bool Empty(const std::string &folder) {
  DIR *d = opendir(folder.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> names;
  while (const dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(folder + "/" + name);
  }
  closedir(d);
  bool ok = true;
  // A call's folder holds only files: emptied, then removed.
  for (const std::string &path : names) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ok = Empty(path) && rmdir(path.c_str()) == 0 && ok;
    else ok = unlink(path.c_str()) == 0 && ok;
  }
  return ok;
}

// The report's lines go nowhere while it is printed (only then, so that a sanitizer's
// report on anything else reaches standard error).
struct Quiet {
  int saved_out = dup(1);
  int saved_err = dup(2);
  Quiet() {
    const int null = open("/dev/null", O_WRONLY);
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
  }
};

// The stream table's handler, with what every SIP message handed on must be: a start
// line, and over TCP no more than the bound.
struct CheckingHandler : CallsHandler {
  using CallsHandler::CallsHandler;
  void Sip(const FlowKey &flow, bool tcp, double time, const uint8_t *message, std::size_t size) override {
    if (!LooksLikeSip(message, size) || (tcp && size > TcpFlows::kMaxSipMessage)) std::abort();
    CallsHandler::Sip(flow, tcp, time, message, size);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  if (Folder().empty()) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/g711-rtp-fuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) std::abort();
    Folder() = pattern;
    // No file past 64 MB: a write beyond fails (EFBIG, as on a full disk) instead of
    // filling the disk when an input makes hours of silence.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
    limit.rlim_cur = 64u << 20;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
    // The folder goes when the process ends (libFuzzer's time limit may end it inside an
    // input); a crash leaves it to be looked at.
    std::atexit([] {
      Empty(Folder());
      rmdir(Folder().c_str());
    });
  }
  const uint8_t options = data[size - 1];
  RtpOptions o;
  o.dir = Folder();
  o.capture = "fuzz input";
  o.to = FindOutFormat(kFormats[options % (sizeof kFormats / sizeof kFormats[0])]);
  o.conceal = (options & 0x08) == 0;
  o.mix = (options & 0x10) == 0;
  o.json = true;
  if (options & 0x20) o.map.law[96] = (options & 0x40) ? Law::kALaw : Law::kMuLaw;

  std::FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (file == nullptr) return 0;
  {
    CaptureInput input;
    if (input.Open(file).empty()) {
      FileSink sink(o);
      Streams streams(o.map, &sink);
      Calls calls;
      streams.SetCalls(&calls);
      Dispatcher dispatcher;
      CheckingHandler handler(&streams, &calls);
      std::string error;
      CaptureFrame frame;
      while (input.Next(&frame, &error) == CaptureInput::kFrame) {
        ++streams.counts.frames;
        if (frame.size > 0 && frame.data == nullptr) std::abort();
        const FrameKind kind =
            dispatcher.Frame(frame.link_type, frame.time, frame.data, frame.size, frame.wire_size, &handler);
        if (kind == FrameKind::kMalformed) ++streams.counts.malformed;
      }
      dispatcher.Finish(&handler);
      if (dispatcher.tcp.Flows() > TcpFlows::kMaxFlows || dispatcher.tcp.HeldBytes() > TcpFlows::kMaxTotalBytes)
        std::abort();
      streams.Finish();
      CallReport report;
      for (const Call *c : calls.List()) report.calls.push_back(c);
      if (o.mix) {
        MixCalls(o, sink.committed, &sink.errors);
        MixEachCall(o, sink.committed, calls.List(), sink.folders, &report.mixes, &sink.errors);
      }
      std::vector<const Stream *> audio;
      for (const Stream *s : streams.List()) {
        if (s->window_bytes != 0 || !s->window.empty() || s->distinct > s->packets) std::abort();
        if (s->segment_times.size() != static_cast<std::size_t>(s->segments)) std::abort();
        if (s->dtmf.size() > Streams::kMaxDtmf || !s->leading_noise.empty()) std::abort();
        if (s->call != nullptr && std::find(s->call->streams.begin(), s->call->streams.end(), s) == s->call->streams.end())
          std::abort();
        if (s->first_law != Law::kNone) audio.push_back(s);
      }
      // Each call's streams are the table's, each claimed by that call, once.
      std::size_t claimed = 0;
      for (const Call *c : calls.List()) {
        for (const Stream *s : c->streams)
          if (s->call != c) std::abort();
        claimed += c->streams.size();
      }
      std::size_t with_call = 0;
      for (const Stream *s : streams.List()) with_call += s->call != nullptr;
      if (claimed != with_call || calls.List().size() > Calls::kMaxCalls) std::abort();
      input.Notes();
      Quiet quiet;
      PrintJson(audio);
      PrintLines(audio);
      PrintCalls(report, audio);
      PrintCallsJson(report, nullptr);
    }
  }
  if (!Empty(Folder())) std::abort();
  return 0;
}
