// SPDX-License-Identifier: GPL-2.0-or-later
// Pictures that predict from pictures the instance does not have are held
// back: after a flush, at the start of a stream and after a sequence
// restart. Everything else comes out as the pristine library decodes it, and
// a held-back picture never makes PullFrame return null early.
#include <gtest/gtest.h>

#include <vector>

#include "decoder/DecoderEntryPoints.h"
#include "tests/decoder/StreamBytes.h"
#include "tests/support/Fixtures.h"
#include "tests/support/HostDriver.h"

namespace kelm::test {
namespace {

const EntryPoints kApi = LinkedEntryPoints();

struct Instance {
  DecoderHandle handle;
  std::vector<Delivered> frames;
  Instance() {
    MediaFormat format = MakeFormat(352, 288, 25.0);
    handle = CreateDecoder(&format);
  }
  ~Instance() { DestroyDecoder(handle); }
  // Pushes `bytes` as one packet and pulls until null once: every picture
  // decodable from it must come out before the null.
  size_t PushAndPull(const Bytes& bytes) {
    const size_t before = frames.size();
    MediaPacket packet =
        MakePacket(bytes.data(), static_cast<uint32_t>(bytes.size()), KELM_NO_TIME);
    PushPacket(handle, &packet);
    PullAll(kApi, handle, &frames);
    return frames.size() - before;
  }
};

// Pictures from `from` on, and how many of them are the leading B pictures
// of the group of pictures that starts there.
struct Tail {
  size_t pictures = 0;
  size_t leadingB = 0;
};
Tail CountTail(const Bytes& stream, size_t from) {
  Tail tail;
  bool sawIntra = false, leading = true;
  for (size_t offset : StartCodes(stream, 0x00)) {
    if (offset < from) continue;
    ++tail.pictures;
    const int type = PictureType(stream, offset);
    if (!sawIntra) {
      sawIntra = type == 1;
    } else if (leading && type == 3) {
      ++tail.leadingB;
    } else {
      leading = false;
    }
  }
  return tail;
}

std::vector<FrameDigest> Last(const std::vector<FrameDigest>& all, size_t n) {
  return std::vector<FrameDigest>(all.end() - static_cast<std::ptrdiff_t>(n), all.end());
}

TEST(MissingReferences, StreamsThatStartWithAClosedGroupLoseNothing) {
  for (const char* name : {"mpeg2-closed-gop.m2v", "mpeg2-open-gop.m2v", "mpeg1-b.m1v"}) {
    const Bytes stream = ReadFixture(name);
    EXPECT_EQ(Digests(DecodeStream(kApi, stream)), PristineDigests(stream)) << name;
  }
}

// Flushing and resuming at an open group of pictures (I, then B pictures
// that predict from the previous group) or at a P picture: nothing comes out
// until pictures have all their references, and from then on the frames are
// exactly those of an uninterrupted decode.
TEST(MissingReferences, AFlushHoldsBackPicturesUntilTheirReferencesAreDecoded) {
  const Bytes stream = ReadFixture("mpeg2-open-gop.m2v");
  const std::vector<size_t> gops = StartCodes(stream, 0xb8);
  ASSERT_GE(gops.size(), 3u);
  size_t firstP = 0;
  for (size_t offset : StartCodes(stream, 0x00)) {
    if (offset > gops[1] && PictureType(stream, offset) == 2) {
      firstP = offset;
      break;
    }
  }
  ASSERT_GT(firstP, 0u);
  const std::vector<FrameDigest> full = PristineDigests(stream);
  const Tail tail = CountTail(stream, gops[2]);
  ASSERT_GT(tail.leadingB, 0u) << "the fixture's groups must be open";

  for (size_t resume : {gops[2], firstP}) {
    Instance decoder;
    decoder.PushAndPull(Slice(stream, 0, gops[1]));
    FlushDecoder(decoder.handle);
    const size_t before = decoder.frames.size();
    decoder.PushAndPull(Concat({Slice(stream, resume, stream.size()), kSequenceEnd}));
    const std::vector<Delivered> after(decoder.frames.begin() + static_cast<std::ptrdiff_t>(before),
                                       decoder.frames.end());
    const size_t expected = tail.pictures - tail.leadingB;
    ASSERT_EQ(after.size(), expected) << "resumed at byte " << resume;
    EXPECT_EQ(Digests(after), Last(full, expected));
    EXPECT_EQ(after.front().keyFrame, 1);
  }
}

TEST(MissingReferences, LeadingBPicturesAfterASequenceRestartAreHeldBack) {
  const Bytes stream = ReadFixture("mpeg2-open-gop.m2v");
  const std::vector<size_t> gops = StartCodes(stream, 0xb8);
  ASSERT_GE(gops.size(), 3u);
  // Sequence end, then the sequence header again and an open group.
  const Bytes head = Concat({Slice(stream, 0, gops[2]), kSequenceEnd});
  const Bytes restarted =
      Concat({head, Slice(stream, 0, gops[0]), Slice(stream, gops[2], stream.size())});
  const Tail tail = CountTail(stream, gops[2]);
  ASSERT_GT(tail.leadingB, 0u);
  const std::vector<FrameDigest> headFrames = PristineDigests(Slice(stream, 0, gops[2]));
  const std::vector<FrameDigest> full = PristineDigests(stream);

  Instance decoder;
  decoder.PushAndPull(Concat({restarted, kSequenceEnd}));
  const std::vector<FrameDigest> got = Digests(decoder.frames);
  ASSERT_EQ(got.size(), headFrames.size() + tail.pictures - tail.leadingB);
  EXPECT_EQ(std::vector<FrameDigest>(got.begin(),
                                     got.begin() + static_cast<std::ptrdiff_t>(headFrames.size())),
            headFrames);
  EXPECT_EQ(Last(got, tail.pictures - tail.leadingB), Last(full, tail.pictures - tail.leadingB));
  // The pristine library shows the garbage B pictures.
  EXPECT_EQ(PristineDigests(restarted).size(), got.size() + tail.leadingB);
}

TEST(MissingReferences, AStreamThatStartsWithAPPictureShowsNothingBeforeItsFirstIntraPicture) {
  const Bytes stream = ReadFixture("decoder/starts-with-p-picture.m2v");
  const std::vector<Delivered> frames = DecodeStream(kApi, stream);
  // P, B, B before any I picture; then I, two leading B pictures that
  // predict from the first P, and a P: only the I and the last P are whole.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].keyFrame, 1);
  EXPECT_EQ(Digests(frames), Last(PristineDigests(stream), 2));
}

// A flush right behind a sequence end code, then input that begins with
// another sequence end code before any picture: the library names a frame
// buffer it has already freed. Nothing is delivered for it, no freed byte is
// read (the asan preset runs this), and decoding resumes at the group of
// pictures behind it.
TEST(MissingReferences, ASequenceEndAfterAFlushDeliversNothingStale) {
  const Bytes stream = ReadFixture("mpeg2-closed-gop.m2v");
  const std::vector<size_t> gops = StartCodes(stream, 0xb8);
  ASSERT_GE(gops.size(), 3u);
  const std::vector<FrameDigest> full = PristineDigests(stream);

  // Each group of pictures follows its own sequence header; cut in front of
  // the second one so that the end code completes the first sequence.
  const std::vector<size_t> sequences = StartCodes(stream, 0xb3);
  ASSERT_GE(sequences.size(), 2u);
  ASSERT_LT(sequences[1], gops[1]);
  Instance decoder;
  const Bytes head = Slice(stream, 0, sequences[1]);
  const size_t first = decoder.PushAndPull(Concat({head, kSequenceEnd}));
  EXPECT_EQ(first, PristineDigests(head).size());
  FlushDecoder(decoder.handle);
  const Bytes rest = Concat({kSequenceEnd, Slice(stream, gops[1], stream.size()), kSequenceEnd});
  const size_t resumed = decoder.PushAndPull(rest);
  const Tail tail = CountTail(stream, gops[1]);
  ASSERT_EQ(resumed, tail.pictures);  // closed groups: nothing held back
  EXPECT_EQ(Last(Digests(decoder.frames), resumed), Last(full, resumed));
}

}  // namespace
}  // namespace kelm::test

