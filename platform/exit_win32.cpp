#include "exit.h"

#include <windows.h>

#include <cstdlib>

namespace {

SRWLOCK control = SRWLOCK_INIT;

}  // namespace

// A DLL's atexit table runs when the DLL is unloaded or the process exits.
bool RunAtExitOrUnload(void (*finish)()) { return std::atexit(finish) == 0; }

void ControlLock() { AcquireSRWLockExclusive(&control); }
bool ControlTryLock() { return TryAcquireSRWLockExclusive(&control) != 0; }
void ControlUnlock() { ReleaseSRWLockExclusive(&control); }
long CurrentProcessId() { return static_cast<long>(GetCurrentProcessId()); }
