// SPDX-License-Identifier: GPL-2.0-or-later
// The patched library, driven as decoder instances drive it (every picture
// named at STATE_SLICE, STATE_END and STATE_INVALID_END), reproduces the
// expected MD5 of every frame of every conformance stream, whichever way the
// stream is cut into blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/conformance/ConformanceSet.h"

namespace kelm::test {
namespace {

struct LibraryCase {
  std::string stream;
  size_t chunk;  // bytes per mpeg2_buffer block; 0: the whole stream
};

void PrintTo(const LibraryCase& c, std::ostream* out) { *out << c.stream << " / " << c.chunk; }

std::vector<LibraryCase> Cases() {
  std::vector<LibraryCase> out;
  for (const std::string& stream : ConformanceStreams()) {
    if (stream.empty()) {  // no folder: one case, which skips
      out.push_back({stream, 0});
      break;
    }
    for (size_t chunk : {size_t{0}, size_t{65536}, size_t{188}}) out.push_back({stream, chunk});
  }
  return out;
}

class LibraryConformance : public testing::TestWithParam<LibraryCase> {};

TEST_P(LibraryConformance, ReproducesEveryListedFrameMd5) {
  const LibraryCase& c = GetParam();
  if (c.stream.empty()) GTEST_SKIP() << MissingConformanceMessage();
  const std::vector<uint8_t> stream = ReadConformanceStream(c.stream);
  ASSERT_FALSE(stream.empty()) << c.stream;
  const std::vector<std::string> expected = ExpectedMd5s(c.stream);
  ASSERT_FALSE(expected.empty()) << c.stream;
  std::vector<std::string> got;
  // Without a drain, as the reference output was made.
  KelmDecodePatched(
      stream.data(), stream.size(), c.chunk, 0,
      [](void* context, const KelmDecodedFrame* frame) {
        static_cast<std::vector<std::string>*>(context)->push_back(PgmMd5(*frame));
      },
      &got);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "frame " << i;
}

std::string Name(const testing::TestParamInfo<LibraryCase>& param) {
  return StreamParamName(param.param.stream, param.param.chunk);
}

INSTANTIATE_TEST_SUITE_P(Streams, LibraryConformance, testing::ValuesIn(Cases()), Name);

}  // namespace
}  // namespace kelm::test
