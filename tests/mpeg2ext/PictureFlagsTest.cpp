// SPDX-License-Identifier: GPL-2.0-or-later
// The repeat_first_field and top_field_first fields appended to
// mpeg2_info_t: which picture they describe at each state, refused and
// misplaced picture coding extensions, and the moments they return to 0.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/mpeg2ext/LibrarySession.h"
#include "tests/mpeg2ext/StreamScan.h"
#include "tests/support/Fixtures.h"

namespace kelm::test {
namespace {

struct Flags {
  int topFieldFirst;
  int repeatFirstField;
  bool operator==(const Flags& o) const {
    return topFieldFirst == o.topFieldFirst && repeatFirstField == o.repeatFirstField;
  }
  bool operator!=(const Flags& o) const { return !(*this == o); }
};

std::ostream& operator<<(std::ostream& out, const Flags& f) {
  return out << "(tff " << f.topFieldFirst << ", rff " << f.repeatFirstField << ")";
}

Flags FlagsOf(const mpeg2_info_t& info) {
  return {info.top_field_first, static_cast<int>(info.repeat_first_field)};
}

// What the library should report once the picture's coding extension has
// been parsed; an MPEG-1 picture has none, so the fields keep their 0.
Flags FlagsOf(const PictureRecord& picture) {
  return {picture.topFieldFirst, picture.repeatFirstField};
}

// mpeg2-fields.m2v carries 0 in both flags of every field. Set them to
// differ between the two fields of each frame, (1, 0) in the first and
// (0, 1) in the second, which the library stores as read.
Bytes DistinctFieldFlags(Bytes bytes) {
  for (const PictureRecord& p : FindPictures(bytes)) {
    uint8_t& flags = bytes[p.codingExtensionOffset + 7];
    flags = static_cast<uint8_t>((flags & ~0x82) | (p.firstField ? 0x80 : 0x02));
  }
  return bytes;
}

struct FlagsCase {
  std::string name;
  std::string fixture;
  Bytes (*craft)(Bytes);
  size_t chunk;
  // Whether some STATE_SLICE reports an earlier I or P picture whose own
  // flags differ from those of the picture that has just ended.
  bool heldBackFlagsDiffer;
};

std::ostream& operator<<(std::ostream& out, const FlagsCase& c) { return out << c.name; }

class FlagsAtPictureEnds : public testing::TestWithParam<FlagsCase> {};

// At each STATE_SLICE_1ST and STATE_SLICE the fields hold the flags in the
// bytes of the picture whose slices have just ended (for a field pair at
// STATE_SLICE, the second field), not those of the frame reported for
// display; at STATE_END those of the last picture.
TEST_P(FlagsAtPictureEnds, MatchTheStreamBytes) {
  Bytes stream = ReadFixture(GetParam().fixture);
  ASSERT_FALSE(stream.empty());
  if (GetParam().craft != nullptr) stream = GetParam().craft(stream);
  const std::vector<PictureRecord> pictures = FindPictures(stream);
  ASSERT_FALSE(pictures.empty());

  LibrarySession session;
  EXPECT_EQ(FlagsOf(session.info()), (Flags{0, 0})) << "after mpeg2_init";
  session.SetInput(Join({stream, kSequenceEnd}), GetParam().chunk);

  // The picture records the library fills for each picture, by coding index.
  std::map<const mpeg2_picture_t*, size_t> indexOf;
  size_t started = 0;  // pictures whose headers the library has set up
  size_t ended = 0;
  size_t heldBackDiffering = 0;
  bool sawEnd = false;
  const mpeg2_info_t& info = session.info();
  session.Run([&](mpeg2_state_t state) {
    if (state == STATE_PICTURE || state == STATE_PICTURE_2ND) {
      const mpeg2_picture_t* picture =
          state == STATE_PICTURE ? info.current_picture : info.current_picture_2nd;
      if (started < pictures.size() && picture != nullptr) {
        EXPECT_EQ(static_cast<int>(picture->temporal_reference),
                  pictures[started].temporalReference)
            << "picture " << started;
        if (state == STATE_PICTURE) indexOf[picture] = started;
      }
      ++started;
    }
    if (state == STATE_SLICE_1ST || state == STATE_SLICE) {
      const size_t k = started - 1;
      ++ended;
      if (k >= pictures.size()) {
        ADD_FAILURE() << "more pictures ended than the stream holds";
        return true;
      }
      EXPECT_EQ(ended, started) << "picture " << k;
      EXPECT_EQ(state == STATE_SLICE_1ST, pictures[k].firstField) << "picture " << k;
      EXPECT_EQ(FlagsOf(info), FlagsOf(pictures[k]))
          << "picture " << k << " (coding order) at " << StateName(state);
      const size_t frameIndex = state == STATE_SLICE && pictures[k].structure != 3 ? k - 1 : k;
      EXPECT_EQ(indexOf[info.current_picture], frameIndex) << "info.current_picture";
      if (state == STATE_SLICE && info.display_fbuf != nullptr &&
          info.display_picture != info.current_picture) {
        const size_t shown = indexOf[info.display_picture];
        if (FlagsOf(pictures[shown]) != FlagsOf(pictures[k])) ++heldBackDiffering;
      }
    }
    if (state == STATE_END && !sawEnd) {
      sawEnd = true;
      EXPECT_EQ(FlagsOf(info), FlagsOf(pictures.back())) << "at STATE_END";
    }
    return false;
  });
  EXPECT_EQ(ended, pictures.size());
  EXPECT_TRUE(sawEnd);
  if (GetParam().heldBackFlagsDiffer) {
    EXPECT_GT(heldBackDiffering, 0u);
  } else {
    EXPECT_EQ(heldBackDiffering, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, FlagsAtPictureEnds,
                         testing::Values(
                             // Flags cycle (1,1) (0,0) (0,1) (1,0) in display order, so held-back
                             // I and P pictures carry other flags than the picture just ended.
                             FlagsCase{"telecine", "mpeg2-telecine.m2v", nullptr, 0, true},
                             FlagsCase{"telecine_188", "mpeg2-telecine.m2v", nullptr, 188, true},
                             FlagsCase{"interlaced", "mpeg2-interlaced-576.m2v", nullptr, 0, false},
                             // Intra field pairs: each pair is shown when the next one ends.
                             FlagsCase{"field_pairs", "mpeg2-fields.m2v", DistinctFieldFlags, 0,
                                       true},
                             // No picture coding extensions: 0 at every picture.
                             FlagsCase{"mpeg1", "mpeg1-b.m1v", nullptr, 0, false}),
                         [](const testing::TestParamInfo<FlagsCase>& p) { return p.param.name; });

// A picture coding extension with picture_structure 0 is refused with
// STATE_INVALID before the fields are touched: they keep the previous
// picture's flags until the next accepted extension.
TEST(RefusedCodingExtension, LeavesThePreviousPicturesFlags) {
  const Bytes original = ReadFixture("mpeg2-telecine.m2v");
  ASSERT_FALSE(original.empty());
  const std::vector<PictureRecord> pictures = FindPictures(original);
  ASSERT_GE(pictures.size(), 3u);
  // Picture 1 (P3) has (1, 0); picture 0 before it (1, 1); picture 2 (0, 0).
  ASSERT_NE(FlagsOf(pictures[0]), FlagsOf(pictures[1]));
  ASSERT_NE(FlagsOf(pictures[2]), FlagsOf(pictures[0]));
  Bytes stream = original;
  stream[pictures[1].codingExtensionOffset + 6] &= static_cast<uint8_t>(~3);
  // The extension is parsed when the parser meets the start code after it.
  const size_t refusedAt = NextStartCode(stream, pictures[1].codingExtensionOffset + 4) + 4;

  const Bytes* inputs[] = {&original, &stream};
  for (const Bytes* input : inputs) {
    const bool crafted = input == &stream;
    LibrarySession session;
    session.SetInput(*input);
    int invalid = 0;
    bool refused = false;
    session.Run([&](mpeg2_state_t state) {
      if (state == STATE_INVALID) {
        ++invalid;
        EXPECT_EQ(session.consumed(), refusedAt);
        refused = true;
      }
      if (refused) {
        if (state == STATE_PICTURE) {
          EXPECT_EQ(FlagsOf(session.info()), FlagsOf(pictures[2])) << "next picture";
          return true;
        }
        EXPECT_EQ(FlagsOf(session.info()), FlagsOf(pictures[0])) << "at " << StateName(state);
      }
      return false;
    });
    EXPECT_EQ(invalid, crafted ? 1 : 0);
  }
}

// The telecine stream with its sequence header (and extensions) repeated
// before GOP 2 and a picture coding extension carrying (1, 0) placed inside
// that sequence header: after the header itself, or after its extensions.
struct MisplacedCase {
  std::string name;
  size_t headerSplit;  // bytes of the stream's head that precede the extension
};

class MisplacedCodingExtension : public testing::TestWithParam<MisplacedCase> {};

TEST_P(MisplacedCodingExtension, IsPassedOver) {
  const Bytes original = ReadFixture("mpeg2-telecine.m2v");
  ASSERT_FALSE(original.empty());
  const size_t gop1 = FindCode(original, kGopCode);
  const size_t gop2 = FindCode(original, kGopCode, gop1 + 4);
  ASSERT_EQ(gop2, 24623u);
  const std::vector<PictureRecord> pictures = FindPictures(original);
  const PictureRecord& last = pictures[11];  // the last picture of GOP 1
  ASSERT_LT(last.offset, gop2);
  ASSERT_GT(pictures[12].offset, gop2);
  const Bytes extension = {0, 0, 1, kExtensionCode, 0x8f, 0xff, 0xf3, 0x80, 0x80};
  const Flags crafted{1, 0};
  ASSERT_NE(FlagsOf(last), crafted);
  const Bytes stream =
      Join({Cut(original, 0, gop2), Cut(original, 0, GetParam().headerSplit), extension,
            Cut(original, GetParam().headerSplit, gop1), Cut(original, gop2, original.size())});

  LibrarySession session;
  session.SetInput(stream);
  size_t started = 0;
  int repeated = 0;
  std::vector<FrameDigest> frames;
  session.Run(
      [&](mpeg2_state_t state) {
        if (state == STATE_PICTURE) ++started;
        if (state == STATE_SEQUENCE_REPEATED) ++repeated;
        // From picture 11's set-up to picture 12's.
        if (started == 12 && state != STATE_PICTURE) {
          EXPECT_EQ(FlagsOf(session.info()), FlagsOf(last)) << "at " << StateName(state);
        }
        return false;
      },
      &frames);
  EXPECT_EQ(repeated, 1);
  EXPECT_EQ(started, pictures.size());
  // Nothing else changes either: the same frames as without the insertion.
  LibrarySession reference;
  reference.SetInput(original);
  EXPECT_EQ(DigestStrings(frames), DigestStrings(reference.RunToEnd()));
}

INSTANTIATE_TEST_SUITE_P(Placements, MisplacedCodingExtension,
                         testing::Values(MisplacedCase{"after_sequence_header", 12},
                                         MisplacedCase{"after_sequence_extensions", 34}),
                         [](const testing::TestParamInfo<MisplacedCase>& p) {
                           return p.param.name;
                         });

// A flush (mpeg2_reset that is not full, then mpeg2_reset_sequence) in the
// telecine stream, then its GOP 2 on its own. After the parse that follows
// STATE_END the fields are 0 until GOP 2's first picture coding extension;
// after a flush in mid-sequence they keep the last picture's flags.
struct FlushCase {
  std::string name;
  bool atEnd;             // flush after the parse that follows STATE_END
  size_t picturesBefore;  // else: flush at the end of this many pictures
  Flags before;           // the fields from the flush to GOP 2's first extension
};

class FlagsAcrossAFlush : public testing::TestWithParam<FlushCase> {};

TEST_P(FlagsAcrossAFlush, HoldUntilTheNextCodingExtension) {
  const Bytes stream = ReadFixture("mpeg2-telecine.m2v");
  ASSERT_FALSE(stream.empty());
  const std::vector<PictureRecord> pictures = FindPictures(stream);
  ASSERT_EQ(pictures.size(), 16u);
  const size_t gop2 = FindCode(stream, kGopCode, FindCode(stream, kGopCode) + 4);

  LibrarySession session;
  session.SetInput(stream);
  if (GetParam().atEnd) {
    ASSERT_EQ(session.RunUntil(STATE_END), STATE_END);
    EXPECT_EQ(FlagsOf(session.info()), FlagsOf(pictures.back()));
    EXPECT_EQ(session.Parse(), STATE_BUFFER);
  } else {
    size_t ended = 0;
    session.Run([&](mpeg2_state_t state) {
      return state == STATE_SLICE && ++ended == GetParam().picturesBefore;
    });
    ASSERT_EQ(ended, GetParam().picturesBefore);
  }
  EXPECT_EQ(FlagsOf(session.info()), GetParam().before) << "before the flush";
  mpeg2_reset(session.decoder(), 0);
  mpeg2_reset_sequence(session.decoder());
  EXPECT_EQ(FlagsOf(session.info()), GetParam().before) << "after the flush";

  session.SetInput(Cut(stream, gop2, stream.size()));
  size_t started = 12;
  size_t ended = 12;
  session.Run([&](mpeg2_state_t state) {
    if (state == STATE_PICTURE) ++started;
    if (started == 12) {
      EXPECT_EQ(FlagsOf(session.info()), GetParam().before) << "at " << StateName(state);
    } else if (state == STATE_PICTURE || state == STATE_SLICE) {
      if (state == STATE_SLICE) ++ended;
      EXPECT_EQ(FlagsOf(session.info()), FlagsOf(pictures[started - 1]))
          << "picture " << started - 1 << " at " << StateName(state);
    }
    return false;
  });
  EXPECT_EQ(started, 16u);
  EXPECT_EQ(ended, 16u);
}

INSTANTIATE_TEST_SUITE_P(Flushes, FlagsAcrossAFlush,
                         testing::Values(FlushCase{"after_end", true, 0, Flags{0, 0}},
                                         // Picture 8 (B7) has (1, 0), GOP 2's first picture (0, 1).
                                         FlushCase{"mid_sequence", false, 9, Flags{1, 0}}),
                         [](const testing::TestParamInfo<FlushCase>& p) { return p.param.name; });

}  // namespace
}  // namespace kelm::test
