// SPDX-License-Identifier: GPL-2.0-or-later
// The time-code queue: Put, the Take walk, Reset, and a Put whose bytes the
// ring cannot take.
#include "stream/TimeCodeBufferStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "tests/stream/RingPeer.h"

namespace kelm::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Entry = std::pair<TimeCode, int32_t>;  // time code, byte count

// Tests a queue that keeps packet bytes in a ring and, beside it, a list of entries pairing a time
// code with a byte count. The two sides are drained separately: Read takes bytes from the ring and
// Take walks the list, so the tests check each on its own. PutEntries fills both through Put, and
// EntriesOf copies the list into pairs that compare as a whole. Where byte counts are too large to
// allocate, a test writes entries straight into the list.
std::vector<Entry> EntriesOf(QueuePeer& q) {
  std::vector<Entry> out;
  for (const TimeCodeEntry& e : q.Entries()) out.emplace_back(e.timeCode, e.byteCount);
  return out;
}

// ASSERT_EQ needs a function returning void, and a failure leaves only this helper, so the calling
// test goes on. Each packet is filled with the low byte of its time code; -1 gives bytes of 255.
void PutEntries(QueuePeer& q, const std::vector<Entry>& puts) {
  for (const Entry& p : puts) {
    Bytes b(size_t(p.second), uint8_t(p.first));
    ASSERT_EQ(q.Put(b.data(), p.second, p.first), p.second);
  }
}

// ---------------------------------------------------------------------------
// Take, as a table of puts followed by takes, each with its result and the
// list it leaves.

struct TakeStep {
  // The argument of Take; the table expects zero and negative values to return the front time code
  // and leave the list as it was.
  int32_t n;
  TimeCode result;
  std::vector<Entry> after;
};

struct TakeRow {
  const char* name;
  std::vector<Entry> puts;
  std::vector<TakeStep> steps;
};

class TakeTable : public testing::TestWithParam<TakeRow> {};

TEST_P(TakeTable, WalksAsDocumented) {
  const TakeRow& r = GetParam();
  QueuePeer q;
  PutEntries(q, r.puts);
  int step = 0;
  // All steps of a row run on one queue, so each starts from the list that the step before it
  // left.
  for (const TakeStep& s : r.steps) {
    SCOPED_TRACE(testing::Message() << "step " << step++ << ": Take(" << s.n << ")");
    EXPECT_EQ(q.Take(s.n), s.result);
    EXPECT_EQ(EntriesOf(q), s.after);
  }
}

// The rows pin down which time code survives a partial take. Take(150) on {1000, 100}, {2000, 100}
// returns 1000, removes the first entry and cuts the second to {2000, 50}; its time stays because
// it was not returned yet. Take(30) on {1000, 100} returns 1000 and leaves {-1, 70}, so the same
// time is not handed out twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, TakeTable,
    testing::Values(
        TakeRow{"EmptyList", {}, {{0, -1, {}}, {5, -1, {}}, {-3, -1, {}}}},
        TakeRow{"PeekThenConsumeAcrossEntries",
                {{1000, 100}, {2000, 100}},
                {{0, 1000, {{1000, 100}, {2000, 100}}},
                 {150, 1000, {{2000, 50}}},
                 {0, 2000, {{2000, 50}}},
                 {50, 2000, {}},
                 {0, -1, {}}}},
        TakeRow{"TimeCodeHandedOutOnce",
                {{1000, 100}},
                {{30, 1000, {{-1, 70}}}, {0, -1, {{-1, 70}}}, {70, -1, {}}}},
        TakeRow{"NoTimeThenExactRemoval",
                {{-1, 100}, {3000, 100}},
                {{100, -1, {{3000, 100}}}, {0, 3000, {{3000, 100}}}}},
        TakeRow{"MoreThanQueuedEmptiesTheList",
                {{10, 100}, {20, 100}},
                {{500, 10, {}}, {0, -1, {}}, {1, -1, {}}}},
        TakeRow{"ExactlyAllQueued", {{10, 100}, {20, 100}}, {{200, 10, {}}}},
        TakeRow{"EndsInsideThirdEntry",
                {{10, 100}, {20, 100}, {30, 100}, {40, 100}},
                {{250, 10, {{30, 50}, {40, 100}}}, {50, 30, {{40, 100}}}}},
        TakeRow{"ZeroTimeIsAnOrdinaryTime",
                {{0, 10}, {5, 10}},
                {{0, 0, {{0, 10}, {5, 10}}}, {10, 0, {{5, 10}}}}},
        TakeRow{"NegativeTimeIsAnOrdinaryTime", {{-5000, 10}}, {{4, -5000, {{-1, 6}}}}},
        TakeRow{"EmptyPacketsAreEntriesToo",
                {{100, 0}, {200, 0}, {300, 50}},
                {{0, 100, {{100, 0}, {200, 0}, {300, 50}}}, {10, 100, {{300, 40}}}}},
        TakeRow{
            "NegativeCountOnlyPeeks", {{7, 10}}, {{-1, 7, {{7, 10}}}, {INT32_MIN, 7, {{7, 10}}}}},
        TakeRow{"OneByteSteps",
                {{1, 2}, {2, 1}},
                {{1, 1, {{-1, 1}, {2, 1}}}, {1, -1, {{2, 1}}}, {1, 2, {}}, {1, -1, {}}}}),
    [](const testing::TestParamInfo<TakeRow>& row) { return row.param.name; });

