// SPDX-License-Identifier: GPL-2.0-or-later
// An f_code of 0 is forbidden; the library stores f_codes less one and its
// motion vector decoding shifts by them. A picture that decodes vectors with
// such an f_code is invalid; an f_code that the picture does not use may
// hold anything (MPEG-2 streams put 15 there).

#include <gtest/gtest.h>

#include "tests/libfaults/LibraryTrace.h"
#include "tests/libfaults/StreamBuilder.h"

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
PictureParams ConcealedI(int forwardX) {
  PictureParams p;
  p.concealmentVectors = true;
  p.fCode[0][0] = forwardX;
  p.fCode[0][1] = 1;
  return p;
}

const PictureParams kI;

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
};

class FCodeTest : public testing::TestWithParam<FCodeCase> {};

TEST_P(FCodeTest, PictureIsRefusedWhenAVectorUsesFCodeZero) {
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

}  // namespace
}  // namespace kelm::test
