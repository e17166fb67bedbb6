// The module entry. Every piece of library state is module storage with a fixed initial
// value, so loading has nothing to set up.
#if defined(_WIN32)
#include <windows.h>

#include "recorder/sound_recorder.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  // The library's threads need no per-thread notices.
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  // At process exit (reserved set) the other threads are gone and the loader lock is
  // held: a recording still running gets its file finished without any wave call. An
  // unload while recording cannot happen: the recording holds a reference to the module.
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) G711SoundRecorderFinishAtProcessExit();
  return TRUE;
}
#endif
