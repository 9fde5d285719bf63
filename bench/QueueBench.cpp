// SPDX-License-Identifier: GPL-2.0-or-later
// The input queue and the probe, measured:
//   - a ring Write + Read round trip per packet size, beside a plain memcpy
//     of the same bytes in the same run; the table printed at the end gives
//     their ratio (a round trip copies every byte twice, so 2 is the floor);
//   - Take over a queue of 10,000 entries, one entry at a time and all at once;
//   - the probe's scan rate over coded picture data in MB/s: a stream from
//     tests/data when there is one, and random bytes (almost no start codes).
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// for medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "probe/ProbeStream.h"
#include "stream/TimeCodeBufferStream.h"

namespace {

using kelm::BufferStream;
using kelm::TimeCodeBufferStream;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (uint8_t& v : b) v = uint8_t(rng());
  return b;
}

// ---------------------------------------------------------------------------
// Ring round trip and its memcpy baseline.

constexpr int64_t kPacketSizes[] = {188, 4 << 10, 64 << 10, 1 << 20};

// The ring, grown once before timing (as a decoder instance's ring is after
// its first packets), with its block's address visible for placing the
// caller's buffers.
class WarmRing : public BufferStream {
 public:
  explicit WarmRing(int32_t n) {
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    Write(bytes.data(), n);
    Read(bytes.data(), n);
  }
  const uint8_t* Block() const { return data; }
};

// The caller's source and destination blocks, shared by both benchmarks so
// that the ring and memcpy copy between blocks placed alike. On some
// processors (AMD Zen with glibc's rep-movsb copy) a destination a few bytes
// past the source modulo 4 KiB makes a large memcpy many times slower; the
// blocks are therefore placed half a page before and a quarter page after
// the ring's block, modulo 4 KiB, so that neither side measures that.
class Endpoints {
 public:
  Endpoints(size_t n, const uint8_t* ringBlock)
      : span_((n + 4095) / 4096 * 4096),
        block_(static_cast<uint8_t*>(std::aligned_alloc(4096, 2 * span_ + 3 * 4096))) {
    const size_t anchor = reinterpret_cast<uintptr_t>(ringBlock) % 4096;
    src_ = block_ + (anchor + 4096 - 2048) % 4096;
    dst_ = block_ + span_ + 4096 + (anchor + 1024) % 4096;
    const std::vector<uint8_t> random = RandomBytes(n, 1);
    std::memcpy(src_, random.data(), n);
    std::memset(dst_, 0, n);
  }
  ~Endpoints() { std::free(block_); }
  Endpoints(const Endpoints&) = delete;
  Endpoints& operator=(const Endpoints&) = delete;

  uint8_t* src() { return src_; }
  uint8_t* dst() { return dst_; }

 private:
  size_t span_;
  uint8_t* block_;
  uint8_t* src_ = nullptr;
  uint8_t* dst_ = nullptr;
};

