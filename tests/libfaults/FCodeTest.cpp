// SPDX-License-Identifier: GPL-2.0-or-later
// An f_code of 0 is forbidden and 10 to 15 are reserved; the library stores
// f_codes less one and its motion vector decoding shifts by them and reads
// f_code - 1 bits after a code without a refill. A picture that decodes
// vectors with such an f_code is invalid, but 15 in both components marks a
// direction unused; an f_code of a direction that the picture never decodes
// may hold anything. Pictures of a coding
// type that is forbidden or reserved (0, 5 to 7; D outside MPEG-1) are
// refused as well: no macroblock syntax exists for them.

#include <gtest/gtest.h>

#include "tests/libfaults/LibraryTrace.h"
#include "tests/libfaults/StreamBuilder.h"
#include "tests/support/Fixtures.h"

namespace kelm::test {
namespace {

PictureParams Predicted(int type, MacroblockKind kind, int headerForward, int headerBackward,
                        int forwardX, int forwardY, int backwardX, int backwardY) {
  PictureParams p;
  p.type = type;
  p.temporalReference = type == 3 ? 1 : 2;
  p.macroblocks = kind;
  p.headerForwardFCode = headerForward;
  p.headerBackwardFCode = headerBackward;
  p.fCode[0][0] = forwardX;
  p.fCode[0][1] = forwardY;
  p.fCode[1][0] = backwardX;
  p.fCode[1][1] = backwardY;
  return p;
}

// Every macroblock of a P picture predicted forward, of a B picture from both
// sides, with motion_code 1 in every component. The arguments are the
// picture header's f_codes, then those of the coding extension.
PictureParams P(int headerForward, int forwardX = 1, int forwardY = 1, int backward = 15) {
  return Predicted(2, MacroblockKind::kForward, headerForward, 0, forwardX, forwardY, backward,
                   backward);
}

PictureParams B(int headerForward, int headerBackward, int forwardX = 1, int backwardX = 1,
                int backwardY = 1) {
  return Predicted(3, MacroblockKind::kInterpolated, headerForward, headerBackward, forwardX, 1,
                   backwardX, backwardY);
}

PictureParams WithoutCodingExtension(PictureParams p) {
  p.codingExtension = false;
  return p;
}

// An I picture with concealment motion vectors.
PictureParams ConcealedI(int forwardX, int forwardY = 1) {
  PictureParams p;
  p.concealmentVectors = true;
  p.fCode[0][0] = forwardX;
  p.fCode[0][1] = forwardY;
  return p;
}

const PictureParams kI;

// An intra-coded picture whose header names coding type `type`.
PictureParams OfType(int type) {
  PictureParams p;
  p.type = type;
  p.temporalReference = 1;
  return p;
}

struct FCodeCase {
  const char* name;
  bool mpeg2;
  std::vector<PictureParams> pictures;  // coding order
  std::vector<int> shown;               // coding types, display order
};

void PrintTo(const FCodeCase& c, std::ostream* out) { *out << c.name; }

const FCodeCase kCases[] = {
    {"Mpeg1PForwardZero", false, {kI, P(0)}, {1}},
    // A P picture header has no backward_f_code: nothing to check there.
    {"Mpeg1PForwardOne", false, {kI, P(1)}, {1, 2}},
    {"Mpeg1BForwardZero", false, {kI, P(1), B(0, 1)}, {1, 2}},
    {"Mpeg1BBackwardZero", false, {kI, P(1), B(1, 0)}, {1, 2}},
    {"Mpeg1BBothOne", false, {kI, P(1), B(1, 1)}, {1, 3, 2}},
    {"Mpeg2PForwardHorizontalZero", true, {kI, P(7, 0, 1)}, {1}},
    {"Mpeg2PForwardVerticalZero", true, {kI, P(7, 1, 0)}, {1}},
    {"Mpeg2PBackwardUnusedFifteen", true, {kI, P(7)}, {1, 2}},
    {"Mpeg2BForwardZero", true, {kI, P(7), B(7, 7, 0)}, {1, 2}},
    {"Mpeg2BBackwardHorizontalZero", true, {kI, P(7), B(7, 7, 1, 0, 1)}, {1, 2}},
    {"Mpeg2BBackwardVerticalZero", true, {kI, P(7), B(7, 7, 1, 1, 0)}, {1, 2}},
    {"Mpeg2BBothOne", true, {kI, P(7), B(7, 7)}, {1, 3, 2}},
    // The picture header's fields count only where no extension replaces them.
    {"Mpeg2PHeaderZeroExtensionOne", true, {kI, P(0)}, {1, 2}},
    {"Mpeg2PHeaderZeroWithoutExtension", true, {kI, WithoutCodingExtension(P(0))}, {1}},
    {"Mpeg2PHeaderOneWithoutExtension", true, {kI, WithoutCodingExtension(P(1))}, {1, 2}},
    // Concealment motion vectors in an I picture use the forward f_codes.
    {"Mpeg2IConcealmentForwardZero", true, {ConcealedI(0)}, {}},
    {"Mpeg2IConcealmentForwardOne", true, {ConcealedI(1)}, {1}},
    // Reserved f_codes, in each direction and component a picture uses; 9 is
    // the largest valid one.
    {"Mpeg2PForwardNine", true, {kI, P(7, 9, 9)}, {1, 2}},
    {"Mpeg2PForwardHorizontalTen", true, {kI, P(7, 10, 1)}, {1}},
    {"Mpeg2PForwardVerticalFifteen", true, {kI, P(7, 1, 15)}, {1}},
    {"Mpeg2PForwardBothTwelve", true, {kI, P(7, 12, 12)}, {1}},
    {"Mpeg2BForwardFifteen", true, {kI, P(7), B(7, 7, 15)}, {1, 2}},
    {"Mpeg2BBackwardHorizontalFifteen", true, {kI, P(7), B(7, 7, 1, 15, 1)}, {1, 2}},
    {"Mpeg2BBackwardVerticalTwelve", true, {kI, P(7), B(7, 7, 1, 1, 12)}, {1, 2}},
    {"Mpeg2BBothNine", true, {kI, P(7, 9, 9), B(7, 7, 9, 9, 9)}, {1, 3, 2}},
    // 15 in both components marks a direction unused, as P pictures without
    // vectors and B pictures that predict from one side only (leading B
    // pictures of a closed group) may. Here the macroblocks use the unused
    // side all the same: they are parsed as with f_code 9, without fault.
    {"Mpeg2PForwardUnused", true, {kI, P(7, 15, 15)}, {1, 2}},
    {"Mpeg2PForwardHalfUnused", true, {kI, P(7, 15, 1)}, {1}},
    {"Mpeg2IConcealmentForwardFifteen", true, {ConcealedI(15)}, {}},
    {"Mpeg2IConcealmentForwardUnused", true, {ConcealedI(15, 15)}, {1}},
    {"Mpeg2BForwardUnused", true,
     {kI, P(7), Predicted(3, MacroblockKind::kInterpolated, 7, 7, 15, 15, 1, 1)}, {1, 3, 2}},
    {"Mpeg2BBackwardUnused", true,
     {kI, P(7), Predicted(3, MacroblockKind::kInterpolated, 7, 7, 1, 1, 15, 15)}, {1, 3, 2}},
    // Coding types without macroblock syntax.
    {"Mpeg2TypeZero", true, {kI, OfType(0)}, {1}},
    {"Mpeg2TypeD", true, {kI, OfType(4)}, {1}},
    {"Mpeg2TypeFive", true, {kI, OfType(5)}, {1}},
    {"Mpeg1TypeSeven", false, {kI, OfType(7)}, {1}},
};

class FCodeTest : public testing::TestWithParam<FCodeCase> {};

TEST_P(FCodeTest, PictureIsRefusedWhenItsCodesAreInvalid) {
  const FCodeCase& c = GetParam();
  SequenceParams s;
  s.mpeg2 = c.mpeg2;
  const LibraryTrace trace = TraceDecode(BuildStream(s, c.pictures));
  EXPECT_EQ(trace.frameTypes, c.shown);
  EXPECT_EQ(trace.invalidStates, c.shown.size() < c.pictures.size() ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(LibFaults, FCodeTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FCodeCase>& param) {
                           return std::string(param.param.name);
                         });

// The same holds for the second field of a field pair: the fields of the
// fixture are intra pictures, here the second of frame 1 with concealment
// vectors and the given forward f_code in both components (15: unused).
class FieldFCodeTest : public testing::TestWithParam<int> {};

TEST_P(FieldFCodeTest, SecondFieldIsRefusedWithAReservedFCode) {
  std::vector<uint8_t> stream = ReadFixture("mpeg2-fields.m2v");
  ASSERT_FALSE(stream.empty());
  int extensions = 0;
  bool found = false;
  for (size_t i = 0; i + 7 < stream.size() && !found; ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1 || stream[i + 3] != 0xb5 ||
        (stream[i + 4] >> 4) != 8 || ++extensions != 4) {
      continue;
    }
    const int f = GetParam();
    stream[i + 4] = static_cast<uint8_t>(0x80 | f);
    stream[i + 5] = static_cast<uint8_t>((f << 4) | (stream[i + 5] & 15));
    stream[i + 7] |= 0x20;  // concealment_motion_vectors
    found = true;
  }
  ASSERT_TRUE(found);
  const LibraryTrace trace = TraceDecode(stream);
  EXPECT_EQ(trace.invalidStates, GetParam() > 9 && GetParam() < 15 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(LibFaults, FieldFCodeTest, testing::Values(9, 10, 14, 15),
                         [](const testing::TestParamInfo<int>& param) {
                           return "FCode" + std::to_string(param.param);
                         });

}  // namespace
}  // namespace kelm::test
