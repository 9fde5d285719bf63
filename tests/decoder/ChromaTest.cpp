// SPDX-License-Identifier: GPL-2.0-or-later
// 4:2:2 and 4:4:4 chroma reach the host as 4:2:0: the conversion's
// arithmetic, and the planes that frames of such a stream carry.
#include <gtest/gtest.h>

#include <vector>

#include "decoder/ChromaPlanes.h"
#include "decoder/DecoderEntryPoints.h"
#include "tests/support/Fixtures.h"
#include "tests/support/FrameHash.h"
#include "tests/support/HostDriver.h"

extern "C" {
#include <inttypes.h>

#include "mpeg2.h"
}

namespace kelm::test {
namespace {

struct HalvingCase {
  const char* what;
  int32_t inWidth;
  bool progressive;
  std::vector<uint8_t> in;   // four rows
  std::vector<uint8_t> out;  // two rows of two
};

// Rows are averaged in pairs (progressive) or within each field; 4:4:4
// rows are halved first, so each step rounds on its own.
TEST(HalveChroma, RoundsEachStepAndKeepsFieldsApart) {
  const std::vector<uint8_t> in422 = {10, 20, 11, 21, 30, 40, 33, 43};
  const std::vector<uint8_t> in444 = {0, 1, 10, 11, 2, 2, 20, 21, 100, 101, 50, 50, 7, 8, 9, 10};
  const HalvingCase cases[] = {
      {"4:2:2 progressive", 2, true, in422, {11, 21, 32, 42}},
      {"4:2:2 interlaced", 2, false, in422, {20, 30, 22, 32}},
      // Halved rows 1 11 / 2 21 / 101 50 / 8 10; averaging all four samples
      // at once would give 1 for the first.
      {"4:4:4 progressive", 4, true, in444, {2, 16, 55, 30}},
      {"4:4:4 interlaced", 4, false, in444, {51, 31, 5, 16}},
  };
  for (const HalvingCase& c : cases) {
    std::vector<uint8_t> out(4, 0xee);
    HalveChroma(c.in.data(), c.inWidth, 4, c.progressive, out.data(), 2, 2);
    EXPECT_EQ(out, c.out) << c.what;
  }
}

// What the module must show for each picture the library releases: its
// luma, and its chroma halved to 4:2:0.
std::vector<uint64_t> Expected(const std::vector<uint8_t>& stream) {
  std::vector<uint64_t> out;
  KelmDecodePatched(
      stream.data(), stream.size(), 0, 1,
      [](void* context, const KelmDecodedFrame* f) {
        const int32_t width = f->strides[0] / 2;
        const int32_t height = f->codedHeight / 2;
        const bool progressive = (f->sequenceFlags & SEQ_FLAG_PROGRESSIVE_SEQUENCE) != 0 ||
                                 (f->pictureFlags & PIC_FLAG_PROGRESSIVE_FRAME) != 0;
        std::vector<uint8_t> cb(static_cast<size_t>(width) * height);
        std::vector<uint8_t> cr(cb.size());
        HalveChroma(f->planes[1], f->strides[1], f->codedChromaHeight, progressive, cb.data(),
                    width, height);
        HalveChroma(f->planes[2], f->strides[1], f->codedChromaHeight, progressive, cr.data(),
                    width, height);
        const uint8_t* planes[3] = {f->planes[0], cb.data(), cr.data()};
        const int32_t strides[3] = {f->strides[0], width, width};
        static_cast<std::vector<uint64_t>*>(context)->push_back(HashPlanes(
            planes, strides, f->width, f->height, (f->width + 1) / 2, (f->height + 1) / 2));
      },
      &out);
  return out;
}

class Chroma422 : public testing::TestWithParam<const char*> {};

TEST_P(Chroma422, FramesCarryTheConvertedPlanesOfTheInstance) {
  const std::vector<uint8_t> stream = ReadFixture(GetParam());
  const std::vector<uint64_t> expected = Expected(stream);
  ASSERT_EQ(expected.size(), 3u);
  MediaFormat format = MakeFormat(64, 64, 25.0);
  DecoderHandle handle = CreateDecoder(&format);
  MediaPacket packet = MakePacket(stream.data(), static_cast<uint32_t>(stream.size()), -1);
  PushPacket(handle, &packet);
  static const uint8_t kEnd[4] = {0, 0, 1, 0xb7};
  MediaPacket end = MakePacket(kEnd, 4, -1);
  PushPacket(handle, &end);
  std::vector<const uint8_t*> cb;
  size_t n = 0;
  while (VideoFrame* f = PullFrame(handle)) {
    ASSERT_LT(n, expected.size());
    EXPECT_EQ(HashFrame(*f), expected[n]) << "frame " << n;
    EXPECT_EQ(f->strides[0], 64);
    EXPECT_EQ(f->strides[1], 32);
    EXPECT_EQ(f->strides[2], 32);
    cb.push_back(f->planes[1]);
    ++n;
  }
  DestroyDecoder(handle);
  EXPECT_EQ(n, expected.size());
  // One pair of planes, allocated when the sequence starts, not per frame.
  for (const uint8_t* p : cb) EXPECT_EQ(p, cb.front());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Chroma422,
                         testing::Values("decoder/interlaced-422-64x64.m2v",
                                         "decoder/progressive-422-64x48.m2v"),
                         [](const testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param).find("interlaced") != std::string::npos
                                      ? std::string("interlaced")
                                      : std::string("progressive");
                         });

}  // namespace
}  // namespace kelm::test
