// SPDX-License-Identifier: GPL-2.0-or-later
// An I picture's slice whose DC level steps against the rows above from
// some macroblock to the end of its row, in luma or in one chroma component,
// as a flipped bit in a DC difference that still decodes as valid codes
// leaves it (every later block of that component in the slice predicts its
// DC from the shifted one). In a stream that has shown a hard error before,
// the slice is kept only up to the step and the bar is concealed (a step in
// chroma only where the slice itself is damaged: coloured content steps in
// chroma far more often); in a stream without one the picture is decoded
// exactly as the pristine library decodes it, however it looks.
//
// The streams: I pictures of one texture (every luma block the same DC
// level and one AC coefficient), 256x48, one slice per macroblock row. The
// third picture's middle row carries the shift from macroblock 3 on, in its
// luma or in its blue chroma; its slice may go on over the last row and
// end with bits left over (a damaged slice, MPEG-1). A hard error is the middle
// slice of the picture before or after it cut down to one byte of its data,
// as a lost packet leaves it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/libfaults/StreamBuilder.h"
#include "tests/support/CollectedFrames.h"
#include "tests/support/LibraryDriver.h"

namespace kelm::test {
namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 48;
constexpr int kPictures = 3;
constexpr int kShiftedPicture = 2;
constexpr int kShiftedRow = 1;
constexpr int kShiftedColumn = 3;
// The DC difference written into the shifted macroblock's first block of the
// plane (in levels of the 8-bit DC precision), and its code:
// dct_dc_size_luminance 7, or dct_dc_size_chrominance 7, then the
// difference in 7 bits.
constexpr int kShift = 64;
constexpr const char* kShiftCode = "1111101000000";
constexpr const char* kChromaShiftCode = "11111101000000";
constexpr const char* kChromaBackCode = "11111100111111";  // -kShift

SequenceParams Sequence(bool mpeg2) {
  SequenceParams s;
  s.width = kWidth;
  s.height = kHeight;
  s.mpeg2 = mpeg2;
  return s;
}

// The slices of an I picture of the texture; with `shifted` the DC of
// plane `plane` (0 luma, 1 blue chroma) of row kShiftedRow steps by kShift
// at column kShiftedColumn. With `damaged` (MPEG-1) that row's slice goes on
// over the last row, whose first macroblock steps back, and ends with bits
// left over after the picture's last macroblock.
void PutTexturedSlices(BitWriter& w, bool shifted, int plane, bool damaged) {
  for (int row = 0; row < kHeight / 16; ++row) {
    const bool goesOn = shifted && damaged && row == kShiftedRow + 1;
    if (!goesOn) {
      w.StartCode(static_cast<uint8_t>(row + 1));
      w.Put(8, 5);  // quantiser_scale_code
      w.Put(0, 1);  // extra_bit_slice
    }
    for (int column = 0; column < kWidth / 16; ++column) {
      w.Code("1");  // macroblock_address_increment 1
      w.Code("1");  // macroblock_type: intra
      const bool at = shifted && row == kShiftedRow && column == kShiftedColumn;
      for (int b = 0; b < 4; ++b) {
        const bool step = at && plane == 0 && b == 0;
        w.Code(step ? kShiftCode : "100");  // the DC difference: 0, or the shift
        w.Code("001100");                   // run 4, level +1
        w.Code("10");                       // end of block
      }
      for (int b = 0; b < 2; ++b) {
        // chroma: DC difference 0 (or the shift), end of block
        const bool back = goesOn && column == 0 && plane == 1 && b == 0;
        w.Code(at && plane == 1 && b == 0 ? kChromaShiftCode : back ? kChromaBackCode : "00");
        w.Code("10");
      }
    }
    if (goesOn) w.Code("11111111");
  }
}

// `pictures` I pictures; with `shifted` the one at kShiftedPicture carries
// the step in plane `plane` (in a damaged slice with `damaged`).
std::vector<uint8_t> Build(bool mpeg2, bool shifted, int plane, bool damaged = false,
                           int pictures = kPictures) {
  const SequenceParams s = Sequence(mpeg2);
  BitWriter w;
  PutSequence(w, s);
  PutGroupOfPictures(w);
  for (int i = 0; i < pictures; ++i) {
    PictureParams p;
    p.temporalReference = i;
    PutPictureHeader(w, p);
    if (mpeg2) PutPictureCodingExtension(w, p);
    PutTexturedSlices(w, shifted && i == kShiftedPicture, plane, damaged);
  }
  w.StartCode(0xb7);
  return w.Finish();
}

// Cuts the slice of row `row` of picture `picture` (coding order) down to
// the first byte after its start code, as a lost packet does.
std::vector<uint8_t> CutSlice(const std::vector<uint8_t>& stream, int picture, int row) {
  int pictures = -1;
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    if (stream[i + 3] == 0x00) ++pictures;
    if (pictures != picture || stream[i + 3] != row + 1) continue;
    size_t next = i + 4;
    while (next + 2 < stream.size() &&
           !(stream[next] == 0 && stream[next + 1] == 0 && stream[next + 2] == 1)) {
      ++next;
    }
    std::vector<uint8_t> out(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(i) + 5);
    out.insert(out.end(), stream.begin() + static_cast<ptrdiff_t>(next), stream.end());
    return out;
  }
  ADD_FAILURE() << "no slice for row " << row << " in picture " << picture;
  return stream;
}

