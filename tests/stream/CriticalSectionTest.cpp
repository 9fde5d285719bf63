// SPDX-License-Identifier: GPL-2.0-or-later
// CSingleLock and the critical section under it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "stream/CSingleLock.h"
#include "stream/CriticalSection.h"
#include "tests/stream/RingPeer.h"

namespace kelm::test {
namespace {

// Checks that a lock object holds a critical section for exactly its own scope, and that the
// section is recursive for its owner and exclusive between threads. Ownership is probed through
// FreeForOtherThreads, which tries the mutex from a second thread, because the owner's own attempt
// would succeed on a recursive section.
TEST(CSingleLock, ReleasesOnEveryWayOut) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  {
    CSingleLock hold(&section);
    EXPECT_FALSE(FreeForOtherThreads(&section));
  }
  EXPECT_TRUE(FreeForOtherThreads(&section));
  try {
    CSingleLock hold(&section);
    throw std::runtime_error("leaving by an exception");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(FreeForOtherThreads(&section));
  DeleteCriticalSection(&section);
}

TEST(CriticalSection, IsRecursive) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);  // the owner enters again without blocking
  {
    // The nested lock makes a third entry and its destructor undoes just that one, so both
    // explicit leaves below are still needed.
    CSingleLock nested(&section);
    EXPECT_FALSE(FreeForOtherThreads(&section));
  }
  LeaveCriticalSection(&section);
  EXPECT_FALSE(FreeForOtherThreads(&section));  // still entered once
  LeaveCriticalSection(&section);
  EXPECT_TRUE(FreeForOtherThreads(&section));
  DeleteCriticalSection(&section);
}

TEST(CriticalSection, ExcludesOtherThreads) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        CSingleLock hold(&section);
        ++counter;
      }
    });
  }
  // Joining first makes the plain read of counter race-free; 4 threads times 20000 increments give
  // 80000.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  DeleteCriticalSection(&section);
}

}  // namespace
}  // namespace kelm::test
