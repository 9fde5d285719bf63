// A sequence coded larger than 4096 x 4096 is refused before any frame
// buffer is allocated for it; up to that size it decodes.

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
    {4097, 16, true, false},      // coded 4112 wide
    {16, 4097, true, false},      // coded 4112 high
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
    EXPECT_EQ(largestFrameBuffer, 4096u * 4096u);
  } else {
    EXPECT_EQ(trace.events, std::vector<std::string>{"INVALID"});
    EXPECT_TRUE(trace.frames.empty());
    EXPECT_EQ(frameBufferRequests, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(LibFaults, SequenceSizeTest, testing::ValuesIn(kCases));

}  // namespace
}  // namespace kelm::test
