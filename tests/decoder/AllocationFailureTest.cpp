// SPDX-License-Identifier: GPL-2.0-or-later
// No failed allocation escapes an entry point as an exception, leaks, or
// leaves an instance unusable. This program replaces the global operator new
// so that the n-th allocation from now on fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "decoder/DecoderEntryPoints.h"
#include "decoder/MpegDecoder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/HostDriver.h"

namespace {
// Allocations left before one fails; negative: none fails.
long allocationsBeforeFailure = -1;

bool ShouldFail() {
  if (allocationsBeforeFailure < 0) return false;
  return allocationsBeforeFailure-- == 0;
}

// Arms the failure for the scope of one call.
struct FailAfter {
  explicit FailAfter(long n) { allocationsBeforeFailure = n; }
  ~FailAfter() { allocationsBeforeFailure = -1; }
};
}  // namespace

void* operator new(std::size_t size) {
  if (ShouldFail()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (ShouldFail()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kelm::test {
namespace {

TEST(AllocationFailure, CreateDecoderReturnsNullAndLeaksNothing) {
  MediaFormat format = MakeFormat(720, 576, 25.0);
  // Fail the first, second, ... allocation until creation needs no more.
  for (long n = 0;; ++n) {
    DecoderHandle handle;
    {
      FailAfter fail(n);
      handle = CreateDecoder(&format);
    }
    if (handle != nullptr) {
      DestroyDecoder(handle);
      ASSERT_GT(n, 0);  // at least the instance itself is allocated
      break;
    }
    ASSERT_LT(n, 100);
  }
}

TEST(AllocationFailure, PushPacketDropsThePacketAndLeavesTheQueueAsItWas) {
  MediaFormat format = MakeFormat(720, 576, 25.0);
  DecoderHandle handle = CreateDecoder(&format);
  auto* decoder = static_cast<MpegDecoder*>(handle);
  // 4000 bytes do not fit the ring's first block: growth and the list node
  // both allocate.
  const std::vector<uint8_t> bytes(4000, 0x11);
  MediaPacket packet = MakePacket(bytes.data(), 4000, 123);
  for (long n = 0; n < 2; ++n) {
    FailAfter fail(n);
    EXPECT_EQ(PushPacket(handle, &packet), 0);
    EXPECT_EQ(decoder->Inspect().queuedBytes, 0);
    EXPECT_EQ(decoder->Inspect().lastStartTime, -1);
  }
  EXPECT_EQ(PushPacket(handle, &packet), 0);
  EXPECT_EQ(decoder->Inspect().queuedBytes, 4000);
  EXPECT_EQ(decoder->Inspect().lastStartTime, 123);
  DestroyDecoder(handle);
}

TEST(AllocationFailure, PullFrameReturnsNullAndTheInstanceGoesOn) {
  const std::vector<uint8_t> stream = ReadFixture("mpeg2-1080.m2v");
  // More than the first scratch block, so that the first pull has to grow it.
  std::vector<uint8_t> big;
  while (big.size() <= static_cast<size_t>(MpegDecoder::kInitialScratch)) {
    big.insert(big.end(), stream.begin(), stream.end());
  }
  MediaFormat format = MakeFormat(1920, 1080, 25.0);
  DecoderHandle handle = CreateDecoder(&format);
  MediaPacket packet = MakePacket(big.data(), static_cast<uint32_t>(big.size()), KELM_NO_TIME);
  ASSERT_EQ(PushPacket(handle, &packet), 0);
  {
    FailAfter fail(0);
    EXPECT_EQ(PullFrame(handle), nullptr);
  }
  EXPECT_EQ(static_cast<MpegDecoder*>(handle)->Inspect().queuedBytes,
            static_cast<int32_t>(big.size()));
  EXPECT_NE(PullFrame(handle), nullptr);  // memory is back: decoding goes on
  DestroyDecoder(handle);
}

// The first 4:2:2 picture delivered needs the instance's 4:2:0 chroma
// planes, its only allocation during that pull: without them that picture
// is used up without a frame, and the next picture comes out.
TEST(AllocationFailure, NoChromaPlanesMeansNoFrameForThatPicture) {
  const std::vector<uint8_t> stream = ReadFixture("decoder/interlaced-422-64x64.m2v");
  static const uint8_t kEnd[4] = {0, 0, 1, 0xb7};
  const auto decode = [&](long failAt) {
    std::vector<FrameDigest> frames;
    MediaFormat format = MakeFormat(64, 64, 25.0);
    DecoderHandle handle = CreateDecoder(&format);
    MediaPacket packet = MakePacket(stream.data(), static_cast<uint32_t>(stream.size()), -1);
    MediaPacket end = MakePacket(kEnd, 4, -1);
    PushPacket(handle, &packet);
    PushPacket(handle, &end);
    {
      FailAfter fail(failAt);
      if (VideoFrame* f = PullFrame(handle)) frames.push_back({f->width, f->height, HashFrame(*f)});
    }
    while (VideoFrame* f = PullFrame(handle))
      frames.push_back({f->width, f->height, HashFrame(*f)});
    DestroyDecoder(handle);
    return frames;
  };
  const std::vector<FrameDigest> all = decode(-1);
  ASSERT_EQ(all.size(), 3u);
  const std::vector<FrameDigest> failed = decode(0);
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0], all[1]);
  EXPECT_EQ(failed[1], all[2]);
}

}  // namespace
}  // namespace kelm::test
