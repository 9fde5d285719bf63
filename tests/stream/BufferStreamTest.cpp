// SPDX-License-Identifier: GPL-2.0-or-later
// The byte ring: its documented cases, the growth rule, a randomised
// comparison with a plain deque.
#include "stream/BufferStream.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <numeric>
#include <random>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "stream/CSingleLock.h"
#include "stream/TimeCodeBufferStream.h"
#include "tests/stream/RingPeer.h"

namespace kelm::test {
namespace {

// ---------------------------------------------------------------------------
// Documented cases.

TEST(BufferStream, NewRingIsEmpty) {
  RingPeer ring;
  EXPECT_EQ(ring.Available(), 0);
  uint8_t b[16];
  EXPECT_EQ(ring.Read(b, sizeof b), 0);
  EXPECT_EQ(ring.Capacity(), 1024);
  EXPECT_EQ(ring.ReadPos(), 0);
  EXPECT_EQ(ring.WritePos(), 0);
  // An empty read takes the short way out, and the lock must be given back on that path too.
  EXPECT_TRUE(FreeForOtherThreads(ring.Lock()));
}

// Count equal to capacity is a legal state, so 1,024 bytes fit the first block with none kept
// free. The write position then stands at 1,024, one past the last byte, and is not yet wrapped to
// 0. Reading everything ends at the block's end and brings both positions back to 0.
TEST(BufferStream, ExactFillDoesNotGrowAndFullReadRewinds) {
  RingPeer ring;
  const Bytes in = Counting(1024);
  EXPECT_EQ(ring.Write(in.data(), 1024), 1024);
  EXPECT_EQ(ring.Capacity(), 1024);
  EXPECT_EQ(ring.WritePos(), 1024);
  EXPECT_EQ(ring.Count(), 1024);
  EXPECT_EQ(ring.Available(), 1024);
  EXPECT_EQ(ReadAll(ring, 1024), in);
  EXPECT_EQ(ring.ReadPos(), 0);
  EXPECT_EQ(ring.WritePos(), 0);
  EXPECT_EQ(ring.Available(), 0);
}

TEST(BufferStream, OneByteTooManyGrowsOnce) {
  RingPeer ring;
  const Bytes in = Counting(1025);
  EXPECT_EQ(ring.Write(in.data(), 1025), 1025);
  // The rule written from the bytes to be held: 1,024 + 2 x (1,024 stored at most + 1,025 new) +
  // 1,024. It equals 3 x 1,024 + 2 x 1,025 + 1,024 = 6,146.
  EXPECT_EQ(ring.Capacity(), 1024 + 2 * (1024 + 1025) + 1024);
  EXPECT_EQ(ring.Capacity(), 6146);
  EXPECT_EQ(ReadAll(ring, 2000), in);
}

// 800 written and 600 read leave 200 stored and 824 free, but in two pieces: 224 behind the write
// position and 600 before the read position. The 700 bytes fit in the sum, so the write must split
// rather than grow.
TEST(BufferStream, WriteWrapsWithoutGrowing) {
  RingPeer ring;
  const Bytes first = Counting(800, 0);
  const Bytes second = Counting(700, 100);
  ASSERT_EQ(ring.Write(first.data(), 800), 800);
  ASSERT_EQ(ReadAll(ring, 600), Bytes(first.begin(), first.begin() + 600));
  ASSERT_EQ(ring.Write(second.data(), 700), 700);
  EXPECT_EQ(ring.Capacity(), 1024);
  EXPECT_EQ(ring.WritePos(), 476);  // 224 bytes at the end, 476 at the start
  EXPECT_EQ(ring.ReadPos(), 600);
  Bytes expected(first.begin() + 600, first.end());
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(ReadAll(ring, 1000), expected);
  EXPECT_EQ(ring.Available(), 0);
}

TEST(BufferStream, FullWrappedRingGrowsAndKeepsOrder) {
  RingPeer ring;
  const Bytes lead = Counting(100);
  ASSERT_EQ(ring.Write(lead.data(), 100), 100);
  // Emptying the ring in mid-block does not rewind it: both positions stay at 100. The next 1,024
  // bytes therefore go 924 to the end and 100 to the start, which makes the positions equal in a
  // full ring. Equal positions alone cannot tell full from empty; the count has to.
  ASSERT_EQ(ReadAll(ring, 100), lead);
  const Bytes full = Counting(1024, 7);
  ASSERT_EQ(ring.Write(full.data(), 1024), 1024);
  ASSERT_EQ(ring.Capacity(), 1024);
  ASSERT_EQ(ring.Count(), 1024);
  ASSERT_EQ(ring.ReadPos(), 100);
  ASSERT_EQ(ring.WritePos(), 100);  // full and wrapped

  const uint8_t extra = 0xEE;
  ASSERT_EQ(ring.Write(&extra, 1), 1);
  EXPECT_EQ(ring.Capacity(), 3 * 1024 + 2 * 1 + 1024);
  // Growth lays the old bytes out from offset 0, oldest first, and the new byte follows them:
  // 1,024 + 1 = 1,025.
  EXPECT_EQ(ring.ReadPos(), 0);
  EXPECT_EQ(ring.WritePos(), 1025);
  Bytes expected = full;
  expected.push_back(extra);
  EXPECT_EQ(ReadAll(ring, 5000), expected);
}

// The counterpart of the wrapped case: the read position is 0 and the write position 1,024, so the
// stored bytes are one piece. Taking this state for a wrapped or an empty one would lose or
// reorder them.
TEST(BufferStream, FullUnwrappedRingGrowsAndKeepsOrder) {
  RingPeer ring;
  const Bytes full = Counting(1024, 3);
  ASSERT_EQ(ring.Write(full.data(), 1024), 1024);
  const Bytes more = Counting(10, 200);
  ASSERT_EQ(ring.Write(more.data(), 10), 10);
  EXPECT_EQ(ring.Capacity(), 3 * 1024 + 20 + 1024);
  Bytes expected = full;
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(ReadAll(ring, 2000), expected);
}

TEST(BufferStream, WrappedRingGrowsWithTwoPieces) {
  // Stored bytes at the end and the start of the block; a write that does
  // not fit moves both pieces, oldest first.
  RingPeer ring;
  const Bytes a = Counting(900);
  ASSERT_EQ(ring.Write(a.data(), 900), 900);
  ASSERT_EQ(ReadAll(ring, 800).size(), 800u);
  const Bytes b = Counting(500, 50);  // 124 at the end, 376 at the start
  ASSERT_EQ(ring.Write(b.data(), 500), 500);
  // Makes sure that the setup really wrapped (376 against 800); otherwise the growth below would
  // have a single piece to move.
  ASSERT_LT(ring.WritePos(), ring.ReadPos());
  const Bytes c = Counting(600, 150);  // 600 bytes, 424 free
  ASSERT_EQ(ring.Write(c.data(), 600), 600);
  EXPECT_EQ(ring.Capacity(), 3 * 1024 + 2 * 600 + 1024);
  Bytes expected(a.begin() + 800, a.end());
  expected.insert(expected.end(), b.begin(), b.end());
  expected.insert(expected.end(), c.begin(), c.end());
  EXPECT_EQ(ReadAll(ring, 10000), expected);
}

// The ring holds 200 bytes at offsets 100 to 300, so an unwanted rewind, move or change of count
// would show. INT32_MIN is included because it has no positive counterpart in 32 bits, and the
// null pointers require that the count is judged before the buffer is touched.
TEST(BufferStream, ZeroAndNegativeCountsChangeNothing) {
  RingPeer ring;
  const Bytes in = Counting(300);
  ASSERT_EQ(ring.Write(in.data(), 300), 300);
  ASSERT_EQ(ReadAll(ring, 100).size(), 100u);
  for (int32_t n : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ring.Write(in.data(), n), 0);
    EXPECT_EQ(ring.Write(nullptr, n), 0);
    uint8_t b[4] = {9, 9, 9, 9};
    EXPECT_EQ(ring.Read(b, n), 0);
    EXPECT_EQ(ring.Read(nullptr, n), 0);
    EXPECT_EQ(b[0], 9);
    EXPECT_EQ(ring.Available(), 200);
    EXPECT_EQ(ring.ReadPos(), 100);
    EXPECT_EQ(ring.WritePos(), 300);
    EXPECT_EQ(ring.Capacity(), 1024);
  }
  EXPECT_EQ(ReadAll(ring, 1000), Bytes(in.begin() + 100, in.end()));
}

TEST(BufferStream, ReadLargerThanContentReturnsContent) {
  RingPeer ring;
  const Bytes in = Counting(10);
  ASSERT_EQ(ring.Write(in.data(), 10), 10);
  Bytes out(100, 0xCC);
  EXPECT_EQ(ring.Read(out.data(), 100), 10);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), in);
  EXPECT_EQ(out[10], 0xCC);  // nothing written past what was stored
  EXPECT_EQ(ring.Read(out.data(), 100), 0);
}

