// SPDX-License-Identifier: GPL-2.0-or-later
// Sixteen decoder instances of one loaded module, created at the same
// moment on sixteen threads and each decoding a fixture with its own random
// packetisation and time codes, round after round: every thread's output
// must equal the same decode done alone. Instances share nothing but the
// decoding library's process-wide tables, so under ThreadSanitizer (the
// tsan build, scripts/check-tsan) this also shows that nothing else is
// shared without a lock.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/Fixtures.h"
#include "tests/support/HostDriver.h"

namespace kelm::test {
namespace {

constexpr int kThreads = 16;

// Rounds, 20 unless KELM_CONCURRENCY_ROUNDS says otherwise.
int Rounds() {
  const char* env = std::getenv("KELM_CONCURRENCY_ROUNDS");
  return env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 20;
}

// Lets a group of threads go on only when all of them have arrived.
class Barrier {
 public:
  explicit Barrier(int count) : count_(count) {}
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t generation = generation_;
    if (++waiting_ == count_) {
      waiting_ = 0;
      ++generation_;
      released_.notify_all();
    } else {
      released_.wait(lock, [&] { return generation_ != generation; });
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  const int count_;
  int waiting_ = 0;
  uint64_t generation_ = 0;
};

// One decode: which fixture, cut how, stamped how.
struct Job {
  const std::vector<uint8_t>* stream;
  std::vector<size_t> packetSizes;
  std::vector<TimeCode> timeCodes;
};

Job MakeJob(const std::vector<uint8_t>& stream, uint32_t seed) {
  std::mt19937 rng(seed);
  Job job{&stream, {}, {}};
  TimeCode t = static_cast<TimeCode>(rng() % 1000) * 400000;
  for (size_t pos = 0; pos < stream.size();) {
    // Sizes from 1 byte to 64 KiB, their logarithm spread evenly.
    const size_t limit = size_t{1} << (rng() % 17);
    const size_t size = std::min<size_t>(1 + rng() % limit, stream.size() - pos);
    job.packetSizes.push_back(size);
    // Mostly rising time codes, some missing, some running backwards.
    const uint32_t kind = rng() % 8;
    job.timeCodes.push_back(kind == 0 ? KELM_NO_TIME : kind == 1 ? t - 800000 : t);
    t += 400000;
    pos += size;
  }
  return job;
}

struct Output {
  FrameDigest digest;
  TimeCode startTime;
  int32_t duration;
  int32_t keyFrame;
  bool operator==(const Output& o) const {
    return digest == o.digest && startTime == o.startTime && duration == o.duration &&
           keyFrame == o.keyFrame;
  }
};

std::vector<Output> Decode(const EntryPoints& api, const Job& job) {
  std::vector<Output> out;
  MediaFormat format = MakeFormat(0, 0, 25.0);
  DecoderHandle handle = api.create(&format);
  if (handle == nullptr) return out;
  std::vector<Delivered> frames;
  size_t pos = 0;
  for (size_t i = 0; i < job.packetSizes.size(); ++i) {
    MediaPacket packet = MakePacket(job.stream->data() + pos,
                                    static_cast<uint32_t>(job.packetSizes[i]), job.timeCodes[i]);
    api.push(handle, &packet);
    PullAll(api, handle, &frames);
    pos += job.packetSizes[i];
  }
  static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
  MediaPacket end = MakePacket(kEnd, 4, KELM_NO_TIME);
  api.push(handle, &end);
  PullAll(api, handle, &frames);
  api.destroy(handle);
  for (const Delivered& d : frames) out.push_back({d.digest, d.startTime, d.duration, d.keyFrame});
  return out;
}

TEST(DecoderConcurrency, SixteenInstancesStartedTogetherDecodeAsEachDoesAlone) {
  void* module = dlopen(KELM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto get = reinterpret_cast<GetDecoderInfoArrayFn>(dlsym(module, "GetDecoderInfoArray"));
  ASSERT_NE(get, nullptr);
  const EntryPoints api = EntryPointsOf(get()[0]);

  // The first 24 KiB of each fixture (all of the smaller ones), so that the larger
  // pictures do not take most of the time.
  std::vector<std::vector<uint8_t>> streams;
  for (const std::string& name : StreamFixtures()) {
    std::vector<uint8_t> bytes = ReadFixture(name);
    bytes.resize(std::min<size_t>(bytes.size(), 24576));
    streams.push_back(std::move(bytes));
  }
  ASSERT_FALSE(streams.empty());

  const int rounds = Rounds();
  const auto began = std::chrono::steady_clock::now();
  // jobs[round][thread], each thread on another fixture than its neighbours.
  std::vector<std::vector<Job>> jobs(static_cast<size_t>(rounds));
  std::vector<std::vector<std::vector<Output>>> alone(static_cast<size_t>(rounds));
  for (int r = 0; r < rounds; ++r) {
    for (int t = 0; t < kThreads; ++t) {
      const auto& stream = streams[static_cast<size_t>(r + t) % streams.size()];
      jobs[r].push_back(MakeJob(stream, static_cast<uint32_t>(r * kThreads + t + 1)));
      alone[r].push_back(Decode(api, jobs[r].back()));
    }
  }

  const auto serialDone = std::chrono::steady_clock::now();
  std::vector<std::vector<std::vector<Output>>> together(
      static_cast<size_t>(rounds), std::vector<std::vector<Output>>(kThreads));
  Barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        start.Wait();  // every instance of the round is created at once
        together[r][t] = Decode(api, jobs[r][t]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const auto concurrentDone = std::chrono::steady_clock::now();

  size_t frames = 0;
  for (int r = 0; r < rounds; ++r) {
    for (int t = 0; t < kThreads; ++t) {
      ASSERT_FALSE(alone[r][t].empty()) << "round " << r << ", thread " << t;
      EXPECT_TRUE(together[r][t] == alone[r][t]) << "round " << r << ", thread " << t;
      frames += together[r][t].size();
    }
  }
  const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
  std::printf("%d rounds of %d instances, %zu frames: %.1f s alone, %.1f s together\n", rounds,
              kThreads, frames, seconds(serialDone - began), seconds(concurrentDone - serialDone));
  dlclose(module);
}

}  // namespace
}  // namespace kelm::test
