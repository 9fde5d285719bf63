// SPDX-License-Identifier: GPL-2.0-or-later
// A sequence that lost its first I picture after a sequence end code (a
// zeroed sector, a burst of lost packets; its sequence and group headers
// with it, or not): every picture whose header arrived is delivered, as in
// the undamaged stream, predicted from the last reference picture before
// the end code where the size is the same (the scene goes on), else from
// grey, whether the stream comes in one packet or byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "decoder/DecoderEntryPoints.h"
#include "tests/decoder/StreamBytes.h"
#include "tests/libfaults/StreamBuilder.h"
#include "tests/support/HostDriver.h"

namespace kelm::test {
namespace {

const EntryPoints kApi = LinkedEntryPoints();

SequenceParams Sequence(bool mpeg2, int width = 64) {
  SequenceParams s;
  s.width = width;
  s.height = 48;
  s.mpeg2 = mpeg2;
  return s;
}

// Every macroblock predicted with the same motion code: the vectors grow
// from one macroblock to the next and point past the picture's edge,
// which a valid MPEG-1 stream never does. With motion code 0 they stay in
// the picture: a P picture then adds a residual to its reference.
PictureParams Predicted(int type, int temporalReference, int motionCode) {
  PictureParams p;
  p.type = type;
  p.temporalReference = temporalReference;
  p.fCode[0][0] = p.fCode[0][1] = 1;
  if (type == 3) p.fCode[1][0] = p.fCode[1][1] = 1;
  p.macroblocks = type == 3         ? MacroblockKind::kInterpolated
                  : motionCode == 0 ? MacroblockKind::kResidual
                                    : MacroblockKind::kForward;
  p.motionCode = motionCode;
  return p;
}

PictureParams Intra(MacroblockKind kind = MacroblockKind::kIntraAc) {
  PictureParams p;
  p.macroblocks = kind;
  return p;
}

// I, P, B, B in coding order (shown I, B, B, P), in a closed group after a
// sequence header, then a sequence end code.
Bytes Group(const SequenceParams& s, const PictureParams& intra, int motionCode) {
  return BuildStream(s, {intra, Predicted(2, 3, motionCode), Predicted(3, 1, motionCode),
                         Predicted(3, 2, motionCode)});
}

// From the group's P picture on: its sequence header, group header and I
// picture lost.
Bytes FromP(const Bytes& group) { return Slice(group, StartCodes(group, 0x00)[1], group.size()); }

// Without its I picture: the sequence and group headers arrived.
Bytes WithoutI(const Bytes& group) {
  const std::vector<size_t> pictures = StartCodes(group, 0x00);
  return Concat({Slice(group, 0, pictures[0]), Slice(group, pictures[1], group.size())});
}

// Its I picture's slices lost: the sequence, group and picture headers
// arrived.
Bytes WithoutISlices(const Bytes& group) {
  const std::vector<size_t> pictures = StartCodes(group, 0x00);
  size_t slice = pictures[0] + 4;
  while (!(group[slice] == 0 && group[slice + 1] == 0 && group[slice + 2] == 1 &&
           group[slice + 3] >= 0x01 && group[slice + 3] <= 0xaf)) {
    ++slice;
  }
  return Concat({Slice(group, 0, slice), Slice(group, pictures[1], group.size())});
}

// Without its sequence header and I picture: the group header arrived.
Bytes GroupWithoutI(const Bytes& group) {
  const std::vector<size_t> pictures = StartCodes(group, 0x00);
  return Concat({Slice(group, StartCodes(group, 0xb8)[0], pictures[0]),
                 Slice(group, pictures[1], group.size())});
}

// Without the end code the builder closes the group with.
Bytes Open(const Bytes& group) { return Slice(group, 0, group.size() - kSequenceEnd.size()); }

enum class Loss { kIntra, kSequenceAndIntra, kSequenceGroupAndIntra, kIntraSlices };

struct LostIntraCase {
  const char* name;
  bool mpeg2;
  Loss loss;
  int secondWidth;  // the second sequence's; 64 is the first one's
};

const LostIntraCase kCases[] = {
    {"Mpeg1", false, Loss::kIntra, 64},
    {"Mpeg2", true, Loss::kIntra, 64},
    {"Mpeg1SequenceHeaderLostToo", false, Loss::kSequenceAndIntra, 64},
    {"Mpeg2SequenceHeaderLostToo", true, Loss::kSequenceAndIntra, 64},
    {"Mpeg1GroupHeaderLostToo", false, Loss::kSequenceGroupAndIntra, 64},
    {"Mpeg2GroupHeaderLostToo", true, Loss::kSequenceGroupAndIntra, 64},
    {"Mpeg1IntraSlices", false, Loss::kIntraSlices, 64},
    {"Mpeg2IntraSlices", true, Loss::kIntraSlices, 64},
    {"Mpeg1OtherSize", false, Loss::kIntra, 80},
    {"Mpeg2OtherSize", true, Loss::kIntra, 80},
};

class LostIntraPicture : public testing::TestWithParam<std::tuple<LostIntraCase, size_t>> {};

TEST_P(LostIntraPicture, PicturesPredictedFromItAreDeliveredOverAMadeUpReference) {
  const LostIntraCase& c = std::get<0>(GetParam());
  DecodeOptions options;
  options.packetSize = std::get<1>(GetParam());
  const SequenceParams first = Sequence(c.mpeg2);
  const SequenceParams second = Sequence(c.mpeg2, c.secondWidth);
  // Behind the damage, pictures a valid stream could hold: concealment
  // judges the others damaged in a stream that has shown damage.
  const Bytes head = Group(first, Intra(), 1);
  const Bytes tail = Group(second, Intra(), 0);
  Bytes lost;
  switch (c.loss) {
    case Loss::kIntra:
      lost = WithoutI(tail);
      break;
    case Loss::kSequenceAndIntra:
      lost = GroupWithoutI(tail);
      break;
    case Loss::kSequenceGroupAndIntra:
      lost = FromP(tail);
      break;
    case Loss::kIntraSlices:
      lost = WithoutISlices(tail);
      break;
  }
  const Bytes damaged = Concat({head, lost});

  // What the pictures after the lost one show: of the same size, their
  // changes over the last reference picture before the end code, as when
  // they follow it in one sequence; of another size, over a grey picture
  // (an I picture of DC levels 128 alone).
  std::vector<FrameDigest> expected;
  if (c.secondWidth == first.width) {
    expected = Digests(DecodeStream(kApi, Concat({Open(head), FromP(tail)})));
  } else {
    expected = Digests(DecodeStream(kApi, head));
    const std::vector<FrameDigest> grey =
        Digests(DecodeStream(kApi, Group(second, Intra(MacroblockKind::kIntra), 0)));
    ASSERT_EQ(grey.size(), 4u);
    expected.insert(expected.end(), grey.begin() + 1, grey.end());
  }
  ASSERT_EQ(expected.size(), 7u);
  // An I picture whose slices were all lost is shown as the picture it
  // would have been concealed from in one sequence: the last reference
  // picture before the end code, shown last before it.
  if (c.loss == Loss::kIntraSlices) expected.insert(expected.begin() + 4, expected[3]);

  const std::vector<Delivered> got = DecodeStream(kApi, damaged, options);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_EQ(Digests(got), expected);
}

INSTANTIATE_TEST_SUITE_P(Damage, LostIntraPicture,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(size_t{0}, size_t{1})),
                         [](const testing::TestParamInfo<LostIntraPicture::ParamType>& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) == 1 ? "ByteByByte" : "Whole");
                         });