void BM_RingRoundTrip(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  WarmRing ring(n);
  Endpoints io(static_cast<size_t>(n), ring.Block());
  for (auto _ : state) {
    benchmark::DoNotOptimize(ring.Write(io.src(), n));
    benchmark::DoNotOptimize(ring.Read(io.dst(), n));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void BM_Memcpy(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  const WarmRing ring(static_cast<int32_t>(n));  // only to place the blocks as above
  Endpoints io(n, ring.Block());
  for (auto _ : state) {
    std::memcpy(io.dst(), io.src(), n);
    benchmark::DoNotOptimize(io.dst());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void PacketSizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : kPacketSizes) b->Arg(n);
  b->Unit(benchmark::kNanosecond);
}

BENCHMARK(BM_RingRoundTrip)->Apply(PacketSizes);
BENCHMARK(BM_Memcpy)->Apply(PacketSizes);

// ---------------------------------------------------------------------------
// Take over 10,000 entries of 188 bytes each.

constexpr int kEntries = 10000;
constexpr int32_t kEntryBytes = 188;

void Fill(TimeCodeBufferStream& queue, const std::vector<uint8_t>& packet) {
  queue.Reset();
  for (int i = 0; i < kEntries; ++i) queue.Put(packet.data(), kEntryBytes, TimeCode{i} * 400000);
}

// Times `take` on a queue filled afresh (untimed) before every iteration.
template <typename TakeFn>
void RunTakes(benchmark::State& state, TakeFn take) {
  const std::vector<uint8_t> packet = RandomBytes(kEntryBytes, 2);
  TimeCodeBufferStream queue;
  for (auto _ : state) {
    state.PauseTiming();
    Fill(queue, packet);
    state.ResumeTiming();
    take(queue);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}

// One frame's worth of bytes per Take: the walk stops at the first entry.
void BM_TakeEach(benchmark::State& state) {
  RunTakes(state, [](TimeCodeBufferStream& queue) {
    for (int i = 0; i < kEntries; ++i) benchmark::DoNotOptimize(queue.Take(kEntryBytes));
  });
}

// One Take that consumes every entry: the longest walk.
void BM_TakeAll(benchmark::State& state) {
  RunTakes(state, [](TimeCodeBufferStream& queue) {
    benchmark::DoNotOptimize(queue.Take(kEntries * kEntryBytes));
  });
}

BENCHMARK(BM_TakeEach)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TakeAll)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// The probe's scan.

std::vector<uint8_t> ReadStream(const std::string& name) {
  std::ifstream in(std::string(KELM_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Standard output goes to /dev/null while the probe runs: it prints a line
// for every sequence header it meets.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

void ProbeScan(benchmark::State& state, const std::vector<uint8_t>& bytes,
               const std::string& label) {
  if (bytes.empty()) {
    state.SkipWithError("no stream");
    return;
  }
  MediaPacket packet{};
  packet.data = bytes.data();
  packet.size = uint32_t(bytes.size());
  VideoFormat format{};
  int32_t bitRate = 0;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      ProbeStream(&packet, nullptr, &format, &bitRate);
      benchmark::DoNotOptimize(format);
      benchmark::DoNotOptimize(bitRate);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  state.SetLabel(label);
}

void BM_ProbeScanStream(benchmark::State& state) {
  // The largest streams in tests/data, whichever is there.
  static const std::pair<std::string, std::vector<uint8_t>> stream = [] {
    for (const char* name : {"sample.m2v", "mpeg2-1080.m2v", "mpeg2-interlaced-576.m2v"}) {
      std::vector<uint8_t> b = ReadStream(name);
      if (!b.empty()) return std::make_pair(std::string(name), b);
    }
    return std::make_pair(std::string(), std::vector<uint8_t>());
  }();
  ProbeScan(state, stream.second,
            stream.first + ", " + std::to_string(stream.second.size()) + " bytes");
}

void BM_ProbeScanRandom(benchmark::State& state) {
  static const std::vector<uint8_t> bytes = RandomBytes(4 << 20, 3);
  ProbeScan(state, bytes, "random, " + std::to_string(bytes.size()) + " bytes");
}

BENCHMARK(BM_ProbeScanStream)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProbeScanRandom)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// The console output, then a summary from the medians when repetitions are
// asked for (else from the single runs): the ring-to-memcpy ratio per packet
// size, Take's cost per entry, and the probe's scan rate in MB/s (10^6 bytes).

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      Figures& f = figures_[run.run_name.function_name][run.run_name.args];
      f.time = run.GetAdjustedRealTime();
      const auto bytes = run.counters.find("bytes_per_second");
      if (bytes != run.counters.end()) f.bytesPerSecond = bytes->second.value;
      const auto items = run.counters.find("items_per_second");
      if (items != run.counters.end()) f.itemsPerSecond = items->second.value;
    }
  }

  void PrintSummary() const {
    if (const auto* ring = Find("BM_RingRoundTrip"), *copy = Find("BM_Memcpy"); ring && copy) {
      std::printf("\n%-10s %14s %14s %8s\n", "bytes", "round trip ns", "memcpy ns", "ratio");
      for (int64_t n : kPacketSizes) {
        const std::string arg = std::to_string(n);
        const auto r = ring->find(arg);
        const auto c = copy->find(arg);
        if (r == ring->end() || c == copy->end()) continue;
        std::printf("%-10s %14.1f %14.1f %8.2f\n", arg.c_str(), r->second.time, c->second.time,
                    r->second.time / c->second.time);
      }
    }
    std::printf("\n");
    for (const char* name : {"BM_TakeEach", "BM_TakeAll"}) {
      const auto* take = Find(name);
      if (take && !take->empty() && take->begin()->second.itemsPerSecond > 0) {
        std::printf("%-20s %8.2f ns per entry\n", name, 1e9 / take->begin()->second.itemsPerSecond);
      }
    }
    for (const char* name : {"BM_ProbeScanStream", "BM_ProbeScanRandom"}) {
      const auto* scan = Find(name);
      if (scan && !scan->empty()) {
        std::printf("%-20s %8.0f MB/s\n", name, scan->begin()->second.bytesPerSecond / 1e6);
      }
    }
  }

 private:
  struct Figures {
    double time = 0, bytesPerSecond = 0, itemsPerSecond = 0;
  };
  using ByArgs = std::map<std::string, Figures>;

  const ByArgs* Find(const std::string& function) const {
    const auto it = figures_.find(function);
    return it == figures_.end() ? nullptr : &it->second;
  }

  std::map<std::string, ByArgs> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
