// SPDX-License-Identifier: GPL-2.0-or-later
// The byte ring's capacity limit: a growth that would pass it stores
// nothing, reports 0, leaves the ring as it was and releases the lock.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "stream/BufferStream.h"
#include "tests/stream/RingPeer.h"

namespace kelm::test {
namespace {

struct Snapshot {
  int32_t capacity, count, readPos, writePos;
  const uint8_t* data;
  Bytes block;
  explicit Snapshot(const RingPeer& r)
      : capacity(r.Capacity()),
        count(r.Count()),
        readPos(r.ReadPos()),
        writePos(r.WritePos()),
        data(r.Data()),
        block(r.Data(), r.Data() + r.Capacity()) {}
  bool operator==(const Snapshot& o) const {
    return capacity == o.capacity && count == o.count && readPos == o.readPos &&
           writePos == o.writePos && data == o.data && block == o.block;
  }
};

TEST(BufferStream, GrowthPastLimitIsRefused) {
  RingPeer ring(6146);
  const Bytes a = Counting(1025);
  ASSERT_EQ(ring.Write(a.data(), 1025), 1025);  // grows exactly to the limit
  ASSERT_EQ(ring.Capacity(), 6146);
  ASSERT_EQ(ReadAll(ring, 1000).size(), 1000u);
  const Bytes b = Counting(6000, 9);  // wraps: fills the ring to 6025
  ASSERT_EQ(ring.Write(b.data(), 6000), 6000);
  ASSERT_LT(ring.WritePos(), ring.ReadPos());

  const Snapshot before(ring);
  const Bytes c = Counting(200, 77);
  EXPECT_EQ(ring.Write(c.data(), 200), 0);
  EXPECT_TRUE(Snapshot(ring) == before);
  EXPECT_TRUE(FreeForOtherThreads(ring.Lock()));

  // Still usable: what fits is taken, and the content is intact.
  EXPECT_EQ(ring.Write(c.data(), 121), 121);
  Bytes expected(a.begin() + 1000, a.end());
  expected.insert(expected.end(), b.begin(), b.end());
  expected.insert(expected.end(), c.begin(), c.begin() + 121);
  EXPECT_EQ(ReadAll(ring, 10000), expected);
}

TEST(BufferStream, LimitBelowInitialBlockNeverGrows) {
  RingPeer ring(0);
  const Bytes a = Counting(1024);
  EXPECT_EQ(ring.Write(a.data(), 1024), 1024);
  EXPECT_EQ(ring.Write(a.data(), 1), 0);
  EXPECT_EQ(ReadAll(ring, 2000), a);
}

// A readable block of `n` bytes that costs no memory until it is touched.
class LazyBlock {
 public:
  explicit LazyBlock(size_t n) : size_(n) {
    void* p = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    block_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  ~LazyBlock() {
    if (block_) munmap(block_, size_);
  }
  const uint8_t* get() const { return block_; }

 private:
  size_t size_;
  uint8_t* block_;
};

TEST(BufferStream, GrowthBeyond32BitsIsRefusedWithoutAllocating) {
  // 3 x capacity + 2 x n + 1,024 passes INT32_MAX for these writes; in 32-bit
  // arithmetic it would wrap and ask for a wrong block. The bytes are never
  // touched: the write is refused first.
  for (int32_t n : {1073739776, 1100000000, INT32_MAX - 1024, INT32_MAX}) {
    SCOPED_TRACE(n);
    LazyBlock src(static_cast<size_t>(n));
    ASSERT_NE(src.get(), nullptr);
    RingPeer ring;
    const Bytes lead = Counting(10);
    ASSERT_EQ(ring.Write(lead.data(), 10), 10);
    const Snapshot before(ring);
    EXPECT_EQ(ring.Write(src.get(), n), 0);
    EXPECT_TRUE(Snapshot(ring) == before);
    EXPECT_TRUE(FreeForOtherThreads(ring.Lock()));
    EXPECT_EQ(ReadAll(ring, 100), lead);
  }
}

TEST(BufferStream, LimitIsInclusive) {
  // A growth to exactly the limit is made; one byte more is refused.
  RingPeer ring(3 * 1024 + 2 * 2000 + 1024);
  const Bytes a = Counting(1024);
  ASSERT_EQ(ring.Write(a.data(), 1024), 1024);
  const Bytes b = Counting(2001);
  EXPECT_EQ(ring.Write(b.data(), 2001), 0);
  EXPECT_EQ(ring.Capacity(), 1024);
  EXPECT_EQ(ring.Write(b.data(), 2000), 2000);
  EXPECT_EQ(ring.Capacity(), 3 * 1024 + 2 * 2000 + 1024);
}

}  // namespace
}  // namespace kelm::test