TEST(TimeCodeBufferStream, TakeSumsByteCountsIn64Bits) {
  // Two entries whose byte counts add up past INT32_MAX: a 32-bit running sum
  // would wrap negative and remove the second entry as well.
  QueuePeer q;
  // The entries go in directly, since Put would need about 2 GiB of real bytes. Take(INT32_MAX)
  // uses up the first entry's INT32_MAX - 10 bytes and 10 of the second's 100, which leaves 90.
  q.Entries().push_back({100, INT32_MAX - 10});
  q.Entries().push_back({200, 100});
  EXPECT_EQ(q.Take(INT32_MAX), 100);
  EXPECT_EQ(EntriesOf(q), (std::vector<Entry>{{200, 90}}));

  q.Entries().clear();
  for (TimeCode t = 1; t <= 3; ++t) q.Entries().push_back({t, INT32_MAX});
  EXPECT_EQ(q.Take(INT32_MAX), 1);
  EXPECT_EQ(EntriesOf(q), (std::vector<Entry>{{2, INT32_MAX}, {3, INT32_MAX}}));
  EXPECT_EQ(q.Take(5), 2);
  EXPECT_EQ(EntriesOf(q), (std::vector<Entry>{{-1, INT32_MAX - 5}, {3, INT32_MAX}}));
  // The front entry gave its time to the previous take, so the result is -1. It covers INT32_MAX -
  // 5 bytes, and the missing 5 come from the entry with time 3, which keeps its time.
  EXPECT_EQ(q.Take(INT32_MAX), -1);
  EXPECT_EQ(EntriesOf(q), (std::vector<Entry>{{3, INT32_MAX - 5}}));
}

// ---------------------------------------------------------------------------
// Put.

TEST(TimeCodeBufferStream, PutQueuesBytesAndEntry) {
  QueuePeer q;
  Bytes a(100);
  std::iota(a.begin(), a.end(), uint8_t{0});
  Bytes b(3000);
  // Starting at 50 makes the seam visible: the first packet ends with 99, so lost or swapped bytes
  // there change the sequence. Values wrap after 255.
  std::iota(b.begin(), b.end(), uint8_t{50});
  EXPECT_EQ(q.Put(a.data(), 100, 1000), 100);
  EXPECT_EQ(q.Put(b.data(), 3000, KELM_NO_TIME), 3000);  // grows the ring
  EXPECT_EQ(q.Available(), 3100);
  EXPECT_EQ(EntriesOf(q), (std::vector<Entry>{{1000, 100}, {-1, 3000}}));
  Bytes out(3100);
  EXPECT_EQ(q.Read(out.data(), 3100), 3100);
  Bytes expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(out, expected);
  // Reading the bytes does not touch the list.
  EXPECT_EQ(EntriesOf(q), (std::vector<Entry>{{1000, 100}, {-1, 3000}}));
}

TEST(TimeCodeBufferStream, EmptyPutStillAppendsItsEntry) {
  QueuePeer q;
  // A null pointer goes with a length of zero here, so Put must accept it without any bytes to
  // copy.
  EXPECT_EQ(q.Put(nullptr, 0, 42), 0);
  EXPECT_EQ(q.Available(), 0);
  EXPECT_EQ(EntriesOf(q), (std::vector<Entry>{{42, 0}}));
}

TEST(TimeCodeBufferStream, NegativePutQueuesNothing) {
  QueuePeer q;
  uint8_t b[4] = {};
  EXPECT_EQ(q.Put(b, -4, 42), 0);
  EXPECT_EQ(q.Available(), 0);
  EXPECT_TRUE(q.Entries().empty());
}

