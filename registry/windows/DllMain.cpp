// SPDX-License-Identifier: GPL-2.0-or-later
// The module's entry point. The runtime's own start-up code runs first and
// then calls DllMain. The module keeps no per-thread state, so on attaching
// to a process it asks for no thread attach or detach notifications; it does
// nothing else, also when it is detached.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
  return TRUE;
}
