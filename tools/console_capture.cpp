#include "console_capture.h"

#include <cstdio>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
static int ReadSome(int fd, char *buf, unsigned n) { return _read(fd, buf, n); }
static void WriteAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    const int w = _write(fd, p, static_cast<unsigned>(n));
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}
static bool MakePipe(int fds[2]) { return _pipe(fds, 65536, _O_BINARY) == 0; }
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
static int ReadSome(int fd, char *buf, unsigned n) {
  ssize_t r;
  do r = ::read(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return static_cast<int>(r);
}
static void WriteAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}
static bool MakePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }
#endif

namespace {

void HandleLine(ConsoleCapture *c, const char *line, size_t size) {
  size_t text = size;
  if (text > 0 && line[text - 1] == '\r') --text;  // Windows text mode
  if (text == c->progress_line.size() && std::memcmp(line, c->progress_line.data(), text) == 0) {
    ++c->lines;
    ProgressUpdate(c->progress, c->lines);
    return;
  }
  ProgressInterrupt(c->progress);
  WriteAll(c->saved_fd, line, size);
  WriteAll(c->saved_fd, "\n", 1);
}

void ReadLines(ConsoleCapture *c) {
  std::vector<char> buf(65536);
  std::string partial;
  for (;;) {
    const int n = ReadSome(c->read_fd, buf.data(), static_cast<unsigned>(buf.size()));
    if (n <= 0) break;
    const char *p = buf.data(), *end = p + n;
    while (p < end) {
      const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!nl) {
        partial.append(p, end);
        break;
      }
      if (partial.empty()) {
        HandleLine(c, p, static_cast<size_t>(nl - p));
      } else {
        partial.append(p, nl);
        HandleLine(c, partial.data(), partial.size());
        partial.clear();
      }
      p = nl + 1;
    }
  }
  // A last line without its newline still reaches the terminal.
  if (!partial.empty()) {
    ProgressInterrupt(c->progress);
    WriteAll(c->saved_fd, partial.data(), partial.size());
  }
}

}  // namespace

bool CaptureStart(ConsoleCapture *c, const std::string &progress_line, Progress *progress) {
  c->progress_line = progress_line;
  c->progress = progress;
  c->lines = 0;
  int fds[2];
  std::fflush(stdout);
  if (!MakePipe(fds)) return false;
  c->saved_fd = dup(1);
  if (c->saved_fd < 0 || dup2(fds[1], 1) < 0) {
    if (c->saved_fd >= 0) close(c->saved_fd);
    close(fds[0]);
    close(fds[1]);
    c->saved_fd = -1;
    return false;
  }
  close(fds[1]);  // descriptor 1 is now the only writer, so putting it back ends the reader
  c->read_fd = fds[0];
  c->reader = std::thread(ReadLines, c);
  return true;
}

void CaptureEnd(ConsoleCapture *c) {
  if (c->saved_fd < 0) return;
  // Once redirected, stdout stays fully buffered: flush before descriptor 1 goes back.
  std::fflush(stdout);
  dup2(c->saved_fd, 1);
  c->reader.join();
  close(c->read_fd);
  close(c->saved_fd);
  c->saved_fd = c->read_fd = -1;
}
