// SPDX-License-Identifier: GPL-2.0-or-later
#include "stream/CriticalSection.h"

#ifndef _WIN32

#include <cstdlib>

namespace {

// A lock that cannot be set up or used would let ring operations interleave;
// Windows critical sections cannot fail these calls, so neither do we: we stop.
void Check(int result) {
  if (result != 0) std::abort();
}

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* section) {
  pthread_mutexattr_t attributes;
  Check(pthread_mutexattr_init(&attributes));
  Check(pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE));
  Check(pthread_mutex_init(&section->mutex, &attributes));
  Check(pthread_mutexattr_destroy(&attributes));
}

void EnterCriticalSection(CRITICAL_SECTION* section) { Check(pthread_mutex_lock(&section->mutex)); }

void LeaveCriticalSection(CRITICAL_SECTION* section) {
  Check(pthread_mutex_unlock(&section->mutex));
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
  Check(pthread_mutex_destroy(&section->mutex));
}

#endif  // !_WIN32
