// SPDX-License-Identifier: GPL-2.0-or-later
// Frames delivered through the entry points: pixels identical to the
// pristine library's, whatever the packetisation; times, durations,
// repeated frames, sequence ends, size changes, scratch growth.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "decoder/DecoderEntryPoints.h"
#include "decoder/MpegDecoder.h"
#include "tests/decoder/StreamBytes.h"
#include "tests/support/Fixtures.h"
#include "tests/support/HostDriver.h"

namespace kelm::test {
namespace {

const EntryPoints kApi = LinkedEntryPoints();

// A repeated frame is the same picture in the same buffer with the same
// duration. (Consecutive B pictures share a buffer too, but differ in content.)
bool IsRepeat(const Delivered& previous, const Delivered& current) {
  return current.luma == previous.luma && current.digest == previous.digest &&
         current.duration == previous.duration && current.keyFrame == previous.keyFrame;
}

struct Packetisation {
  std::string fixture;
  size_t packetSize;
};

std::string Name(const testing::TestParamInfo<Packetisation>& info) {
  return ParamName(info.param.fixture, info.param.packetSize);
}

std::vector<Packetisation> AllPacketisations() {
  std::vector<Packetisation> out;
  for (const std::string& fixture : StreamFixtures()) {
    for (size_t size : {size_t{1}, size_t{7}, size_t{188}, size_t{65536}, size_t{0}}) {
      out.push_back({fixture, size});
    }
  }
  return out;
}

class Conformance : public testing::TestWithParam<Packetisation> {};

// Every fixture, cut into packets of 1, 7, 188, 65536 bytes or not at all,
// decodes to the same pictures, in the same order, as the pristine library
// given the whole stream at once.
TEST_P(Conformance, MatchesThePristineLibrary) {
  const Bytes stream = ReadFixture(GetParam().fixture);
  ASSERT_FALSE(stream.empty());
  const std::vector<FrameDigest> expected = PristineDigests(stream);
  DecodeOptions options;
  options.packetSize = GetParam().packetSize;
  const std::vector<Delivered> frames = DecodeStream(kApi, stream, options);
  const std::vector<FrameDigest> got = Digests(frames);
  // Pulled-down pictures come out twice; the pristine driver lists them once.
  std::vector<FrameDigest> unique;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i == 0 || !IsRepeat(frames[i - 1], frames[i])) unique.push_back(got[i]);
  }
  ASSERT_EQ(unique.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(ToString(unique[i]), ToString(expected[i])) << "frame " << i;
  }
  for (const Delivered& d : frames) {
    EXPECT_EQ(d.record, frames.front().record);
    EXPECT_EQ(d.displayTime, d.startTime);
    EXPECT_EQ(d.strides[0], (d.digest.width + 15) / 16 * 16);
    EXPECT_EQ(d.strides[1], (d.strides[0] + 1) / 2);
    EXPECT_EQ(d.strides[2], d.strides[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Conformance, testing::ValuesIn(AllPacketisations()), Name);

TEST(Conformance, RandomPacketSizesChangeNoPixel) {
  const Bytes stream = ReadFixture("mpeg2-interlaced-576.m2v");
  const std::vector<FrameDigest> expected = Digests(DecodeStream(kApi, stream));
  std::mt19937 random(7);
  MediaFormat format = MakeFormat(720, 576, 25.0);
  DecoderHandle handle = CreateDecoder(&format);
  std::vector<Delivered> frames;
  for (size_t pos = 0; pos < stream.size();) {
    const size_t n = std::min<size_t>(1 + random() % 5000, stream.size() - pos);
    MediaPacket packet = MakePacket(stream.data() + pos, static_cast<uint32_t>(n), KELM_NO_TIME);
    PushPacket(handle, &packet);
    if (random() % 3 != 0) PullAll(kApi, handle, &frames);  // sometimes push twice
    pos += n;
  }
  MediaPacket end = MakePacket(kSequenceEnd.data(), 4, KELM_NO_TIME);
  PushPacket(handle, &end);
  PullAll(kApi, handle, &frames);
  DestroyDecoder(handle);
  EXPECT_EQ(Digests(frames), expected);
}

TEST(Timing, WithoutTimeCodesEveryFrameHasNoTimeAndTheFramePeriod) {
  const std::vector<Delivered> frames = DecodeStream(kApi, ReadFixture("mpeg2-telecine.m2v"));
  ASSERT_FALSE(frames.empty());
  for (const Delivered& d : frames) {
    EXPECT_EQ(d.startTime, -1);
    EXPECT_EQ(d.displayTime, -1);
    EXPECT_EQ(d.duration, 333666);  // the stream's 30000/1001 frame period
  }
}

// Three intra pictures, one packet each (each behind its own sequence
// header), then a sequence end code in a packet of its own. Each picture is released
// when the next one ends, after the parser has taken the next start code,
// so a frame's bytes reach into the following packet; the last one comes out
// at the end code having consumed nothing.
TEST(Timing, StartTimesFollowTheConsumedBytesAndDurationsTheNextQueuedTime) {
  const struct {
    TimeCode times[4];  // three pictures, then the end code
    TimeCode starts[3];
    int32_t durations[3];
  } cases[] = {
      {{0, 1000, 2000, 9000}, {0, 2000, 9000}, {2000, 7000, 0}},
      // Packets without time: the previous start plus one frame period.
      {{0, -1, -1, -1}, {0, 400000, 800000}, {400000, 400000, 400000}},
      // The first pushed time code seeds the clock before the first frame is
      // pulled; that frame's own packet had none, so it starts one period
      // after the seed, and the queued 5000 behind it gives a negative
      // duration.
      {{-1, -1, 5000, -1}, {405000, 5000, 405000}, {-400000, 400000, 400000}},
      // No time codes at all.
      {{-1, -1, -1, -1}, {-1, -1, -1}, {400000, 400000, 400000}},
  };
  const Bytes stream = ReadFixture("decoder/tall-20x100.m2v");
  std::vector<size_t> cuts = StartCodes(stream, 0xb3);
  ASSERT_EQ(cuts.size(), 3u);
  cuts.push_back(stream.size());
  for (const auto& c : cases) {
    MediaFormat format = MakeFormat(20, 100, 25.0);
    DecoderHandle handle = CreateDecoder(&format);
    std::vector<Delivered> frames;
    for (size_t i = 0; i < 3; ++i) {
      MediaPacket packet = MakePacket(stream.data() + cuts[i],
                                      static_cast<uint32_t>(cuts[i + 1] - cuts[i]), c.times[i]);
      PushPacket(handle, &packet);
      PullAll(kApi, handle, &frames);
    }
    const Bytes tail = Concat({kSequenceEnd, Bytes(16, 0)});
    MediaPacket end = MakePacket(tail.data(), static_cast<uint32_t>(tail.size()), c.times[3]);
    PushPacket(handle, &end);
    PullAll(kApi, handle, &frames);
    DestroyDecoder(handle);
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(frames[i].startTime, c.starts[i]) << "frame " << i;
      EXPECT_EQ(frames[i].displayTime, c.starts[i]);
      EXPECT_EQ(frames[i].duration, c.durations[i]) << "frame " << i;
      EXPECT_EQ(frames[i].keyFrame, 1);
    }
  }
}

TEST(Timing, ExtremeTimeCodesWrapInsteadOfOverflowing) {
  const Bytes stream = ReadFixture("mpeg1-b.m1v");
  DecodeOptions options;
  options.packetSize = 4096;
  options.timeCode = [](size_t index, size_t) {
    return index == 0 ? std::numeric_limits<TimeCode>::max() - 100 : KELM_NO_TIME;
  };
  const std::vector<Delivered> frames = DecodeStream(kApi, stream, options);
  ASSERT_GT(frames.size(), 2u);
  // max - 100 plus a frame period wraps to a large negative time.
  EXPECT_LT(frames[1].startTime, 0);
}

// Sets the top_field_first and repeat_first_field bits of the picture coding
// extension of picture i (in coding order) to flags[i]; neither changes how
// a frame picture decodes.
Bytes WithPictureFlags(Bytes stream, const std::vector<std::pair<int, int>>& flags) {
  size_t picture = 0;
  for (size_t at : StartCodes(stream, 0xb5)) {
    if (at + 7 >= stream.size() || (stream[at + 4] >> 4) != 8) continue;  // not a coding ext
    if (picture >= flags.size()) break;
    uint8_t& bits = stream[at + 7];
    bits = static_cast<uint8_t>((bits & ~0x82) | (flags[picture].first << 7) |
                                (flags[picture].second << 1));
    ++picture;
  }
  return stream;
}

struct PulldownCase {
  const char* what;
  Bytes stream;
  size_t frames;                // delivered, repeats included
  std::vector<size_t> repeats;  // output indices that repeat the frame before
};

// A delivered frame is repeated when the picture it shows has both flags
// set in its own picture coding extension (in a progressive sequence: six
// fields), not when the picture parsed last has them: an I or P picture is
// shown only once the next reference picture has been parsed.
TEST(Pulldown, TheShownPicturesOwnFlagsDecideTheRepeat) {
  const Bytes telecine = ReadFixture("mpeg2-telecine.m2v");
  // Three intra pictures of a progressive sequence, each shown when the
  // next one has been parsed; (tff, rff) = (1, 1) is six fields, (0, 1) four.
  const Bytes progressive =
      WithPictureFlags(ReadFixture("decoder/tall-20x100.m2v"), {{1, 1}, {0, 1}, {1, 0}});
  const Bytes lastOnly =
      WithPictureFlags(ReadFixture("decoder/tall-20x100.m2v"), {{0, 0}, {0, 0}, {1, 1}});
  const PulldownCase cases[] = {
      // Display pictures 0, 4, 8 and 12 carry both flags: 16 pictures, 20 frames.
      {"telecine", telecine, 20, {1, 6, 11, 16}},
      {"progressive sequence, six fields first", progressive, 4, {1}},
      {"progressive sequence, the last picture at the end code", lastOnly, 4, {3}},
      {"interlaced, no pulldown flags", ReadFixture("mpeg2-interlaced-576.m2v"), 12, {}},
      {"field pictures", ReadFixture("mpeg2-fields.m2v"), 6, {}},
      {"MPEG-1", ReadFixture("mpeg1-b.m1v"), 25, {}},
  };
  for (const PulldownCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t packetSize : {size_t{0}, size_t{1}, size_t{4096}}) {
      DecodeOptions options;
      options.timeCode = [](size_t index, size_t) { return index == 0 ? TimeCode{0} : -1; };
      options.packetSize = packetSize;
      const std::vector<Delivered> frames = DecodeStream(kApi, c.stream, options);
      ASSERT_EQ(frames.size(), c.frames) << "packets of " << packetSize;
      std::vector<size_t> repeats;
      for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].record == frames[i - 1].record && IsRepeat(frames[i - 1], frames[i])) {
          repeats.push_back(i);
          // Everything but the start time is the frame before's; the start
          // is one frame period later.
          EXPECT_EQ(frames[i].startTime, frames[i - 1].startTime + frames[i].duration);
        }
      }
      EXPECT_EQ(repeats, c.repeats) << "packets of " << packetSize;
    }
  }
}

