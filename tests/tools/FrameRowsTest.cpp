// SPDX-License-Identifier: GPL-2.0-or-later
// The visible rows of a frame and their digest: what every pixel reader
// (outputs, repeat detector, test and benchmark digests) relies on.
#include "tools/FrameRows.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelm::tools {
namespace {

// A 5x3 4:2:0 picture (chroma 3x2) in planes of the given strides, padding
// filled with `pad`.
struct Picture {
  std::vector<uint8_t> planes[3];
  int32_t strides[3];

  Picture(int32_t lumaStride, int32_t chromaStride, uint8_t pad) {
    strides[0] = lumaStride;
    strides[1] = strides[2] = chromaStride;
    const int32_t widths[3] = {5, 3, 3};
    const int32_t heights[3] = {3, 2, 2};
    for (int p = 0; p < 3; ++p) {
      planes[p].assign(static_cast<size_t>(strides[p] * heights[p]), pad);
      for (int32_t y = 0; y < heights[p]; ++y) {
        for (int32_t x = 0; x < widths[p]; ++x) {
          planes[p][static_cast<size_t>(y * strides[p] + x)] =
              static_cast<uint8_t>(p * 50 + y * 7 + x);
        }
      }
    }
  }

  VisiblePlanes Visible() const {
    const uint8_t* const data[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    return VisiblePlanesOf(data, strides, 5, 3, 3, 2);
  }
};

TEST(FrameRows, VisitsOnlyTheVisibleSamplesInPlaneOrder) {
  Picture picture(16, 8, 0xEE);
  std::vector<uint8_t> seen;
  size_t rows = 0;
  EXPECT_TRUE(ForEachRow(picture.Visible(), [&](RowSpan row) {
    seen.insert(seen.end(), row.data, row.data + row.size);
    ++rows;
    return true;
  }));
  EXPECT_EQ(rows, 3u + 2u + 2u);
  ASSERT_EQ(seen.size(), 5u * 3u + 2u * 3u * 2u);
  for (uint8_t v : seen) EXPECT_NE(v, 0xEE) << "padding read";
  EXPECT_EQ(seen[5], 7);     // luma row 1 starts at its stride, not at byte 5
  EXPECT_EQ(seen[15], 50);   // then Cb
  EXPECT_EQ(seen[21], 100);  // then Cr
}

TEST(FrameRows, AVisitThatReturnsFalseStopsTheWalk) {
  Picture picture(5, 3, 0);
  int calls = 0;
  EXPECT_FALSE(ForEachRow(picture.Visible(), [&](RowSpan) { return ++calls < 4; }));
  EXPECT_EQ(calls, 4);
}

TEST(FrameRows, TheDigestSeesVisibleSamplesOnly) {
  const uint64_t tight = HashVisible(Picture(5, 3, 0).Visible());
  // Other strides and other padding: the same digest.
  EXPECT_EQ(HashVisible(Picture(16, 8, 0xEE).Visible()), tight);
  EXPECT_EQ(HashVisible(Picture(32, 16, 0x11).Visible()), tight);
  // One visible sample changed, in each plane: another digest.
  for (int p = 0; p < 3; ++p) {
    Picture changed(16, 8, 0xEE);
    changed.planes[p][static_cast<size_t>(changed.strides[p] + 2)] ^= 1;
    EXPECT_NE(HashVisible(changed.Visible()), tight) << "plane " << p;
  }
  // The same bytes cut into other row widths: another digest.
  Picture picture(5, 3, 0);
  VisiblePlanes recut = picture.Visible();
  recut.planes[0].width = 3;
  recut.planes[0].stride = 3;
  recut.planes[0].height = 5;
  EXPECT_NE(HashVisible(recut), tight);
}

}  // namespace
}  // namespace kelm::tools
