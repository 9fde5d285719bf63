// SPDX-License-Identifier: GPL-2.0-or-later
// A sequence whose coded area exceeds 4096 x 4096 luma samples is refused
// before any frame buffer is allocated for it; up to that area it decodes,
// whatever its shape.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/libfaults/LibraryTrace.h"
#include "tests/libfaults/StreamBuilder.h"

namespace kelm::test {
namespace {

// Frame buffer requests, observed only: the library allocates them itself.
unsigned frameBufferRequests = 0;
unsigned largestFrameBuffer = 0;

void* ObserveFrameBuffers(unsigned size, mpeg2_alloc_t reason) {
  if (reason == MPEG2_ALLOC_YUV) {
    ++frameBufferRequests;
    largestFrameBuffer = std::max(largestFrameBuffer, size);
  }
  return nullptr;
}

struct SizeCase {
  int width;
  int height;
  bool progressive;
  bool accepted;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
  *out << c.width << "x" << c.height << (c.progressive ? " progressive" : " interlaced");
}

const SizeCase kCases[] = {
    {4095, 4095, true, true},     // coded 4096 x 4096
    {4095, 4081, false, true},    // coded 4096 x 4096, a multiple of 32 rows
    {16368, 16, true, true},      // wide, a small area
    {16, 16368, true, true},      // high, a small area
    {8176, 2048, true, true},     // wider than 4096, within the area
    {8208, 2048, true, false},    // beyond the area (8192 wide needs a zero width field)
    {4096, 4097, true, false},    // coded 4096 x 4112
    {4097, 4081, false, false},   // coded 4112 x 4096
    {16383, 16383, true, false},  // the largest a sequence can declare
};

class SequenceSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(SequenceSizeTest, OnlySequencesWithinTheLimitGetFrameBuffers) {
  const SizeCase& c = GetParam();
  SequenceParams s;
  s.width = c.width;
  s.height = c.height;
  s.progressive = c.progressive;
  frameBufferRequests = 0;
  largestFrameBuffer = 0;
  ScopedMallocHooks hooks(ObserveFrameBuffers, nullptr);
  const LibraryTrace trace = TraceDecode(BuildStream(s, {PictureParams{}}));
  if (c.accepted) {
    ASSERT_FALSE(trace.events.empty());
    EXPECT_EQ(trace.events[0].rfind("SEQUENCE(1) ", 0), 0u) << trace.events[0];
    EXPECT_EQ(trace.frames.size(), 1u);
    EXPECT_EQ(frameBufferRequests, 9u);
    const unsigned codedWidth = (c.width + 15u) / 16u * 16u;
    const unsigned rows = c.progressive ? 16u : 32u;
    const unsigned codedHeight = (c.height + rows - 1u) / rows * rows;
    EXPECT_EQ(largestFrameBuffer, codedWidth * codedHeight);
  } else {
    EXPECT_EQ(trace.events, std::vector<std::string>{"INVALID"});
    EXPECT_TRUE(trace.frames.empty());
    EXPECT_EQ(frameBufferRequests, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(LibFaults, SequenceSizeTest, testing::ValuesIn(kCases));

}  // namespace
}  // namespace kelm::test