// The same loss in a group coded I, B, B, P, B, B (shown B, B, I, B, B, P):
// the two B pictures before the P picture lead the group. Behind a group
// header that says the group is closed they were shown in the undamaged
// stream, and are shown over the made-up references; behind one that says
// it is open they predict from the picture before the end code, which a
// restarted decoder does not show even when the I picture arrives, and
// they stay held back. Where the sequence and group headers were lost with
// the I picture the group is taken for closed, as a sequence after an end
// code begins.
enum class GroupHeader { kClosed, kOpen, kLost };

struct LeadingCase {
  const char* name;
  GroupHeader group;
  size_t leadingShown;
};

const LeadingCase kLeadingCases[] = {
    {"ClosedGroup", GroupHeader::kClosed, 2},
    {"OpenGroup", GroupHeader::kOpen, 0},
    {"GroupHeaderLost", GroupHeader::kLost, 2},
};

class LeadingBPictures : public testing::TestWithParam<std::tuple<LeadingCase, size_t>> {};

TEST_P(LeadingBPictures, AreShownAsTheGroupHeaderSays) {
  const LeadingCase& c = std::get<0>(GetParam());
  DecodeOptions options;
  options.packetSize = std::get<1>(GetParam());
  const SequenceParams s = Sequence(true);
  PictureParams intra = Intra();
  intra.temporalReference = 2;
  const Bytes head = Group(s, Intra(), 1);
  Bytes tail = BuildStream(s, {intra, Predicted(3, 0, -1), Predicted(3, 1, -1), Predicted(2, 5, -1),
                               Predicted(3, 3, -1), Predicted(3, 4, -1)});
  const size_t gop = StartCodes(tail, 0xb8)[0];
  if (c.group == GroupHeader::kOpen) tail[gop + 7] &= ~0x40;  // closed_gop
  const Bytes damaged =
      Concat({head, c.group == GroupHeader::kLost ? FromP(tail) : WithoutI(tail)});

  const std::vector<FrameDigest> before = Digests(DecodeStream(kApi, head));
  ASSERT_EQ(before.size(), 4u);
  const std::vector<FrameDigest> got = Digests(DecodeStream(kApi, damaged, options));
  ASSERT_EQ(got.size(), before.size() + c.leadingShown + 3);
  EXPECT_EQ(std::vector<FrameDigest>(got.begin(), got.begin() + 4), before);
  // The P picture and the B pictures before it are those of the stream
  // without the end code and the I picture, as above.
  const Bytes tailFromP = Slice(tail, StartCodes(tail, 0x00)[3], tail.size());
  const std::vector<FrameDigest> spliced =
      Digests(DecodeStream(kApi, Concat({Open(head), tailFromP})));
  ASSERT_EQ(spliced.size(), 7u);
  EXPECT_EQ(std::vector<FrameDigest>(got.end() - 3, got.end()),
            std::vector<FrameDigest>(spliced.end() - 3, spliced.end()));
}

INSTANTIATE_TEST_SUITE_P(Damage, LeadingBPictures,
                         testing::Combine(testing::ValuesIn(kLeadingCases),
                                          testing::Values(size_t{0}, size_t{1})),
                         [](const testing::TestParamInfo<LeadingBPictures::ParamType>& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) == 1 ? "ByteByByte" : "Whole");
                         });

}  // namespace
}  // namespace kelm::test
