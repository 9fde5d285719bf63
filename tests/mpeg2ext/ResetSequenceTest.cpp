// SPDX-License-Identifier: GPL-2.0-or-later
// mpeg2_reset_sequence in each situation a decoder can be in, and decoding
// after a flush that follows a sequence end code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/mpeg2ext/DecoderPeek.h"
#include "tests/mpeg2ext/LibrarySession.h"
#include "tests/mpeg2ext/StreamScan.h"
#include "tests/support/Fixtures.h"

namespace kelm::test {
namespace {

// mpeg2-end-then-gop.m2v: sequence header and extension in [0, 22), GOP 1,
// a sequence end code at 8832, GOP 2 at 8836 without a sequence header,
// GOP 3 behind a sequence header at 17762, a final end code.
constexpr size_t kSequenceHead = 22;
constexpr size_t kFirstEnd = 8832;
constexpr size_t kGop2 = 8836;
constexpr size_t kGop3Sequence = 17762;
constexpr unsigned kWidth = 352;
constexpr unsigned kUnset = static_cast<unsigned>(-1);

// mpeg2-size-change.m2v: 352x288 up to a 176x144 sequence header at
// 16530 whose GOP starts at 16552; one end code at the end.
constexpr size_t kSecondSequenceGop = 16552;
constexpr unsigned kSecondWidth = 176;

const Bytes& EndThenGop() {
  static const Bytes bytes = ReadFixture("mpeg2-end-then-gop.m2v");
  return bytes;
}

const Bytes& SizeChange() {
  static const Bytes bytes = ReadFixture("mpeg2-size-change.m2v");
  return bytes;
}

void Feed(LibrarySession& session, size_t from, size_t to, const Bytes& stream = EndThenGop()) {
  session.SetInput(Cut(stream, from, to));
}

struct Row {
  std::string name;
  void (*setUp)(LibrarySession&);
  // The state the set-up leaves.
  unsigned newSequenceWidth;
  unsigned sequenceWidth;
  bool published;
  // Whether mpeg2_reset_sequence publishes the sequence again.
  bool republishes;
};

std::ostream& operator<<(std::ostream& out, const Row& r) { return out << r.name; }

Bytes Snapshot(const mpeg2dec_t* decoder) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(decoder);
  return Bytes(bytes, bytes + KelmPeekDecoderSize());
}

class ResetSequenceRow : public testing::TestWithParam<Row> {};

// Where it publishes, it writes sequence.width from new_sequence.width and
// info.sequence and nothing else; elsewhere it changes no byte of the
// decoder. A second call never changes anything.
TEST_P(ResetSequenceRow, ChangesOnlyWhatItShould) {
  ASSERT_FALSE(EndThenGop().empty());
  ASSERT_FALSE(SizeChange().empty());
  const Row& row = GetParam();
  LibrarySession session;
  row.setUp(session);
  mpeg2dec_t* decoder = session.decoder();
  const mpeg2_sequence_t* record = KelmPeekSequenceRecord(decoder);
  ASSERT_EQ(KelmPeekNewSequenceWidth(decoder), row.newSequenceWidth);
  ASSERT_EQ(KelmPeekSequenceWidth(decoder), row.sequenceWidth);
  ASSERT_EQ(session.info().sequence, row.published ? record : nullptr);

  Bytes expected = Snapshot(decoder);
  if (row.republishes) {
    const unsigned width = row.newSequenceWidth;
    std::memcpy(&expected[KelmPeekSequenceWidthOffset()], &width, sizeof width);
    std::memcpy(&expected[KelmPeekInfoSequenceOffset()], &record, sizeof record);
  }
  mpeg2_reset_sequence(decoder);
  EXPECT_TRUE(Snapshot(decoder) == expected) << "first call";
  EXPECT_EQ(session.info().sequence, row.published || row.republishes ? record : nullptr);
  EXPECT_EQ(KelmPeekSequenceWidth(decoder),
            row.republishes ? row.newSequenceWidth : row.sequenceWidth);
  mpeg2_reset_sequence(decoder);
  EXPECT_TRUE(Snapshot(decoder) == expected) << "second call";
}

INSTANTIATE_TEST_SUITE_P(
    States, ResetSequenceRow,
    testing::Values(
        Row{"nothing_parsed", [](LibrarySession&) {}, kUnset, kUnset, false, false},
        // GOP 2 alone: skipped whole, for want of a sequence header.
        Row{"no_sequence_header_in_input",
            [](LibrarySession& s) {
              Feed(s, kGop2, kGop3Sequence);
              s.RunToEnd();
              mpeg2_reset(s.decoder(), 0);
            },
            kUnset, kUnset, false, false},
        Row{"sequence_in_force",
            [](LibrarySession& s) {
              Feed(s, 0, kFirstEnd);
              s.RunUntil(STATE_SLICE);
            },
            kWidth, kWidth, true, false},
        Row{"sequence_in_force_after_reset",
            [](LibrarySession& s) {
              Feed(s, 0, kFirstEnd);
              s.RunUntil(STATE_SLICE);
              mpeg2_reset(s.decoder(), 0);
            },
            kWidth, kWidth, true, false},
        // A header of another size parsed behind the sequence in force, its
        // GOP start code not yet reached.
        Row{"header_of_another_size_pending",
            [](LibrarySession& s) {
              Feed(s, 0, kSecondSequenceGop, SizeChange());
              s.RunToEnd();
              mpeg2_reset(s.decoder(), 0);
            },
            kSecondWidth, kWidth, true, false},
        // Reset at STATE_END itself: the parse that retires the sequence
        // never runs, so it stays in force.
        Row{"reset_at_end",
            [](LibrarySession& s) {
              Feed(s, 0, kGop2);
              s.RunUntil(STATE_END);
              mpeg2_reset(s.decoder(), 0);
            },
            kWidth, kWidth, true, false},
        Row{"sequence_ended",
            [](LibrarySession& s) {
              Feed(s, 0, kGop2);
              s.RunUntil(STATE_END);
              s.Parse();
              mpeg2_reset(s.decoder(), 0);
            },
            kWidth, kUnset, false, true},
        // The sequence that ends is the one the size change restarted with.
        Row{"ended_after_size_change",
            [](LibrarySession& s) {
              Feed(s, 0, SizeChange().size(), SizeChange());
              s.RunToEnd();
              mpeg2_reset(s.decoder(), 0);
            },
            kSecondWidth, kUnset, false, true},
        Row{"full_reset",
            [](LibrarySession& s) {
              Feed(s, 0, kFirstEnd);
              s.RunUntil(STATE_SLICE);
              mpeg2_reset(s.decoder(), 1);
            },
            kWidth, kUnset, false, true},
        // The sequence header is parsed when the extension's start code
        // arrives; the GOP start code that would complete it never does.
        Row{"header_never_completed",
            [](LibrarySession& s) {
              Feed(s, 0, kSequenceHead);
              s.RunToEnd();
              mpeg2_reset(s.decoder(), 0);
            },
            kWidth, kUnset, false, false},
        // An ended sequence, then a new header that does not complete: the
        // header parsed last never completed, so nothing is published.
        Row{"ended_then_header_never_completed",
            [](LibrarySession& s) {
              s.SetInput(Join({Cut(EndThenGop(), 0, kGop2), Cut(EndThenGop(), 0, kSequenceHead)}));
              s.RunToEnd();
              mpeg2_reset(s.decoder(), 0);
            },
            kWidth, kUnset, false, false}),
    [](const testing::TestParamInfo<Row>& p) { return p.param.name; });

// Frames of GOP 2 and of GOP 3, each decoded on its own by the pristine
// library (GOP 2 behind the stream's sequence header).
std::vector<std::string> Gop2Frames() {
  return DigestStrings(PristineDigests(
      Join({Cut(EndThenGop(), 0, kSequenceHead), Cut(EndThenGop(), kGop2, kGop3Sequence)})));
}
std::vector<std::string> Gop3Frames() {
  return DigestStrings(PristineDigests(Cut(EndThenGop(), kGop3Sequence, EndThenGop().size())));
}

struct Resume {
  std::string name;
  size_t headEnd;      // the decoder first gets [0, headEnd), parsed to the end
  bool resetSequence;  // the flush calls mpeg2_reset_sequence after mpeg2_reset
  bool cutAtPicture;   // then the input starts at GOP 2's first picture, not its header
  bool resumesAtGop2;  // else decoding starts again at GOP 3's sequence header
};

std::ostream& operator<<(std::ostream& out, const Resume& r) { return out << r.name; }

class ResumeAfterFlush : public testing::TestWithParam<Resume> {};

TEST_P(ResumeAfterFlush, StartsWhereTheSequenceAllows) {
  ASSERT_FALSE(EndThenGop().empty());
  const Resume& c = GetParam();
  const size_t cut = c.cutAtPicture ? FindCode(EndThenGop(), kPictureCode, kGop2) : kGop2;
  const std::vector<std::string> gop2 = Gop2Frames();
  const std::vector<std::string> gop3 = Gop3Frames();
  ASSERT_EQ(gop2.size(), 4u);
  ASSERT_EQ(gop3.size(), 4u);

  LibrarySession session;
  Feed(session, 0, c.headEnd);
  session.RunToEnd();
  mpeg2_reset(session.decoder(), 0);
  if (c.resetSequence) mpeg2_reset_sequence(session.decoder());
  if (c.resumesAtGop2) {
    // The ended sequence's record, published again, still describes it.
    const mpeg2_sequence_t* seq = session.info().sequence;
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->width, kWidth);
    EXPECT_EQ(seq->picture_width, kWidth);
    EXPECT_EQ(seq->picture_height, 288u);
    EXPECT_EQ(seq->frame_period, 1080000u);
  } else {
    // Decoding from an unpublished record's values would be meaningless.
    ASSERT_EQ(session.info().sequence, nullptr);
  }

