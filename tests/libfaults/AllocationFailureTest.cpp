// SPDX-License-Identifier: GPL-2.0-or-later
// Allocation failures inside the library, and what its frame buffers hold
// before anything is decoded into them.
// The library's allocations are made to fail through malloc itself
// (tests/support/FailingMalloc.h).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "tests/libfaults/LibraryTrace.h"
#include "tests/support/FailingMalloc.h"
#include "tests/libfaults/StreamBuilder.h"

namespace kelm::test {
namespace {

// Serves every allocation of the library, keeping track of those not yet
// freed. The allocation number `failIndex` of kind `failReason` fails, and
// frame buffers start out filled with `frameFill`.
struct Allocations {
  std::map<void*, mpeg2_alloc_t> live;
  mpeg2_alloc_t failReason = MPEG2_ALLOC_YUV;
  int failIndex = -1;
  int seen = 0;
  uint8_t frameFill = 0;
};
Allocations* allocations = nullptr;

void* Allocate(unsigned size, mpeg2_alloc_t reason) {
  if (reason == allocations->failReason && allocations->seen++ == allocations->failIndex) {
    failNextMalloc = true;
    return nullptr;
  }
  void* buffer = std::aligned_alloc(64, (size + 63u) / 64u * 64u);
  if (buffer == nullptr) return nullptr;
  if (reason == MPEG2_ALLOC_YUV) std::memset(buffer, allocations->frameFill, size);
  allocations->live[buffer] = reason;
  return buffer;
}

int Release(void* buffer) {
  const auto it = allocations->live.find(buffer);
  if (it == allocations->live.end()) return 0;
  std::free(buffer);
  allocations->live.erase(it);
  return 1;
}

class AllocationFailure : public testing::Test {
 protected:
  AllocationFailure() : hooks_(Allocate, Release) { allocations = &state_; }
  ~AllocationFailure() override {
    failNextMalloc = false;
    allocations = nullptr;
  }
  Allocations state_;

 private:
  ScopedMallocHooks hooks_;
};

TEST_F(AllocationFailure, InitWithoutChunkBufferReturnsNullAndFreesTheDecoder) {
  state_.failReason = MPEG2_ALLOC_CHUNK;
  state_.failIndex = 0;
  mpeg2dec_t* decoder = mpeg2_init();
  EXPECT_EQ(decoder, nullptr);
  if (decoder != nullptr) mpeg2_close(decoder);
  EXPECT_TRUE(state_.live.empty());
}

// An I picture, then a P picture predicted from it.
std::vector<PictureParams> IntraThenPredicted() {
  PictureParams i;
  PictureParams p;
  p.type = 2;
  p.temporalReference = 1;
  p.macroblocks = MacroblockKind::kResidual;
  return {i, p};
}

std::vector<uint8_t> TwoSequences() {
  SequenceParams first;
  SequenceParams second;
  second.width = 48;
  std::vector<uint8_t> stream = BuildStream(first, IntraThenPredicted());
  const std::vector<uint8_t> more = BuildStream(second, IntraThenPredicted());
  stream.insert(stream.end(), more.begin(), more.end());
  return stream;
}

class FrameBufferFailureTest : public AllocationFailure, public testing::WithParamInterface<int> {};

// The sequence whose frame buffers cannot all be allocated shows nothing and
// keeps nothing; the next sequence decodes as it would on its own.
TEST_P(FrameBufferFailureTest, SequenceIsDroppedAndTheNextOneDecodes) {
  SequenceParams second;
  second.width = 48;
  const LibraryTrace alone = TraceDecode(BuildStream(second, IntraThenPredicted()));
  ASSERT_EQ(alone.frames.size(), 2u);
  ASSERT_TRUE(state_.live.empty());

  state_.failIndex = GetParam();
  state_.seen = 0;
  const LibraryTrace trace = TraceDecode(TwoSequences());
  EXPECT_EQ(trace.frames, alone.frames);
  EXPECT_EQ(trace.invalidStates, 1);
  EXPECT_TRUE(state_.live.empty());
}

// Three frame buffers of three planes each: every one of them may fail.
INSTANTIATE_TEST_SUITE_P(LibFaults, FrameBufferFailureTest, testing::Range(0, 9));

// A stream that starts with a P picture predicts it from a frame buffer that
// nothing was decoded into: it reads zeros, not what the memory held.
TEST_F(AllocationFailure, NeverDecodedReferenceReadsAsZero) {
  state_.frameFill = 0xa5;
  const SequenceParams s;
  PictureParams p;
  p.type = 2;
  p.macroblocks = MacroblockKind::kForward;
  p.fCode[0][0] = p.fCode[0][1] = 1;
  const LibraryTrace trace = TraceDecode(BuildStream(s, {p}));
  const std::vector<uint8_t> zeros(32 * 32);
  const uint8_t* const planes[3] = {zeros.data(), zeros.data(), zeros.data()};
  const int32_t strides[3] = {32, 16, 16};
  const std::vector<FrameDigest> expected{{32, 32, HashPlanes(planes, strides, 32, 32, 16, 16)}};
  EXPECT_EQ(trace.frames, expected);
}

}  // namespace
}  // namespace kelm::test