std::vector<Frame> Decode(const std::vector<uint8_t>& stream, bool patched) {
  std::vector<Frame> frames;
  (patched ? KelmDecodePatched : KelmDecodePristine)(stream.data(), stream.size(), 0, 1,
                                                     CollectFrame, &frames);
  return frames;
}

// The mean absolute difference of two frames in plane `plane` over the
// shifted row from the shifted column on (the bar), or over the rest of the
// picture.
double MeanDifference(const Frame& a, const Frame& b, bool bar, int plane) {
  const int shift = plane ? 1 : 0;  // 4:2:0: chroma halves both sizes
  const int width = kWidth >> shift, height = kHeight >> shift, mb = 16 >> shift;
  double sum = 0;
  int n = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool inBar = y / mb == kShiftedRow && x / mb >= kShiftedColumn;
      if (inBar != bar) continue;
      const size_t at = static_cast<size_t>(y) * width + x;
      sum += std::abs(a.planes[plane][at] - b.planes[plane][at]);
      ++n;
    }
  }
  return sum / n;
}

bool SameFrames(const std::vector<Frame>& a, const std::vector<Frame>& b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    for (int p = 0; p < 3; ++p) {
      if (a[i].planes[p] != b[i].planes[p]) return false;
    }
  }
  return true;
}

enum class HardError { kNone, kBefore, kAfter };

struct DcStepCase {
  const char* name;
  bool mpeg2;
  HardError error;
  int plane;  // where the step is: 0 luma, 1 blue chroma
  bool damagedSlice;
};

class DcStepTest : public ::testing::TestWithParam<DcStepCase> {};

TEST_P(DcStepTest, BarIsConcealedOnlyAfterAHardError) {
  const DcStepCase& c = GetParam();
  const std::vector<uint8_t> clean = Build(c.mpeg2, false, c.plane);
  std::vector<uint8_t> shifted;
  switch (c.error) {
    case HardError::kNone:
      shifted = Build(c.mpeg2, true, c.plane, c.damagedSlice);
      break;
    case HardError::kBefore:
      shifted = CutSlice(Build(c.mpeg2, true, c.plane, c.damagedSlice), kShiftedPicture - 1,
                         kShiftedRow);
      break;
    case HardError::kAfter:
      shifted = CutSlice(Build(c.mpeg2, true, c.plane, c.damagedSlice, kPictures + 1),
                         kShiftedPicture + 1, kShiftedRow);
      break;
  }

  const std::vector<Frame> reference = Decode(clean, true);
  const std::vector<Frame> patched = Decode(shifted, true);
  const std::vector<Frame> pristine = Decode(shifted, false);
  ASSERT_EQ(reference.size(), static_cast<size_t>(kPictures));
  ASSERT_GT(patched.size(), static_cast<size_t>(kShiftedPicture));
  ASSERT_EQ(pristine.size(), patched.size());
  const Frame& got = patched[kShiftedPicture];
  const Frame& bar = pristine[kShiftedPicture];
  // The pristine library shows the bar: the rest of the row kShift brighter.
  ASSERT_GT(MeanDifference(bar, reference[kShiftedPicture], true, c.plane), kShift / 2.0);
  ASSERT_EQ(MeanDifference(bar, reference[kShiftedPicture], false, c.plane), 0.0);

  if (c.error == HardError::kBefore && (c.plane == 0 || c.damagedSlice)) {
    // Concealed: the bar is gone, and the rest of the picture is as decoded.
    for (int p = 0; p < 3; ++p) {
      EXPECT_LT(MeanDifference(got, reference[kShiftedPicture], true, p), kShift / 8.0) << p;
      EXPECT_EQ(MeanDifference(got, bar, false, p), 0.0) << p;
    }
  } else if (c.error == HardError::kBefore) {
    // A chroma step in a clean slice: the picture is kept as decoded.
    EXPECT_TRUE(SameFrames(patched, pristine, kShiftedPicture, kShiftedPicture + 1));
  } else {
    // No error before it: every picture up to the shifted one is the
    // pristine library's, bit for bit.
    EXPECT_TRUE(SameFrames(patched, pristine, 0, kShiftedPicture + 1));
  }
}

const DcStepCase kDcStepCases[] = {
    {"Mpeg2AfterAHardError", true, HardError::kBefore, 0, false},
    {"Mpeg1AfterAHardError", false, HardError::kBefore, 0, false},
    {"Mpeg2CleanStream", true, HardError::kNone, 0, false},
    {"Mpeg1CleanStream", false, HardError::kNone, 0, false},
    {"Mpeg2BeforeAHardError", true, HardError::kAfter, 0, false},
    {"Mpeg1ChromaInADamagedSlice", false, HardError::kBefore, 1, true},
    {"Mpeg1ChromaInACleanSlice", false, HardError::kBefore, 1, false},
    {"Mpeg1ChromaCleanStream", false, HardError::kNone, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Streams, DcStepTest, ::testing::ValuesIn(kDcStepCases),
                         [](const ::testing::TestParamInfo<DcStepCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace kelm::test