// The read takes 100 old bytes and 24 new ones, ending at offset 1,024 while 76 bytes remain at
// the start. The read position must become 0 there, not stay at 1,024, or the next read would
// begin outside the block.
TEST(BufferStream, ReadEndingAtBlockEndOfWrappedRingRewindsReadPos) {
  RingPeer ring;
  const Bytes a = Counting(1000);
  ASSERT_EQ(ring.Write(a.data(), 1000), 1000);
  ASSERT_EQ(ReadAll(ring, 900).size(), 900u);
  const Bytes b = Counting(100, 40);  // 24 at the end, 76 at the start
  ASSERT_EQ(ring.Write(b.data(), 100), 100);
  ASSERT_EQ(ring.WritePos(), 76);
  Bytes tail(a.begin() + 900, a.end());
  tail.insert(tail.end(), b.begin(), b.begin() + 24);
  EXPECT_EQ(ReadAll(ring, 124), tail);  // exactly the bytes up to the block's end
  EXPECT_EQ(ring.ReadPos(), 0);
  EXPECT_EQ(ReadAll(ring, 1000), Bytes(b.begin() + 24, b.end()));
}

// ---------------------------------------------------------------------------
// The growth rule: 3 x capacity + 2 x n + 1,024, only when n does not fit.

struct GrowthRow {
  const char* name;
  std::vector<int32_t> ops;  // > 0: write that many bytes; < 0: read that many
  int32_t write;             // the write under test
  // Checked after the operations and before the tested write, so a setup that grew unexpectedly is
  // not mistaken for a wrong result.
  int32_t capacityBefore;
  int32_t capacityAfter;
};

