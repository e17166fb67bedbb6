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

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool BarWanted() { return verbosity != Verbosity::kQuiet && isatty(2); }

void Draw(Progress *p) {
  if (p->total > 0) {
    const int width = 30;
    const uint64_t done = p->done < p->total ? p->done : p->total;
    const int filled = static_cast<int>(done * width / p->total);
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", p->label.c_str(), filled,
                 "##############################", width - filled, "",
                 static_cast<int>(done * 100 / p->total));
  } else {
    std::fprintf(stderr, "\r%s %llu", p->label.c_str(), static_cast<unsigned long long>(p->done));
  }
  std::fflush(stderr);
  p->drawn = true;
}

}  // namespace

void SetVerbosity(Verbosity v) { verbosity = v; }
Verbosity GetVerbosity() { return verbosity; }

int Fail(const std::string &what) {
  std::fprintf(stderr, "g711: %s\n", what.c_str());
  return 1;
}

int FailFile(const char *verb, const std::string &path, int err) {
  return Fail(std::string("cannot ") + verb + " " + path + ": " + std::strerror(err));
}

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
  if (!BarWanted()) return;
  const int64_t now = NowMs();
  if (p->last_draw_ms >= 0 && now - p->last_draw_ms < 100) return;
  p->last_draw_ms = now;
  Draw(p);
}

void ProgressEnd(Progress *p) {
  if (p->drawn) std::fputs("\r\033[K", stderr);
  p->drawn = false;
}

void Summary(const std::string &line) {
  if (verbosity != Verbosity::kQuiet) std::fprintf(stderr, "%s\n", line.c_str());
}
