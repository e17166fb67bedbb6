// The tool's signals. SIGINT, SIGTERM and SIGHUP (SIGINT, SIGTERM and SIGBREAK on
// Windows) ask it to stop: each command ends its work its own way, and a closed terminal
// does no more harm than Ctrl-C.
#ifndef G711_TOOLS_SIGNALS_H
#define G711_TOOLS_SIGNALS_H

#include <signal.h>

// Catches the stop signals. Without at_once, the handler only sets a flag that loops
// poll (Interrupted()); a blocked read or write returns EINTR rather than resuming. With
// at_once, the handler calls it and then ends the process by the signal, so that a read
// blocked on a pipe cannot delay the end; at_once must be async-signal-safe.
void InterruptsCatch(void (*at_once)() = nullptr);

// A stop signal has arrived.
bool Interrupted();

// Ends the process by the stop signal that arrived (SIGTERM if none did), as if it had not
// been caught.
[[noreturn]] void InterruptsDie();

// A write past the file size limit (ulimit -f) fails with EFBIG, so the command's own error
// path runs, instead of SIGXFSZ killing the process mid-file. Nothing on Windows.
void FileSizeLimitFailsWrites();

#if !defined(_WIN32)
// The stop signals held off this thread while it lives: around creating or renaming a
// temporary file and recording that (so a handler can neither miss a file nor remove a
// finished one), and around starting a thread that must never take them.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;

 private:
  sigset_t old_;
};
#endif

#endif
