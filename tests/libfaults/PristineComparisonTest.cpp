// The patches to the library must not change a single pixel of a valid
// stream: every fixture decodes to the same pictures with and without them,
// whatever blocks the stream arrives in.

#include <gtest/gtest.h>

#include "tests/libfaults/LibraryTrace.h"
#include "tests/support/Fixtures.h"

namespace kelm::test {
namespace {

TEST(PristineComparisonTest, FixturesDecodeBitIdenticalToThePristineLibrary) {
  const std::vector<std::string>& names = StreamFixtures();
  ASSERT_FALSE(names.empty()) << "no fixtures listed in " << FixturePath("fixtures.txt");
  for (const std::string& name : names) {
    const std::vector<uint8_t> stream = ReadFixture(name);
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{188}, size_t{4096}, size_t{65536}}) {
      const std::vector<FrameDigest> pristine = PristineDigests(stream, chunk);
      EXPECT_FALSE(pristine.empty()) << name << ", chunk " << chunk;
      EXPECT_EQ(PatchedDigests(stream, chunk), pristine) << name << ", chunk " << chunk;
    }
  }
}

}  // namespace
}  // namespace kelm::test
