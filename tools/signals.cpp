#include "signals.h"

#include <atomic>
#include <cstdlib>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace {

#if defined(_WIN32)
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGBREAK};
#else
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
#endif

std::atomic<int> caught_signal{0};
// Set before the handlers are: a function pointer written and read whole.
void (*volatile last_act)() = nullptr;

void Die(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);  // on POSIX delivered as the handler returns, else at once
}

extern "C" void OnInterruptSignal(int sig) {
  caught_signal.store(sig);
  if (last_act != nullptr) {
    last_act();
    Die(sig);
  }
}

}  // namespace

void InterruptsCatch(void (*at_once)()) {
  last_act = at_once;
#if defined(_WIN32)
  for (int s : kStopSignals) signal(s, OnInterruptSignal);
#else
  struct sigaction sa {};
  sa.sa_handler = OnInterruptSignal;
  sigemptyset(&sa.sa_mask);
  // One stop signal at a time, and no SA_RESTART: a blocked read or write returns EINTR.
  for (int s : kStopSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = 0;
  for (int s : kStopSignals) sigaction(s, &sa, nullptr);
#endif
}

bool Interrupted() { return caught_signal.load() != 0; }

void InterruptsDie() {
  const int sig = caught_signal.load() != 0 ? caught_signal.load() : SIGTERM;
  Die(sig);
  std::_Exit(128 + sig);
}

void FileSizeLimitFailsWrites() {
#if !defined(_WIN32)
  signal(SIGXFSZ, SIG_IGN);
#endif
}

#if !defined(_WIN32)
SignalsHeld::SignalsHeld() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
#endif
