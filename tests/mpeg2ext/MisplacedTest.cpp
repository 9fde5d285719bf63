// SPDX-License-Identifier: GPL-2.0-or-later
// An MPEG-1 I picture coded as one slice whose decoder, out of step after a
// damaged bit, reads some bits as one macroblock too many and falls back
// into step: the rest of the picture decodes as valid codes but one
// macroblock out of place, and the slice runs to the picture's end with the
// last macroblock's bits left over. Its DC levels, predicted from block to
// block, do not step, and no invalid code tells where it went wrong. The
// first row out of place fits the row above it only when that row is taken
// one macroblock back; the slice is kept up to there, and the rest is
// concealed from the picture before.
//
// A flipped bit of a DC difference that decodes as a valid code shifts the
// level of the rest of such a picture instead, often by a few levels only,
// which steps too little against the rows above to tell; where the decoder
// then goes on out of step it meets its error late, or at the picture's
// end. The picture departs from the one before in one direction from that
// macroblock on, after rows that repeat it: it is kept up to there. A new
// scene under rows that repeat the picture before departs from it in one
// direction too, but its blocks join and differ from the picture before in
// more than their level: it is kept. Blocks of such a scene that step
// against each other, as a decoder out of step leaves them, are not.
//
// The stream: MPEG-1 I pictures of 128x48 (three rows of eight
// macroblocks), one slice each, every block of a macroblock at a flat level
// that rises by 20 from column to column (the same in every row). The
// second picture carries one macroblock too many after its 15th, or its
// level shifted by 10 from its 13th on, or from its second row on a new
// scene (or the same blocks, their level falling across each), each with a
// macroblock too many at its end: blocks whose level rises across them (one
// AC coefficient) and from block to block, a few levels above the columns'
// on average.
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

constexpr int kWidth = 128;
constexpr int kHeight = 48;
constexpr int kColumns = kWidth / 16;
constexpr int kExtraAfter = 15;  // macroblocks decoded in place before the extra one
constexpr int kShiftFrom = 12;   // the first macroblock of a shifted level
constexpr int kShift = 10;
// The new scene's left and right blocks of a macroblock against its column's
// level: 12 apart, as far as the rise across a block takes it.
constexpr int kSceneLeft = -2;
constexpr int kSceneRight = 10;
constexpr int kMacroblocks = kColumns * (kHeight / 16);

enum class Fault { kNone, kExtraMacroblock, kShiftedLevel, kNewScene, kBlocksOutOfStep };

int Level(int column) { return 48 + 20 * column; }

// An intra macroblock whose luma blocks step by `diff` from the DC
// predictor, chroma at the predictor.
std::string Macroblock(int diff) {
  std::string code = "1" "1";  // macroblock_address_increment 1, macroblock_type intra
  for (int b = 0; b < 4; ++b) code += LumaDcCode(b == 0 ? diff : 0) + "10";  // DC, end of block
  for (int b = 0; b < 2; ++b) code += "00" "10";
  return code;
}

// A macroblock of the new scene in column `column`, its DC levels
// predicted from `predictor`, which it leaves at its last block's; with
// `falling`, the level falls across each block instead, so that the blocks
// step against each other as a decoder out of step leaves them.
std::string SceneMacroblock(int column, int& predictor, bool falling) {
  std::string code = "1" "1";  // macroblock_address_increment 1, macroblock_type intra
  for (int b = 0; b < 4; ++b) {
    const int level = Level(column) + (b % 2 ? kSceneRight : kSceneLeft);
    // DC, the first AC coefficient (run 0, level -2: rising to the right), end of block
    code += LumaDcCode(level - predictor) + "0100" + (falling ? "0" : "1") + "10";
    predictor = level;
  }
  for (int b = 0; b < 2; ++b) code += "00" "10";
  return code;
}

