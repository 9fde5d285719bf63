// SPDX-License-Identifier: GPL-2.0-or-later
// An MPEG-1 I picture coded as one slice that lost a run of bytes in its
// middle, as a lost transport packet takes them. The decoder goes on out of
// step after the gap until it meets an invalid code, and no slice start
// code follows to resynchronise at; the codes after the gap are whole,
// though, and the picture ends with its last macroblock. The part that runs
// in step to the slice's end is decoded where it belongs: its last rows are
// the undamaged picture's, where the pristine library leaves what the
// decoder made of them out of step, and so are those of the P picture
// predicted from it. The part's DC levels, predicted from block to block
// in the slice, are found from the decoded rows above it.
//
// The same for slices of one row: each ends just before the next starts.
//
// The stream: MPEG-1 pictures of 480x160 (ten rows of 30 macroblocks),
// one slice each (the I picture a slice per row instead). The I picture's
// macroblocks hold a flat level per column and one AC coefficient per luma
// block, the same in every row, so that the rows join without a step. The
// P picture predicts each macroblock from the I picture with a vector that
// changes from one macroblock to the next and a coefficient in each luma
// block, and skips every fifth one (which resets the vector's predictor).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/libfaults/StreamBuilder.h"
#include "tests/support/CollectedFrames.h"
#include "tests/support/LibraryDriver.h"

namespace kelm::test {
namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 160;
constexpr int kColumns = kWidth / 16;
constexpr int kRows = kHeight / 16;
constexpr int kMacroblocks = kColumns * kRows;

int Level(int column) { return 40 + 5 * column; }

// An intra macroblock of column `column`: its luma blocks at the column's
// level, each with the first AC coefficient (run 0, level 2, its sign from
// the block), chroma at the predictor.
std::string IntraMacroblock(int column, int& predictor) {
  std::string code = "1" "1";  // macroblock_address_increment 1, macroblock_type intra
  for (int b = 0; b < 4; ++b) {
    code += LumaDcCode(Level(column) - predictor) + "0100" + ((b + column) % 2 ? "1" : "0") + "10";
    predictor = Level(column);
  }
  for (int b = 0; b < 2; ++b) code += "00" "10";
  return code;
}

// motion_code v (-2..2) with a forward f_code of 1: no residual bits.
const char* MotionCode(int v) {
  static const char* const kCodes[] = {"0011", "011", "1", "010", "0010"};
  return kCodes[v + 2];
}

// The P picture's macroblock i: skipped every fifth (never the last), else
// predicted with a residual, its vector (in half samples) one of -1, 0, 1
// in each component but never pointing past the picture's edge.
bool Skipped(int i) { return i % 5 == 3 && i != kMacroblocks - 1; }

void Vector(int i, int v[2]) {
  const int column = i % kColumns, row = i / kColumns;
  v[0] = i % 3 - 1;
  v[1] = i % 2 ? 1 : -1;
  if ((column == 0 && v[0] < 0) || (column == kColumns - 1 && v[0] > 0)) v[0] = 0;
  if ((row == 0 && v[1] < 0) || (row == kRows - 1 && v[1] > 0)) v[1] = 0;
}

// Macroblock i, its vector coded against `predictor`, which it updates.
std::string PredictedMacroblock(int i, int predictor[2]) {
  // macroblock_address_increment (2 after a skipped one), macroblock_type
  // "motion forward, coded"
  std::string code = (i > 0 && Skipped(i - 1)) ? "011" : "1";
  code += "1";
  int v[2];
  Vector(i, v);
  for (int k = 0; k < 2; ++k) {
    code += MotionCode(v[k] - predictor[k]);
    predictor[k] = v[k];
  }
  // coded_block_pattern 60 (the luma blocks), each with its first
  // coefficient (run 0, level 1, its sign from the block) and end of block
  code += "111";
  for (int b = 0; b < 4; ++b) code += std::string("1") + ((b + i) % 2 ? "1" : "0") + "10";
  return code;
}

// With `rowSlices`, the I picture is coded as a slice per macroblock row.
std::vector<uint8_t> Build(bool rowSlices = false) {
  SequenceParams s;
  s.width = kWidth;
  s.height = kHeight;
  s.mpeg2 = false;
  BitWriter w;
  PutSequence(w, s);
  PutGroupOfPictures(w);
  for (int picture = 0; picture < 2; ++picture) {
    PictureParams p;
    p.type = picture ? 2 : 1;
    p.temporalReference = picture;
    PutPictureHeader(w, p);
    w.StartCode(0x01);
    w.Put(8, 5);  // quantiser_scale_code
    w.Put(0, 1);  // extra_bit_slice
    int predictor = 128;       // the DC predictor at the slice's start
    int vector[2] = {0, 0};    // the vector predictor
    for (int i = 0; i < kMacroblocks; ++i) {
      if (picture == 0 && rowSlices && i % kColumns == 0 && i > 0) {
        w.StartCode(static_cast<uint8_t>(i / kColumns + 1));
        w.Put(8, 5);
        w.Put(0, 1);
        predictor = 128;
      }
      if (picture == 0) {
        w.Code(IntraMacroblock(i % kColumns, predictor).c_str());
      } else if (Skipped(i)) {
        vector[0] = vector[1] = 0;  // a skipped macroblock resets it
      } else {
        w.Code(PredictedMacroblock(i, vector).c_str());
      }
    }
  }
  w.StartCode(0xb7);
  return w.Finish();
}

// The stream without `count` bytes of the data of its slice `slice` (in
// the stream's order), from `fraction` of the way into it.
std::vector<uint8_t> WithoutBytes(const std::vector<uint8_t>& stream, size_t slice,
                                  double fraction, size_t count) {
  std::vector<size_t> slices;
  for (size_t i = 0; i + 3 < stream.size(); ++i)
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] >= 0x01 &&
        stream[i + 3] <= 0xaf)
      slices.push_back(i);
  if (slice >= slices.size()) {
    ADD_FAILURE() << slices.size() << " slices";
    return stream;
  }
  size_t end = slices[slice] + 4;
  while (end + 2 < stream.size() &&
         !(stream[end] == 0 && stream[end + 1] == 0 && stream[end + 2] == 1))
    ++end;
  const size_t at =
      slices[slice] + 4 + static_cast<size_t>(fraction * static_cast<double>(end - slices[slice]));
  std::vector<uint8_t> out(stream);
  out.erase(out.begin() + static_cast<ptrdiff_t>(at),
            out.begin() + static_cast<ptrdiff_t>(at + count));
  return out;
}

