// SPDX-License-Identifier: GPL-2.0-or-later
// The library sets up its process-wide tables (IDCT, clipping, scan order,
// motion compensation) lazily on first use, and that set-up is not safe
// when two threads do it at once. Here the first decoders of the process
// are created by many threads at the same moment through CreateDecoder;
// each must decode exactly what a decoder created on its own decodes.
// This must stay the only test in its program: once any decoder exists the
// tables are set up and there is no race left to lose. Built with
// ThreadSanitizer, an unguarded set-up is reported on every run; otherwise
// the test fails only when the race is actually lost.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Fixtures.h"
#include "tests/support/FrameHash.h"
#include "tests/support/HostDriver.h"

namespace kelm::test {
namespace {

// Holds every thread until all have arrived, then lets them go together.
class StartLine {
 public:
  explicit StartLine(int count) : waiting_(count) {}
  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) {
      all_.notify_all();
      return;
    }
    all_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  int waiting_;
};

std::vector<std::string> Strings(const std::vector<FrameDigest>& digests) {
  std::vector<std::string> out;
  for (const FrameDigest& d : digests) out.push_back(ToString(d));
  return out;
}

TEST(FirstDecoders, CreatedTogetherDecodeLikeOneCreatedAlone) {
  constexpr int kThreads = 16;
  const EntryPoints api = LinkedEntryPoints();
  // Small streams of different kinds: MPEG-1, field pictures, pulldown,
  // leading B pictures.
  std::vector<std::vector<uint8_t>> streams;
  for (const char* name : {"mpeg1-b.m1v", "mpeg2-fields.m2v", "mpeg2-telecine.m2v",
                           "mpeg2-closed-gop-leading-b.m2v"}) {
    streams.push_back(ReadFixture(name));
    ASSERT_FALSE(streams.back().empty());
  }

  StartLine start(kThreads);
  std::vector<std::vector<FrameDigest>> together(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const std::vector<uint8_t>& stream = streams[static_cast<size_t>(i) % streams.size()];
      start.ArriveAndWait();
      together[static_cast<size_t>(i)] = Digests(DecodeStream(api, stream));
    });
  }
  for (std::thread& t : threads) t.join();

  for (size_t s = 0; s < streams.size(); ++s) {
    const std::vector<std::string> alone = Strings(Digests(DecodeStream(api, streams[s])));
    ASSERT_FALSE(alone.empty());
    for (size_t i = s; i < together.size(); i += streams.size()) {
      EXPECT_EQ(Strings(together[i]), alone) << "thread " << i;
    }
  }
}

}  // namespace
}  // namespace kelm::test
