// SPDX-License-Identifier: GPL-2.0-or-later
// Holds a critical section for one scope.
#ifndef KELM_STREAM_CSINGLELOCK_H
#define KELM_STREAM_CSINGLELOCK_H

#include <cstdint>

#include "stream/CriticalSection.h"

namespace kelm {

// Enters `section` on construction and leaves it on destruction, so the
// section is released on every way out of the scope, a failing allocation
// included. The virtual destructor and the 32-bit `locked` flag belong to the
// binary layout this module keeps, although nothing derives from the class.
class CSingleLock {
 public:
  explicit CSingleLock(CRITICAL_SECTION* guarded) : section(guarded), locked(0) {
    EnterCriticalSection(section);
    locked = 1;
  }

  virtual ~CSingleLock() {
    if (locked == 1) LeaveCriticalSection(section);
    locked = 0;
  }

  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;

 private:
  CRITICAL_SECTION* section;  // the section this object guards
  int32_t locked;             // 1 while this object holds the section
};

}  // namespace kelm

#endif  // KELM_STREAM_CSINGLELOCK_H