TEST(Pulldown, Mpeg1NeverRepeats) {
  const std::vector<Delivered> frames = DecodeStream(kApi, ReadFixture("mpeg1-b.m1v"));
  ASSERT_FALSE(frames.empty());
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_FALSE(IsRepeat(frames[i - 1], frames[i]));
}

// At a sequence end code the library ends the last picture and then
// releases the held-back reference picture without taking another byte:
// that frame consumed 0 bytes and peeks at the same time code as the next.
TEST(SequenceEnd, TheLastReferenceFrameConsumesNothing) {
  const Bytes stream = ReadFixture("mpeg1-b.m1v");
  MediaFormat format = MakeFormat(352, 288, 25.0);
  DecoderHandle handle = CreateDecoder(&format);
  std::vector<Delivered> frames;
  MediaPacket packet =
      MakePacket(stream.data(), static_cast<uint32_t>(stream.size()), KELM_NO_TIME);
  PushPacket(handle, &packet);
  PullAll(kApi, handle, &frames);
  const size_t before = frames.size();
  // The end code and a time-stamped packet behind it arrive together.
  Bytes tail = Concat({kSequenceEnd, Bytes(16, 0)});
  MediaPacket end = MakePacket(tail.data(), static_cast<uint32_t>(tail.size()), 90000000);
  PushPacket(handle, &end);
  PullAll(kApi, handle, &frames);
  DestroyDecoder(handle);
  ASSERT_EQ(frames.size(), before + 2);
  // The last B picture ends at the end code; the held-back P picture is
  // released at it having consumed nothing, so it only peeks at 90000000.
  const Delivered& last = frames.back();
  EXPECT_EQ(last.startTime, 90000000);
  EXPECT_EQ(last.duration, 0);
}

