// SPDX-License-Identifier: GPL-2.0-or-later
// MPEG-1 pictures take no extensions. A picture coding extension behind an
// MPEG-1 picture header used to set MPEG-2 f_codes that the MPEG-1 motion
// parser adds together, shifting by negative amounts (the asan preset's
// shift-exponent check reports it). Ignored, it changes no pixel.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/Fixtures.h"
#include "tests/support/FrameHash.h"

namespace kelm::test {
namespace {

// The fixture with a picture coding extension (every f_code 15, frame
// picture, progressive) in front of the first slice of every picture.
std::vector<uint8_t> WithPictureCodingExtensions(const std::vector<uint8_t>& stream) {
  static const uint8_t kExtension[] = {0, 0, 1, 0xb5, 0x8f, 0xff, 0xf3, 0x80, 0x80};
  std::vector<uint8_t> out;
  bool inPictureHeader = false;
  for (size_t i = 0; i < stream.size(); ++i) {
    const bool startCode =
        i + 3 < stream.size() && stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1;
    if (startCode && stream[i + 3] == 0x01 && inPictureHeader) {
      out.insert(out.end(), kExtension, kExtension + sizeof kExtension);
      inPictureHeader = false;
    }
    if (startCode && stream[i + 3] == 0x00) inPictureHeader = true;
    out.push_back(stream[i]);
  }
  return out;
}

TEST(Mpeg1Extensions, APictureCodingExtensionIsIgnored) {
  const std::vector<uint8_t> stream = ReadFixture("mpeg1-b.m1v");
  const std::vector<uint8_t> extended = WithPictureCodingExtensions(stream);
  ASSERT_GT(extended.size(), stream.size());
  const std::vector<FrameDigest> expected = PatchedDigests(stream);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(PatchedDigests(extended), expected);
  EXPECT_EQ(PatchedDigests(extended, 188), expected);
}

}  // namespace
}  // namespace kelm::test
