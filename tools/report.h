// What the g711 tool tells a person, for every command: one-line errors that name the file
// and the reason, a progress bar, and a closing summary. Progress and summaries go to
// standard error, so standard output carries only what a command is asked to write.
#ifndef G711_TOOLS_REPORT_H
#define G711_TOOLS_REPORT_H

#include <cstdint>
#include <string>

enum class Verbosity { kQuiet, kNormal, kVerbose };

// Set once from the options; kNormal by default.
void SetVerbosity(Verbosity v);
Verbosity GetVerbosity();

// "g711: WHAT" on standard error; returns 1, the failure exit status.
int Fail(const std::string &what);

// "cannot VERB PATH: REASON", REASON in the system's words for err (an errno value).
std::string FileReason(const char *verb, const std::string &path, int err);

// "g711: " and FileReason on standard error; returns 1.
int FailFile(const char *verb, const std::string &path, int err);

// "g711: WHAT" and a pointer to the help on standard error; returns 2, the usage status.
int UsageError(const std::string &what);

// A progress bar on standard error, drawn only when that is a terminal and the verbosity
// is not quiet, redrawn at most ten times a second. total 0 means unknown.
struct Progress {
  std::string label;
  uint64_t total = 0;
  uint64_t done = 0;
  int64_t last_draw_ms = -1;
  bool drawn = false;
};
void ProgressStart(Progress *p, const std::string &label, uint64_t total);
void ProgressUpdate(Progress *p, uint64_t done);
// Clears the bar's line.
void ProgressEnd(Progress *p);

// Clears the bar's line for a moment, so another line can be printed; the next update
// draws it again at once.
void ProgressInterrupt(Progress *p);

// A status line redrawn in place on standard error (a terminal, not quiet), at most ten
// times a second; at once after ProgressStart or ProgressInterrupt. ProgressEnd clears it.
void StatusLine(Progress *p, const std::string &text);

// "g711: warning: WHAT" on its own line on standard error, above any bar or status line
// of p (which may be null); not when quiet.
void Warn(Progress *p, const std::string &what);

// Standard error is a terminal and the verbosity is not quiet: bars and status lines are
// drawn.
bool LiveOutputWanted();

// One closing line on standard error (not when quiet).
void Summary(const std::string &line);

// "N samples, S.S s of audio" for 8000 Hz samples, and "T.TT" seconds: the summaries' parts.
std::string AudioAmount(uint64_t samples);
std::string Seconds(double s);

#endif