class Growth : public testing::TestWithParam<GrowthRow> {};

// Runs a row's operations on the ring and on a deque side by side, then makes the tested write and
// compares capacity and content. Byte values run on from one write to the next, so pieces joined
// in the wrong order differ from the model.
TEST_P(Growth, FollowsTheRule) {
  const GrowthRow& r = GetParam();
  RingPeer ring;
  std::deque<uint8_t> model;
  uint8_t next = 0;
  auto write = [&](int32_t n) {
    Bytes b(static_cast<size_t>(n));
    for (uint8_t& v : b) v = next++;
    ASSERT_EQ(ring.Write(b.data(), n), n);
    model.insert(model.end(), b.begin(), b.end());
  };
  for (int32_t op : r.ops) {
    if (op > 0) {
      write(op);
    } else {
      Bytes b = ReadAll(ring, -op);
      ASSERT_EQ(b, Bytes(model.begin(), model.begin() + std::ptrdiff_t(b.size())));
      model.erase(model.begin(), model.begin() + std::ptrdiff_t(b.size()));
    }
  }
  ASSERT_EQ(ring.Capacity(), r.capacityBefore);
  write(r.write);
  EXPECT_EQ(ring.Capacity(), r.capacityAfter);
  EXPECT_TRUE(ring.Consistent());
  EXPECT_EQ(ReadAll(ring, ring.Available()), Bytes(model.begin(), model.end()));
}

// Free space decides, not the write position: after 1,000 in and 900 out, 924 bytes are free, so
// 900 fit by wrapping and 925 grow the block to 5,946. In SecondGrowth the ring holds 6,025 of
// 6,146 bytes, so 200 do not fit and the rule starts from the present capacity: 18,438 + 400 +
// 1,024 = 19,862.
INSTANTIATE_TEST_SUITE_P(
    Rule, Growth,
    testing::Values(GrowthRow{"FitsExactly", {}, 1024, 1024, 1024},
                    GrowthRow{"OneOver", {}, 1025, 1024, 6146},
                    GrowthRow{"LargeFirstWrite", {}, 5000, 1024, 3 * 1024 + 10000 + 1024},
                    GrowthRow{"FitsInFreeSpaceAfterRead", {1000, -900}, 900, 1024, 1024},
                    GrowthRow{"OneOverFreeSpace", {1000, -900}, 925, 1024, 3 * 1024 + 1850 + 1024},
                    GrowthRow{"FromFull", {1024}, 1, 1024, 4098},
                    GrowthRow{"SecondGrowth", {1025, 5000}, 200, 6146, 3 * 6146 + 400 + 1024},
                    GrowthRow{"EmptiedRingDoesNotShrink", {1025, -1025}, 6146, 6146, 6146}),
    [](const testing::TestParamInfo<GrowthRow>& row) { return row.param.name; });

// ---------------------------------------------------------------------------
// Randomised comparison with a deque: long mixed runs of writes and reads,
// with wraps, growth from a full ring and reads larger than the content.

