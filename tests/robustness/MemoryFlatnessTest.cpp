// SPDX-License-Identifier: GPL-2.0-or-later
// One instance over a stream a hundred times longer than a fixture (the
// fixture pushed 100 times in a row, with or without a flush between): its
// memory must stay flat. Prints the process's resident size after 1, 10
// and 100 copies; checks that the instance's own buffers stopped growing
// after the first copy and, outside the sanitizer builds (whose allocators
// hold freed memory back), that the resident size did not grow between 10
// and 100 copies by more than allocator noise.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "decoder/MpegDecoder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/HostDriver.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KELM_SANITIZED 1
#endif
#endif

namespace kelm::test {
namespace {

// The resident set size in KiB, from /proc/self/status.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

struct FlatCase {
  const char* what;
  bool flushBetween;
};

void PrintTo(const FlatCase& c, std::ostream* os) { *os << c.what; }

class MemoryFlatness : public testing::TestWithParam<FlatCase> {};

TEST_P(MemoryFlatness, AHundredCopiesOfAStreamCostNoMoreThanTen) {
  const std::vector<uint8_t> stream = ReadFixture("mpeg2-closed-gop.m2v");
  const EntryPoints api = LinkedEntryPoints();
  MediaFormat format = MakeFormat(352, 288, 25.0);
  DecoderHandle handle = api.create(&format);
  ASSERT_NE(handle, nullptr);
  auto* decoder = static_cast<MpegDecoder*>(handle);
  static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};

  std::vector<Delivered> frames;
  size_t delivered = 0;
  long rss[3] = {};
  MpegDecoder::State afterFirst{};
  TimeCode t = 0;
  for (int copy = 1; copy <= 100; ++copy) {
    for (size_t pos = 0; pos < stream.size(); pos += 4096) {
      const size_t n = std::min<size_t>(4096, stream.size() - pos);
      MediaPacket packet = MakePacket(stream.data() + pos, static_cast<uint32_t>(n), t);
      t += 400000;
      api.push(handle, &packet);
      frames.clear();
      PullAll(api, handle, &frames);
      delivered += frames.size();
    }
    if (GetParam().flushBetween || copy == 100) {
      // The end code first, so that the held-back reference picture comes out.
      MediaPacket end = MakePacket(kEnd, 4, KELM_NO_TIME);
      api.push(handle, &end);
      frames.clear();
      PullAll(api, handle, &frames);
      delivered += frames.size();
      if (GetParam().flushBetween) api.flush(handle);
    }
    if (copy == 1) {
      afterFirst = decoder->Inspect();
      rss[0] = ResidentKiB();
    } else if (copy == 10) {
      rss[1] = ResidentKiB();
    }
  }
  rss[2] = ResidentKiB();
  const MpegDecoder::State last = decoder->Inspect();
  api.destroy(handle);

  std::printf("%s: resident %ld KiB after 1 copy, %ld after 10, %ld after 100 (%zu frames)\n",
              GetParam().what, rss[0], rss[1], rss[2], delivered);
  EXPECT_EQ(delivered, 3000u);
  EXPECT_EQ(last.scratchCapacity, afterFirst.scratchCapacity);
  EXPECT_LE(last.queuedBytes, 4096);
#ifndef KELM_SANITIZED
  EXPECT_LT(rss[2] - rss[1], 2048) << "resident size grew by more than 2 MiB";
#endif
}

INSTANTIATE_TEST_SUITE_P(Streams, MemoryFlatness,
                         testing::Values(FlatCase{"in a row", false},
                                         FlatCase{"flushed between", true}),
                         [](const testing::TestParamInfo<FlatCase>& param) {
                           return param.param.flushBetween ? "FlushedBetween" : "InARow";
                         });

}  // namespace
}  // namespace kelm::test
