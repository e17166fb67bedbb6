#include "report.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace {

Verbosity verbosity = Verbosity::kNormal;
constexpr int64_t kRedrawMs = 100;  // at most ten redraws a second

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Draw(Progress *p) {
  if (p->total > 0) {
    const int width = 30;
    const uint64_t done = p->done < p->total ? p->done : p->total;
    const int filled = static_cast<int>(done * width / p->total);
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%\033[K", p->label.c_str(), filled,
                 "##############################", width - filled, "",
                 static_cast<int>(done * 100 / p->total));
  } else {
    std::fprintf(stderr, "\r%s %llu\033[K", p->label.c_str(),
                 static_cast<unsigned long long>(p->done));
  }
  std::fflush(stderr);
  p->drawn = true;
}

// Whether a redraw is due now; records the time when it is.
bool Due(Progress *p) {
  const int64_t now = NowMs();
  if (p->last_draw_ms >= 0 && now - p->last_draw_ms < kRedrawMs) return false;
  p->last_draw_ms = now;
  return true;
}

}  // namespace

void SetVerbosity(Verbosity v) { verbosity = v; }
Verbosity GetVerbosity() { return verbosity; }

bool LiveOutputWanted() {
  // Asked once: a bar's update comes with every one of the library's lines.
  static const bool terminal = isatty(2) != 0;
  return verbosity != Verbosity::kQuiet && terminal;
}

int Fail(const std::string &what) {
  std::fprintf(stderr, "g711: %s\n", what.c_str());
  return 1;
}

std::string FileReason(const char *verb, const std::string &path, int err) {
  return std::string("cannot ") + verb + " " + path + ": " + std::strerror(err);
}

int FailFile(const char *verb, const std::string &path, int err) { return Fail(FileReason(verb, path, err)); }

int UsageError(const std::string &what) {
  std::fprintf(stderr, "g711: %s\nTry 'g711 --help'.\n", what.c_str());
  return 2;
}

void ProgressStart(Progress *p, const std::string &label, uint64_t total) {
  *p = Progress{};
  p->label = label;
  p->total = total;
}

void ProgressUpdate(Progress *p, uint64_t done) {
  p->done = done;
  if (!LiveOutputWanted() || !Due(p)) return;
  Draw(p);
}

void ProgressEnd(Progress *p) {
  if (p->drawn) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
  p->drawn = false;
}

void ProgressInterrupt(Progress *p) {
  ProgressEnd(p);
  p->last_draw_ms = -1;
}

void StatusLine(Progress *p, const std::string &text) {
  if (!LiveOutputWanted() || !Due(p)) return;
  std::fprintf(stderr, "\r%s\033[K", text.c_str());
  std::fflush(stderr);
  p->drawn = true;
}

void Warn(Progress *p, const std::string &what) {
  if (verbosity == Verbosity::kQuiet) return;
  if (p) ProgressInterrupt(p);
  std::fprintf(stderr, "g711: warning: %s\n", what.c_str());
}

void Summary(const std::string &line) {
  if (verbosity != Verbosity::kQuiet) std::fprintf(stderr, "%s\n", line.c_str());
}

std::string AudioAmount(uint64_t samples) {
  char text[64];
  std::snprintf(text, sizeof text, "%llu samples, %.1f s of audio", static_cast<unsigned long long>(samples),
                static_cast<double>(samples) / 8000);
  return text;
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", s);
  return text;
}
