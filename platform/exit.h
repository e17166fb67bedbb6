// What must still work when the process exits or the library is unloaded: a finisher
// that runs at either, and a lock that it can take. Neither relies on a C++ destructor.
#ifndef G711_PLATFORM_EXIT_H
#define G711_PLATFORM_EXIT_H

// Registers finish to run once at exit or unload, whichever comes first, before the C
// runtime's own teardown; true when registered.
bool RunAtExitOrUnload(void (*finish)());

// One lock with a fixed initial value and no destructor (the recorder's start and stop).
void ControlLock();
bool ControlTryLock();
void ControlUnlock();

// This process's id: a forked child inherits a recording it does not own.
long CurrentProcessId();

#endif
