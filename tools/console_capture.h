// Keeps the library's console lines off a terminal while a conversion runs: descriptor 1
// points at a pipe for the call, a reader thread counts the progress lines into a bar,
// and passes every other line (such as "open file failed") through unchanged.
#ifndef G711_TOOLS_CONSOLE_CAPTURE_H
#define G711_TOOLS_CONSOLE_CAPTURE_H

#include <cstdint>
#include <string>
#include <thread>

#include "report.h"

struct ConsoleCapture {
  int saved_fd = -1;  // the real standard output while the call runs
  int read_fd = -1;
  std::string progress_line;  // the line that counts, without its newline
  Progress *progress = nullptr;
  uint64_t lines = 0;  // progress lines seen
  std::thread reader;
};

// Starts capturing; false (and nothing changed) when the pipe cannot be made.
bool CaptureStart(ConsoleCapture *c, const std::string &progress_line, Progress *progress);

// Flushes stdout, puts descriptor 1 back and waits until every captured line is handled.
void CaptureEnd(ConsoleCapture *c);

#endif