// Two I pictures of the columns' levels, the second with `fault`: a
// macroblock too many (a repeat of the one before it) after kExtraAfter; or
// the DC difference of macroblock kShiftFrom off by kShift, or the new
// scene (its blocks out of step) from the second row on, and a macroblock
// too many at the end.
std::vector<uint8_t> Build(Fault fault) {
  SequenceParams s;
  s.width = kWidth;
  s.height = kHeight;
  s.mpeg2 = false;
  BitWriter w;
  PutSequence(w, s);
  PutGroupOfPictures(w);
  for (int picture = 0; picture < 2; ++picture) {
    PictureParams p;
    p.temporalReference = picture;
    PutPictureHeader(w, p);
    w.StartCode(0x01);
    w.Put(8, 5);  // quantiser_scale_code
    w.Put(0, 1);  // extra_bit_slice
    const Fault f = picture == 1 ? fault : Fault::kNone;
    int level = 128;  // the DC predictor at the slice's start
    for (int i = 0; i < kMacroblocks; ++i) {
      if (f == Fault::kExtraMacroblock && i == kExtraAfter) w.Code(Macroblock(0).c_str());
      if ((f == Fault::kNewScene || f == Fault::kBlocksOutOfStep) && i >= kColumns) {
        w.Code(SceneMacroblock(i % kColumns, level, f == Fault::kBlocksOutOfStep).c_str());
        continue;
      }
      const int next =
          Level(i % kColumns) + (f == Fault::kShiftedLevel && i >= kShiftFrom ? kShift : 0);
      w.Code(Macroblock(next - level).c_str());
      level = next;
    }
    if (f != Fault::kNone && f != Fault::kExtraMacroblock) w.Code(Macroblock(0).c_str());
  }
  w.StartCode(0xb7);
  return w.Finish();
}

std::vector<Frame> Decode(const std::vector<uint8_t>& stream, bool patched) {
  std::vector<Frame> frames;
  (patched ? KelmDecodePatched : KelmDecodePristine)(stream.data(), stream.size(), 0, 1,
                                                     CollectFrame, &frames);
  return frames;
}

// The mean absolute luma difference of two frames over macroblock row `row`.
double RowDifference(const Frame& a, const Frame& b, int row) {
  double sum = 0;
  for (int y = 16 * row; y < 16 * row + 16; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const size_t at = static_cast<size_t>(y) * kWidth + x;
      sum += std::abs(a.planes[0][at] - b.planes[0][at]);
    }
  }
  return sum / (16 * kWidth);
}

// The undamaged stream decoded by the patched library, and the stream with
// a fault decoded by the pristine and the patched library: two frames each.
struct Decodes {
  std::vector<Frame> clean, pristine, patched;
};

void DecodeWith(Fault fault, Decodes* out) {
  out->clean = Decode(Build(Fault::kNone), true);
  const std::vector<uint8_t> damaged = Build(fault);
  out->pristine = Decode(damaged, false);
  out->patched = Decode(damaged, true);
  ASSERT_EQ(out->clean.size(), 2u);
  ASSERT_EQ(out->pristine.size(), 2u);
  ASSERT_EQ(out->patched.size(), 2u);
}

struct FaultCase {
  const char* name;
  Fault fault;
  double lastRowOff;  // the pristine library's last row against the clean one, at least
};

class MisplacedTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(MisplacedTest, RowsDecodedAmissAreConcealed) {
  Decodes d;
  ASSERT_NO_FATAL_FAILURE(DecodeWith(GetParam().fault, &d));
  // The pristine library shows the last row out of place, or shifted.
  ASSERT_EQ(RowDifference(d.pristine[1], d.clean[1], 0), 0.0);
  ASSERT_GE(RowDifference(d.pristine[1], d.clean[1], 2), GetParam().lastRowOff);
  // Concealed: every row as the picture before has it (the same picture).
  for (int row = 0; row < kHeight / 16; ++row) {
    EXPECT_EQ(RowDifference(d.patched[1], d.clean[1], row), 0.0) << "row " << row;
  }
  EXPECT_EQ(d.patched[0].planes[0], d.clean[0].planes[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MisplacedTest,
    ::testing::Values(FaultCase{"ExtraMacroblock", Fault::kExtraMacroblock, 20.0},
                      FaultCase{"ShiftedLevel", Fault::kShiftedLevel, kShift},
                      FaultCase{"BlocksOutOfStep", Fault::kBlocksOutOfStep, 4.0}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

// A new scene that departs from the picture before in one direction is no
// shifted level: what the slice decoded of it is kept, up to the margin
// before the slice's error at its end.
TEST(NewSceneTest, SceneThatDepartsFromTheReferenceInOneDirectionIsKept) {
  Decodes d;
  ASSERT_NO_FATAL_FAILURE(DecodeWith(Fault::kNewScene, &d));
  ASSERT_EQ(RowDifference(d.pristine[1], d.clean[1], 0), 0.0);
  ASSERT_GE(RowDifference(d.pristine[1], d.clean[1], 1), 4.0);
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(RowDifference(d.patched[1], d.pristine[1], row), 0.0) << "row " << row;
  }
}

}  // namespace
}  // namespace kelm::test
