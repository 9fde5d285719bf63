// SPDX-License-Identifier: GPL-2.0-or-later
// Writers and readers on one ring from several threads: every operation is
// atomic, so no byte is lost, duplicated or reordered. Each writer writes
// records tagged with its id and a sequence number, several whole records per
// write; readers ask for whole records, and since the ring only ever holds
// whole records, they get whole records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "stream/BufferStream.h"
#include "stream/TimeCodeBufferStream.h"

namespace kelm::test {
namespace {

struct Record {
  uint32_t writer;
  uint32_t seq;
  uint64_t check;
};
static_assert(sizeof(Record) == 16, "records are 16 bytes, no padding");

uint64_t Check(uint32_t writer, uint32_t seq) {
  uint64_t x = (uint64_t{writer} << 32 | seq) * 0x9E3779B97F4A7C15u;
  return x ^ (x >> 29);
}

constexpr uint32_t kWriters = 4;
constexpr uint32_t kRecordsPerWriter = 20000;
constexpr size_t kTotal = size_t{kWriters} * kRecordsPerWriter;

void WriteAll(BufferStream& ring, uint32_t writer, std::atomic<int>& failures) {
  std::mt19937 rng(writer * 7919 + 1);
  uint32_t seq = 0;
  std::vector<Record> batch;
  while (seq < kRecordsPerWriter) {
    const uint32_t n = std::min<uint32_t>(1 + rng() % 8, kRecordsPerWriter - seq);
    batch.clear();
    for (uint32_t i = 0; i < n; ++i, ++seq) batch.push_back({writer, seq, Check(writer, seq)});
    const int32_t bytes = int32_t(n * sizeof(Record));
    if (ring.Write(batch.data(), bytes) != bytes) failures.fetch_add(1);
    if (rng() % 16 == 0) std::this_thread::yield();
  }
}

// Reads whole records until `stop` says so and the ring is empty; returns
// them in the order this reader got them.
std::vector<Record> ReadUntil(BufferStream& ring, const std::atomic<bool>& stop, uint32_t seed,
                              std::atomic<int>& broken) {
  std::mt19937 rng(seed);
  std::vector<Record> got;
  std::vector<Record> chunk(64);
  for (;;) {
    const int32_t want = int32_t((1 + rng() % 64) * sizeof(Record));
    const int32_t n = ring.Read(chunk.data(), want);
    if (n % int32_t(sizeof(Record)) != 0) broken.fetch_add(1);
    got.insert(got.end(), chunk.begin(), chunk.begin() + n / int32_t(sizeof(Record)));
    if (n == 0) {
      if (stop.load() && ring.Available() == 0) break;
      std::this_thread::yield();
    }
    if (rng() % 32 == 0) (void)ring.Available();
  }
  return got;
}

// Every record is intact, and each writer's records come in increasing order
// (consecutively when `consecutive`, i.e. with a single reader and no reset).
void ExpectOrdered(const std::vector<Record>& records, bool consecutive) {
  std::vector<int64_t> last(kWriters, -1);
  for (const Record& r : records) {
    ASSERT_LT(r.writer, kWriters);
    ASSERT_EQ(r.check, Check(r.writer, r.seq)) << "torn record " << r.writer << ":" << r.seq;
    if (consecutive) {
      ASSERT_EQ(int64_t{r.seq}, last[r.writer] + 1) << "writer " << r.writer;
    } else {
      ASSERT_GT(int64_t{r.seq}, last[r.writer]) << "writer " << r.writer;
    }
    last[r.writer] = r.seq;
  }
}

TEST(BufferStreamThreads, WritersAndOneReader) {
  BufferStream ring;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, broken{0};
  std::vector<Record> got;
  std::thread reader([&] { got = ReadUntil(ring, stop, 1, broken); });
  std::vector<std::thread> writers;
  for (uint32_t w = 0; w < kWriters; ++w)
    writers.emplace_back(WriteAll, std::ref(ring), w, std::ref(failures));
  for (std::thread& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(broken.load(), 0);
  ASSERT_EQ(got.size(), kTotal);
  ExpectOrdered(got, /*consecutive=*/true);
}

TEST(BufferStreamThreads, WritersAndSeveralReaders) {
  BufferStream ring;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, broken{0};
  constexpr int kReaders = 3;
  std::vector<std::vector<Record>> got(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back(
        [&, r] { got[size_t(r)] = ReadUntil(ring, stop, uint32_t(100 + r), broken); });
  }
  std::vector<std::thread> writers;
  for (uint32_t w = 0; w < kWriters; ++w)
    writers.emplace_back(WriteAll, std::ref(ring), w, std::ref(failures));
  for (std::thread& t : writers) t.join();
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(broken.load(), 0);

  // Each reader saw each writer's records in order; together they saw every
  // record exactly once.
  std::vector<uint32_t> seen(kTotal, 0);
  for (const std::vector<Record>& records : got) {
    ExpectOrdered(records, /*consecutive=*/false);
    for (const Record& r : records) ++seen[size_t{r.writer} * kRecordsPerWriter + r.seq];
  }
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](uint32_t n) { return n == 1; }));
}

TEST(BufferStreamThreads, ResetNeverSplitsAnOperation) {
  // A reset between writes drops whole writes only: what the reader gets is
  // whole, intact records, each writer's in increasing order.
  TimeCodeBufferStream queue;
  std::atomic<bool> stop{false}, writersDone{false};
  std::atomic<int> failures{0}, broken{0};
  std::vector<Record> got;
  std::thread reader([&] { got = ReadUntil(queue, stop, 7, broken); });
  std::thread resetter([&] {
    while (!writersDone.load()) {
      queue.Reset();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  for (uint32_t w = 0; w < kWriters; ++w)
    writers.emplace_back(WriteAll, std::ref(queue), w, std::ref(failures));
  for (std::thread& t : writers) t.join();
  writersDone = true;
  resetter.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(broken.load(), 0);
  EXPECT_LE(got.size(), kTotal);
  ExpectOrdered(got, /*consecutive=*/false);
}

}  // namespace
}  // namespace kelm::test