std::vector<Frame> Decode(const std::vector<uint8_t>& stream, bool patched) {
  std::vector<Frame> frames;
  (patched ? KelmDecodePatched : KelmDecodePristine)(stream.data(), stream.size(), 0, 1,
                                                     CollectFrame, &frames);
  return frames;
}

// The largest luma difference of two frames over macroblock row `row`,
// from macroblock column `from` on.
int RowDifference(const Frame& a, const Frame& b, int row, int from = 0) {
  int most = 0;
  for (int y = 16 * row; y < 16 * row + 16; ++y) {
    for (int x = 16 * from; x < kWidth; ++x) {
      const size_t at = static_cast<size_t>(y) * kWidth + x;
      most = std::max(most, std::abs(a.planes[0][at] - b.planes[0][at]));
    }
  }
  return most;
}

// The undamaged stream decoded by the patched library, and the damaged
// one by the pristine and the patched library: two frames each.
struct Decodes {
  std::vector<Frame> reference, pristine, patched;
};

void DecodeBoth(const std::vector<uint8_t>& clean, const std::vector<uint8_t>& damaged,
                Decodes* out) {
  out->reference = Decode(clean, true);
  out->pristine = Decode(damaged, false);
  out->patched = Decode(damaged, true);
  ASSERT_EQ(out->reference.size(), 2u);
  ASSERT_EQ(out->pristine.size(), 2u);
  ASSERT_EQ(out->patched.size(), 2u);
}

struct LossCase {
  const char* name;
  double fraction;  // where the I picture loses bytes, of its slice's data
  size_t count;     // how many
};

class ResyncTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(ResyncTest, RowsAfterTheGapAreDecodedInPlace) {
  const LossCase& c = GetParam();
  const std::vector<uint8_t> clean = Build();
  Decodes d;
  ASSERT_NO_FATAL_FAILURE(DecodeBoth(clean, WithoutBytes(clean, 0, c.fraction, c.count), &d));
  // The pristine library's last row is not the picture's.
  ASSERT_GT(RowDifference(d.pristine[0], d.reference[0], kRows - 1), 8);
  // The rows before the gap, and the last half of the picture after it, are
  // the undamaged picture's, and so are those of the P picture.
  EXPECT_EQ(RowDifference(d.patched[0], d.reference[0], 0), 0);
  for (int row = kRows / 2; row < kRows; ++row) {
    EXPECT_EQ(RowDifference(d.patched[0], d.reference[0], row), 0) << "row " << row;
    EXPECT_EQ(RowDifference(d.patched[1], d.reference[1], row), 0) << "P picture, row " << row;
  }
}

// Slices of one row that lost bytes keep the end of their rows: each ends
// just before the next slice starts, which places what runs in step to its
// end. Two rows in turn, so that neither is filled between intact rows.
TEST(ResyncRowSliceTest, EndOfTheRowsIsDecodedInPlace) {
  constexpr size_t kRow = 4;
  const std::vector<uint8_t> clean = Build(true);
  const std::vector<uint8_t> damaged =
      WithoutBytes(WithoutBytes(clean, kRow + 1, 0.3, 7), kRow, 0.3, 7);
  Decodes d;
  ASSERT_NO_FATAL_FAILURE(DecodeBoth(clean, damaged, &d));
  for (int row = 0; row < kRows; ++row) {
    const bool damagedRow = row == kRow || row == kRow + 1;
    if (damagedRow) {
      ASSERT_GT(RowDifference(d.pristine[0], d.reference[0], row, kColumns - 4), 8)
          << "row " << row;
    }
    // the last third of each damaged row as undamaged
    const int from = damagedRow ? 2 * kColumns / 3 : 0;
    EXPECT_EQ(RowDifference(d.patched[0], d.reference[0], row, from), 0) << "row " << row;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Losses, ResyncTest,
    ::testing::Values(LossCase{"ARunOfBytes", 0.2, 33}, LossCase{"OneByte", 0.2, 1},
                      LossCase{"FurtherOn", 0.3, 13}),
    [](const ::testing::TestParamInfo<LossCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kelm::test