namespace kelm::test {
namespace {

// A flush right after the library ended a sequence at a size change
// (STATE_INVALID_END), then input that resumes at a group of pictures of the
// new size without a sequence header: the pictures come out at the new size,
// decoded into buffers of that size (the asan preset catches writes into the
// old, smaller ones).
TEST(SizeChangeFlush, AFlushAtTheSizeChangeResumesWithTheNewSequence) {
  const Bytes stream = ReadFixture("mpeg2-size-change.m2v");
  const std::vector<size_t> sequences = StartCodes(stream, 0xb3);
  const std::vector<size_t> gops = StartCodes(stream, 0xb8);
  ASSERT_EQ(sequences.size(), 2u);
  ASSERT_EQ(gops.size(), 2u);
  const std::vector<size_t> ends = StartCodes(stream, 0xb7);
  ASSERT_EQ(ends.size(), 1u);
  const Bytes large = Slice(stream, 0, sequences[1]);        // 352 x 288
  const Bytes small = Slice(stream, sequences[1], ends[0]);  // 176 x 144
  const std::vector<FrameDigest> expected = PristineDigests(large);

  const size_t smallFrames = PristineDigests(small).size();

  Instance decoder;
  decoder.PushAndPull(small);
  // The large sequence's header, up to its group-of-pictures start code:
  // the library ends the small sequence there, naming its last picture. The
  // host flushes as soon as it has that frame, before pulling again.
  const Bytes header = Slice(large, 0, gops[0] + 4);
  MediaPacket packet =
      MakePacket(header.data(), static_cast<uint32_t>(header.size()), KELM_NO_TIME);
  PushPacket(decoder.handle, &packet);
  while (decoder.frames.size() < smallFrames) {
    VideoFrame* f = PullFrame(decoder.handle);
    ASSERT_NE(f, nullptr);
    decoder.frames.push_back({{f->width, f->height, HashFrame(*f)},
                              f,
                              f->planes[0],
                              f->startTime,
                              f->displayTime,
                              f->duration,
                              f->keyFrame,
                              {}});
  }
  ASSERT_EQ(Digests(decoder.frames), PristineDigests(small));
  FlushDecoder(decoder.handle);
  const size_t resumed =
      decoder.PushAndPull(Concat({Slice(large, gops[0], large.size()), kSequenceEnd}));
  ASSERT_EQ(resumed, expected.size());
  EXPECT_EQ(Last(Digests(decoder.frames), resumed), expected);
}

}  // namespace
}  // namespace kelm::test