TEST(TimeCodeBufferStream, PutThatCannotGrowTheRingAppendsNoEntry) {
  QueuePeer q(6146);
  Bytes a(1025, 1);
  ASSERT_EQ(q.Put(a.data(), 1025, 1000), 1025);  // grows to the limit
  Bytes b(5000, 2);
  ASSERT_EQ(q.Put(b.data(), 5000, 2000), 5000);  // fits without growing
  Bytes c(200, 3);
  // The ring holds 1025 + 5000 = 6025 bytes, 121 below the limit of 6146. The packet of 200 is
  // refused whole rather than cut to 121, and with no entry added the list still sums to the bytes
  // queued.
  EXPECT_EQ(q.Put(c.data(), 200, 3000), 0);  // would grow past the limit: dropped
  EXPECT_EQ(q.Available(), 6025);
  EXPECT_EQ(q.Capacity(), 6146);
  EXPECT_EQ(EntriesOf(q), (std::vector<Entry>{{1000, 1025}, {2000, 5000}}));
  // Consuming every queued byte leaves nothing that stands for the dropped packet.
  EXPECT_EQ(q.Take(6025), 1000);
  EXPECT_EQ(q.Take(0), -1);
  Bytes d(100, 4);
  // Nothing has been read, but 100 bytes fit even into the 121 places that were free before the
  // takes.
  EXPECT_EQ(q.Put(d.data(), 100, 4000), 100);  // still fits
  EXPECT_EQ(EntriesOf(q), (std::vector<Entry>{{4000, 100}}));
}

// ---------------------------------------------------------------------------
// Reset.

TEST(TimeCodeBufferStream, ResetEmptiesRingAndListButKeepsBlock) {
  QueuePeer q;
  PutEntries(q, {{1, 700}, {2, 700}, {3, 700}});
  Bytes sink(500);
  ASSERT_EQ(q.Read(sink.data(), 500), 500);
  const int32_t capacity = q.Capacity();
  // The three packets total 2100 bytes, so the ring must have grown. Without this check, the later
  // comparison of capacities could not tell a kept block from a fresh one of the initial size.
  ASSERT_GT(capacity, 1024);
  q.Reset();
  EXPECT_EQ(q.Available(), 0);
  EXPECT_EQ(q.Take(0), -1);
  EXPECT_EQ(q.Take(10), -1);
  EXPECT_EQ(q.Capacity(), capacity);
  EXPECT_EQ(q.ReadPos(), 0);
  EXPECT_EQ(q.WritePos(), 0);
  EXPECT_TRUE(q.Consistent());

  // Works as new afterwards.
  Bytes a(300, 9);
  EXPECT_EQ(q.Put(a.data(), 300, 77), 300);
  EXPECT_EQ(q.Take(0), 77);
  Bytes out(1000);
  // Asking for 1000 bytes returns the 300 that are queued, so a short read is a normal result and
  // only the first 300 bytes of the buffer are compared.
  EXPECT_EQ(q.Read(out.data(), 1000), 300);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 300), a);
}

TEST(TimeCodeBufferStream, ResetOfWrappedRing) {
  QueuePeer q;
  PutEntries(q, {{1, 800}});
  Bytes sink(700);
  ASSERT_EQ(q.Read(sink.data(), 700), 700);
  // The write position is 800 and the read position 700. Of these 500 bytes, 224 fill the block up
  // to 1024 and 276 go to its start, which puts the write position behind the read position.
  PutEntries(q, {{2, 500}});
  ASSERT_LT(q.WritePos(), q.ReadPos());
  q.Reset();
  EXPECT_EQ(q.Available(), 0);
  EXPECT_EQ(q.Capacity(), 1024);
  EXPECT_TRUE(q.Entries().empty());
  Bytes a(1024, 5);
  // A full block of 1024 bytes fits without growth only if Reset also cleared the count of the
  // bytes left from before.
  EXPECT_EQ(q.Put(a.data(), 1024, 3), 1024);  // fits exactly again
  EXPECT_EQ(q.Capacity(), 1024);
}

TEST(TimeCodeBufferStream, ResetOfNewQueue) {
  QueuePeer q;
  q.Reset();
  EXPECT_EQ(q.Available(), 0);
  EXPECT_EQ(q.Take(0), -1);
}

TEST(TimeCodeBufferStream, DestroyedThroughBasePointer) {
  // The destructor is virtual: deleting through the base releases the list
  // and the block (checked by the leak checker of the sanitizer build).
  BufferStream* ring = new TimeCodeBufferStream();
  // 5000 bytes outgrow the initial block, so the delete has both a grown block and a list entry to
  // release.
  Bytes a(5000, 1);
  static_cast<TimeCodeBufferStream*>(ring)->Put(a.data(), 5000, 1);
  delete ring;
}

}  // namespace
}  // namespace kelm::test
