// SPDX-License-Identifier: GPL-2.0-or-later
// Allocations that fail: a growth whose block cannot be had leaves the ring
// unchanged and its lock free, and a Put whose list entry cannot be had
// changes neither the ring nor the list. This program replaces the global
// allocation functions, so that chosen allocations can be made to fail; it
// is a program of its own so that no other test runs with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "tests/stream/RingPeer.h"

namespace {

// The next array allocation of exactly this many bytes fails (0: none).
std::atomic<size_t> failArrayOfSize{0};
// The next this-many scalar allocations fail.
std::atomic<int> failScalars{0};

void* Allocate(size_t n) { return std::malloc(n == 0 ? 1 : n); }

bool FailArray(size_t n) {
  size_t want = n;
  return n != 0 && failArrayOfSize.compare_exchange_strong(want, 0);
}

bool FailScalar() {
  int left = failScalars.load();
  while (left > 0) {
    if (failScalars.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

}  // namespace

// Every allocation function and every release function below goes to malloc
// and free, so they match; GCC cannot see that through the replacement.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(size_t n) {
  void* p = FailScalar() ? nullptr : Allocate(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) {
  void* p = FailArray(n) ? nullptr : Allocate(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return FailScalar() ? nullptr : Allocate(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return FailArray(n) ? nullptr : Allocate(n);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace kelm::test {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(AllocationFailure, GrowthWithoutMemoryLeavesRingUnchanged) {
  RingPeer ring;
  Bytes a(1000);
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i);
  ASSERT_EQ(ring.Write(a.data(), 1000), 1000);
  Bytes sink(600);
  ASSERT_EQ(ring.Read(sink.data(), 600), 600);
  ASSERT_EQ(ring.Write(a.data(), 500), 500);  // wraps
  const uint8_t* block = ring.Data();
  const int32_t readPos = ring.ReadPos(), writePos = ring.WritePos();

  const Bytes b(700, 0xAB);  // does not fit: asks for 3 x 1024 + 1400 + 1024 bytes
  failArrayOfSize = 3 * 1024 + 2 * 700 + 1024;
  EXPECT_EQ(ring.Write(b.data(), 700), 0);
  EXPECT_EQ(failArrayOfSize.load(), 0u) << "the growth did not ask for its block";
  EXPECT_EQ(ring.Data(), block);
  EXPECT_EQ(ring.Capacity(), 1024);
  EXPECT_EQ(ring.Available(), 900);
  EXPECT_EQ(ring.ReadPos(), readPos);
  EXPECT_EQ(ring.WritePos(), writePos);
  EXPECT_TRUE(FreeForOtherThreads(ring.Lock()));

  // With memory the same write succeeds, behind the bytes already stored.
  EXPECT_EQ(ring.Write(b.data(), 700), 700);
  Bytes out(1600);
  ASSERT_EQ(ring.Read(out.data(), 1600), 1600);
  EXPECT_TRUE(std::equal(a.begin() + 600, a.end(), out.begin()));
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 500, out.begin() + 400));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), out.begin() + 900));
}

TEST(AllocationFailure, PutWhoseGrowthFailsIsDropped) {
  QueuePeer q;
  const Bytes a(1000, 1);
  ASSERT_EQ(q.Put(a.data(), 1000, 10), 1000);
  const Bytes b(100, 2);
  failArrayOfSize = 3 * 1024 + 2 * 100 + 1024;
  EXPECT_EQ(q.Put(b.data(), 100, 20), 0);
  EXPECT_EQ(failArrayOfSize.load(), 0u);
  EXPECT_EQ(q.Available(), 1000);
  ASSERT_EQ(q.Entries().size(), 1u);
  EXPECT_EQ(q.Entries().front().timeCode, 10);
  EXPECT_TRUE(FreeForOtherThreads(q.Lock()));
}

TEST(AllocationFailure, PutWhoseEntryCannotBeMadeChangesNothing) {
  QueuePeer q;
  const Bytes a(100, 1);
  ASSERT_EQ(q.Put(a.data(), 100, 10), 100);
  bool threw = false;
  failScalars = 1;
  try {
    q.Put(a.data(), 100, 20);
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  failScalars = 0;
  EXPECT_TRUE(threw);
  EXPECT_EQ(q.Available(), 100);
  ASSERT_EQ(q.Entries().size(), 1u);
  EXPECT_EQ(q.Entries().front().byteCount, 100);
  EXPECT_TRUE(FreeForOtherThreads(q.Lock()));
}

}  // namespace
}  // namespace kelm::test