TEST(SizeChange, LosesNoPictureAndFollowsTheNewSequence) {
  const Bytes stream = ReadFixture("mpeg2-size-change.m2v");
  const std::vector<FrameDigest> expected = PristineDigests(stream);
  const std::vector<Delivered> frames = DecodeStream(kApi, stream);
  ASSERT_EQ(Digests(frames), expected);
  ASSERT_FALSE(frames.empty());
  EXPECT_NE(frames.front().digest.width, frames.back().digest.width);
  EXPECT_EQ(frames.back().strides[0], (frames.back().digest.width + 15) / 16 * 16);
}

TEST(Scratch, GrowsInStepsToHoldEverythingQueued) {
  const struct {
    int32_t queued, capacity;
  } cases[] = {{1048576, 1048576}, {1048577, 1058816}, {1058816, 1058816}, {2000000, 2000896}};
  for (const auto& c : cases) {
    MpegDecoder decoder;
    decoder.Open(MakeFormat(720, 576, 25.0));
    const Bytes zeros(static_cast<size_t>(c.queued), 0);
    MediaPacket packet = MakePacket(zeros.data(), static_cast<uint32_t>(zeros.size()), 0);
    decoder.Push(packet);
    EXPECT_EQ(decoder.NextFrame(), nullptr);
    EXPECT_EQ(decoder.Inspect().scratchCapacity, c.capacity);
    EXPECT_EQ(decoder.Inspect().fedBytes, c.queued);  // all of it in one block
    EXPECT_EQ(decoder.Inspect().queuedBytes, 0);
  }
}

TEST(TallPictures, AreDroppedBeyondFiveTimesTheirWidth) {
  const struct {
    const char* fixture;
    bool delivered;
  } cases[] = {{"decoder/tall-16x96.m2v", false}, {"decoder/tall-20x100.m2v", true}};
  for (const auto& c : cases) {
    const Bytes stream = ReadFixture(c.fixture);
    const std::vector<Delivered> frames = DecodeStream(kApi, stream);
    EXPECT_EQ(frames.size(), c.delivered ? PristineDigests(stream).size() : 0u) << c.fixture;
  }
}

TEST(NextFrame, WithoutALibraryDecoderReturnsNull) {
  MpegDecoder decoder;
  EXPECT_EQ(decoder.NextFrame(), nullptr);  // never opened
}

}  // namespace
}  // namespace kelm::test
