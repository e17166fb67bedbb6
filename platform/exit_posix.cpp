#include "exit.h"

#include <pthread.h>
#include <unistd.h>

// Registered against this library's own handle, so that it runs at dlclose too (a plain
// atexit does the same in glibc, but sanitizer runtimes replace atexit with one that
// waits for the process to end).
extern "C" int __cxa_atexit(void (*function)(void *), void *argument, void *dso_handle);
extern "C" void *__dso_handle;

namespace {

pthread_mutex_t control = PTHREAD_MUTEX_INITIALIZER;

void CallFinish(void *finish) { reinterpret_cast<void (*)()>(finish)(); }

}  // namespace

bool RunAtExitOrUnload(void (*finish)()) {
  return __cxa_atexit(CallFinish, reinterpret_cast<void *>(finish), &__dso_handle) == 0;
}

void ControlLock() { pthread_mutex_lock(&control); }
bool ControlTryLock() { return pthread_mutex_trylock(&control) == 0; }
void ControlUnlock() { pthread_mutex_unlock(&control); }
long CurrentProcessId() { return static_cast<long>(::getpid()); }