void RunAgainstModel(uint32_t seed, int32_t capacityLimit) {
  // The generator's sequence is fixed by the standard, so a failing seed repeats the same run.
  std::mt19937 rng(seed);
  RingPeer ring(capacityLimit);
  std::deque<uint8_t> model;
  uint8_t next = 0;
  // Both ends are included: pick(0, 300) can give 0 as well as 300, so empty writes and reads
  // occur too.
  auto pick = [&](uint32_t lo, uint32_t hi) { return int32_t(lo + rng() % (hi - lo + 1)); };
  for (int op = 0; op < 1500; ++op) {
    const int32_t capacity = ring.Capacity();
    // Taken from the model, not from the ring's own count, so that a wrong count cannot hide
    // itself.
    const int32_t free = capacity - int32_t(model.size());
    // Filling a large ring would only make the run slow; small writes wrap it.
    const bool small = capacity < 256 * 1024;
    int32_t n = 0;
    bool isWrite = true;
    // Five of the ten values write and five read.
    switch (rng() % 10) {
      case 0:
        n = small ? free : pick(0, 300);
        break;  // fill to exactly full
      case 1:
        n = small ? free + 1 : pick(0, 300);
        break;  // one byte too many
      case 2:
        n = pick(1, 8000);
        break;  // often forces growth
      case 3:
      case 4:
        n = pick(0, 300);
        break;  // small
      case 5:
        isWrite = false, n = int32_t(model.size()) + pick(0, 50);
        break;  // more than stored
      default:
        isWrite = false, n = pick(0, 700);
        break;
    }
    if (isWrite) {
      Bytes b(static_cast<size_t>(n));
      for (uint8_t& v : b) v = next++;
      const bool grows = n > free;
      // Computed in 64 bits, so the sum is exact even where it passes INT32_MAX, and the
      // comparison with the limit below holds. A result equal to the limit is still allowed.
      const int64_t grown = 3 * int64_t{capacity} + 2 * int64_t{n} + 1024;
      const bool refused = grows && grown > capacityLimit;
      const int32_t got = ring.Write(b.data(), n);
      if (refused) {
        ASSERT_EQ(got, 0) << "op " << op;
        ASSERT_EQ(ring.Capacity(), capacity);
        // Refused bytes never reach the model, so the counter goes back by n, modulo 256, and the
        // stored sequence has no gap.
        next = uint8_t(next - n);
      } else {
        ASSERT_EQ(got, n) << "op " << op;
        ASSERT_EQ(ring.Capacity(), grows ? grown : capacity) << "op " << op;
        model.insert(model.end(), b.begin(), b.end());
      }
    } else {
      // The eight spare bytes make b[got] exist even when n is 0 or the read is complete; it must
      // still hold the filler, which shows that nothing was written past the returned count.
      Bytes b(size_t(n) + 8, 0xCC);
      const int32_t got = ring.Read(b.data(), n);
      const int32_t want = std::min(n, int32_t(model.size()));
      // Has to come before the comparison: it proves that the model holds at least `got` bytes to
      // compare and erase.
      ASSERT_EQ(got, want) << "op " << op;
      ASSERT_TRUE(std::equal(b.begin(), b.begin() + got, model.begin())) << "op " << op;
      ASSERT_EQ(b[size_t(got)], 0xCC);
      model.erase(model.begin(), model.begin() + got);
    }
    ASSERT_TRUE(ring.Consistent()) << "op " << op;
    ASSERT_EQ(ring.Available(), int32_t(model.size()));
  }
  EXPECT_EQ(ReadAll(ring, ring.Available()), Bytes(model.begin(), model.end()));
}

TEST(BufferStream, MatchesDequeModel) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    // The messages inside the run name just the operation; this adds the seed needed to repeat it.
    SCOPED_TRACE(seed);
    RunAgainstModel(seed, BufferStream::kMaxCapacity);
    // A failed ASSERT leaves the helper but not this loop, so the loop has to stop itself.
    if (HasFatalFailure()) return;
  }
}

TEST(BufferStream, MatchesDequeModelUnderCapacityLimit) {
  // Writes that would grow past the limit are refused; everything else
  // behaves as without a limit.
  for (uint32_t seed = 100; seed < 130; ++seed) {
    SCOPED_TRACE(seed);
    // With this limit of 65,536, a first growth by 8,000 bytes gives 20,096. From there a write
    // that does not fit is taken up to 2,112 bytes, which reaches the limit exactly, and refused
    // from 2,113. The capacity stays below 256 KiB, so the exact-fill and one-too-many cases
    // remain active for the whole run.
    RunAgainstModel(seed, 64 * 1024);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace kelm::test