  Feed(session, cut, EndThenGop().size());
  std::vector<mpeg2_state_t> states;
  std::vector<FrameDigest> frames;
  session.Run(
      [&](mpeg2_state_t state) {
        if (state != STATE_BUFFER && states.size() < 2) states.push_back(state);
        return false;
      },
      &frames);
  std::vector<std::string> expected = gop3;
  if (c.resumesAtGop2) expected.insert(expected.begin(), gop2.begin(), gop2.end());
  EXPECT_EQ(DigestStrings(frames), expected);
  ASSERT_FALSE(states.empty());
  // Nothing of GOP 2 is parsed when decoding waits for a sequence header.
  const mpeg2_state_t first = !c.resumesAtGop2 ? STATE_SEQUENCE
                              : c.cutAtPicture ? STATE_PICTURE
                                               : STATE_GOP;
  EXPECT_EQ(StateName(states.front()), StateName(first));
}

INSTANTIATE_TEST_SUITE_P(
    Flushes, ResumeAfterFlush,
    testing::Values(Resume{"ended_republished_gop", kGop2, true, false, true},
                    Resume{"ended_republished_picture", kGop2, true, true, true},
                    Resume{"ended_not_republished_gop", kGop2, false, false, false},
                    Resume{"ended_not_republished_picture", kGop2, false, true, false},
                    // The same flush in mid-sequence: the sequence stays in force.
                    Resume{"in_force_gop", kFirstEnd, true, false, true},
                    Resume{"header_never_completed_gop", kSequenceHead, true, false, false}),
    [](const testing::TestParamInfo<Resume>& p) { return p.param.name; });

}  // namespace
}  // namespace kelm::test
