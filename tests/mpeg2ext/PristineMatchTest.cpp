// SPDX-License-Identifier: GPL-2.0-or-later
// The extensions change no pixel: every fixture decodes to the same frames
// with the patched library as with the pristine one, whatever the blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mpeg2ext/LibrarySession.h"
#include "tests/support/Fixtures.h"
#include "tests/support/FrameHash.h"

namespace kelm::test {
namespace {

struct Blocks {
  std::string fixture;
  size_t chunk;  // 0: the whole stream in one block
};

std::ostream& operator<<(std::ostream& out, const Blocks& b) {
  return out << b.fixture << " in blocks of " << b.chunk;
}

class PatchedLibrary : public testing::TestWithParam<Blocks> {};

TEST_P(PatchedLibrary, DecodesThePristineLibrarysFrames) {
  const Bytes stream = ReadFixture(GetParam().fixture);
  ASSERT_FALSE(stream.empty());
  const std::vector<std::string> pristine =
      DigestStrings(PristineDigests(stream, GetParam().chunk));
  ASSERT_FALSE(pristine.empty());
  EXPECT_EQ(DigestStrings(PatchedDigests(stream, GetParam().chunk)), pristine);
  // Nor does the blocking change a frame.
  EXPECT_EQ(DigestStrings(PristineDigests(stream)), pristine);
}

std::vector<Blocks> AllBlocks() {
  std::vector<Blocks> out;
  for (const std::string& fixture : StreamFixtures()) {
    for (size_t chunk : {size_t{1}, size_t{188}, size_t{4096}, size_t{0}}) {
      out.push_back({fixture, chunk});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PatchedLibrary, testing::ValuesIn(AllBlocks()),
                         [](const testing::TestParamInfo<Blocks>& p) {
                           return ParamName(p.param.fixture, p.param.chunk);
                         });

}  // namespace
}  // namespace kelm::test
