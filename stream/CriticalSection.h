// SPDX-License-Identifier: GPL-2.0-or-later
// The byte ring's lock: a Windows critical section. On Windows these are the
// system's own calls; elsewhere a small layer offers the same four calls with
// the same semantics (recursive: the owning thread may enter again, and
// leaves as often as it entered), built on a recursive POSIX mutex. Like the
// Windows API they stand in for, they live in the global namespace.
#ifndef KELM_STREAM_CRITICALSECTION_H
#define KELM_STREAM_CRITICALSECTION_H

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#else  // !_WIN32

#include <pthread.h>

struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
};

// Makes `section` ready for use; it starts unowned.
void InitializeCriticalSection(CRITICAL_SECTION* section);
// Waits until no other thread owns `section`, then owns it once more.
void EnterCriticalSection(CRITICAL_SECTION* section);
// Gives up one ownership of `section`; the calling thread must own it.
void LeaveCriticalSection(CRITICAL_SECTION* section);
// Releases what InitializeCriticalSection set up; `section` must be unowned.
void DeleteCriticalSection(CRITICAL_SECTION* section);

#endif  // _WIN32

#endif  // KELM_STREAM_CRITICALSECTION_H
