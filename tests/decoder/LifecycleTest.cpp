// SPDX-License-Identifier: GPL-2.0-or-later
// Creating, feeding, flushing and destroying decoder instances.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "decoder/DecoderEntryPoints.h"
#include "decoder/MpegDecoder.h"
#include "tests/support/HostDriver.h"

namespace kelm::test {
namespace {

// Drives decoder instances through opening, pushing, pulling, flushing and destruction, checking
// the bookkeeping they hold rather than decoded pixels. Some tests own an MpegDecoder and call
// Open before Push; the others use the entry points and cast the handle back to MpegDecoder when
// they need its state. Both read that state through Inspect, which shows the queue, the clock and
// the time code filter. Tables open a fresh decoder for each row, except the one for packets
// without payload, where one handle must stay untouched from row to row.
struct DurationCase {
  double frameRate;
  int64_t duration;
};

class FrameDurationFromFormat : public testing::TestWithParam<DurationCase> {};

// Durations come out as 10,000,000 divided by the rate, with the fraction cut off: 30000/1001
// gives 333666.67 and so 333666, where rounding would give 333667.
TEST_P(FrameDurationFromFormat, IsTheTruncatedReciprocal) {
  MediaFormat format = MakeFormat(720, 576, GetParam().frameRate);
  MpegDecoder decoder;
  decoder.Open(format);
  EXPECT_EQ(decoder.Inspect().frameDuration, GetParam().duration);
}

// The last rate is positive and finite, but 10,000,000 / 1e-300 is 1e307, far beyond int64_t, so a
// check for zero, negative and non-finite rates alone would not cover it.
INSTANTIATE_TEST_SUITE_P(
    Rates, FrameDurationFromFormat,
    testing::Values(DurationCase{25.0, 400000}, DurationCase{30000.0 / 1001.0, 333666},
                    DurationCase{24000.0 / 1001.0, 417083}, DurationCase{50.0, 200000},
                    // No meaningful duration: 0 until a decoded sequence gives its period.
                    DurationCase{0.0, 0}, DurationCase{-25.0, 0},
                    DurationCase{std::numeric_limits<double>::infinity(), 0},
                    DurationCase{std::nan(""), 0}, DurationCase{1e-300, 0}));

// Before any picture is decoded the luma stride is the plain width, not rounded up to 16 as in
// delivered frames. Chroma rounds up: 721 gives (721 + 1) / 2 = 361.
TEST(Open, FillsTheFrameRecordFromTheFormat) {
  const struct {
    int32_t width, stride, chromaStride;
  } cases[] = {{720, 720, 360}, {721, 721, 361}, {1920, 1920, 960}, {0, 0, 0}};
  for (const auto& c : cases) {
    MediaFormat format = MakeFormat(c.width, 576, 25.0);
    format.majorType = 7;  // not read
    MpegDecoder decoder;
    decoder.Open(format);
    const VideoFrame* frame = decoder.Inspect().frame;
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->header0, 2);
    EXPECT_EQ(frame->header1, 1);
    EXPECT_EQ(frame->header2, 2);
    EXPECT_EQ(frame->reserved, 0);
    EXPECT_EQ(frame->width, c.width);
    EXPECT_EQ(frame->height, 576);
    EXPECT_EQ(frame->strides[0], c.stride);
    EXPECT_EQ(frame->strides[1], c.chromaStride);
    EXPECT_EQ(frame->strides[2], c.chromaStride);
    EXPECT_EQ(decoder.Inspect().scratchCapacity, MpegDecoder::kInitialScratch);
  }
}

// A decoder fed a run of packets with the given time codes.
struct Pushed {
  MpegDecoder decoder;
  // Each packet carries one byte, so queuedBytes equals the number of packets pushed. The byte is
  // static and therefore outlives the decoder, whether or not Push copies it.
  explicit Pushed(const std::vector<TimeCode>& times) {
    decoder.Open(MakeFormat(720, 576, 25.0));
    static const uint8_t kByte[1] = {0};
    for (TimeCode t : times) {
      MediaPacket packet = MakePacket(kByte, 1, t);
      decoder.Push(packet);
    }
  }
};

// Nothing is pulled here, so lastStart stays at the first time code seen while lastInput follows
// the accepted ones. An equal time code does not count as backward. The lowest possible value is
// accepted first although it is below the initial -1, because that -1 stands for no time yet.
TEST(TimeCodeFilter, DropsAtMostFiveBackwardTimeCodesInARow) {
  const struct {
    std::vector<TimeCode> times;
    TimeCode lastInput;
    int32_t rejected;
    TimeCode lastStart;
  } cases[] = {
      // 900 to 500 are compared with 1000 and dropped; 400 is the sixth and accepted.
      {{1000, 900, 800, 700, 600, 500}, 1000, 5, 1000},
      {{1000, 900, 800, 700, 600, 500, 400}, 400, 0, 1000},
      {{1000, 1000}, 1000, 0, 1000},
      // Packets without time neither reset nor advance the count.
      {{1000, 900, -1, 800}, 1000, 2, 1000},
      {{-1, -1, 5000, 6000}, 6000, 0, 5000},
      // Only -1 means no time: 0 and negative values are ordinary times.
      {{0, -2}, 0, 1, 0},
      {{std::numeric_limits<TimeCode>::min(), std::numeric_limits<TimeCode>::max()},
       std::numeric_limits<TimeCode>::max(),
       0,
       std::numeric_limits<TimeCode>::min()},
      // The first time code seeds the clock even when the filter drops it.
      {{-1, -1}, -1, 0, -1},
  };
  for (const auto& c : cases) {
    Pushed p(c.times);
    const MpegDecoder::State s = p.decoder.Inspect();
    EXPECT_EQ(s.lastInputTime, c.lastInput);
    EXPECT_EQ(s.rejectedTimeCodes, c.rejected);
    EXPECT_EQ(s.lastStartTime, c.lastStart);
    // The filter drops only the time code: the packet's payload is queued all the same.
    EXPECT_EQ(s.queuedBytes, static_cast<int32_t>(c.times.size()));
  }
}

// Without the flush, 10 would be compared with 1000 and dropped as the second rejection in a row.
// The flush clears the clock too, so 10 seeds it again.
TEST(TimeCodeFilter, AcceptsAnyTimeCodeAfterAFlush) {
  Pushed p({1000, 900});
  p.decoder.Flush();
  static const uint8_t kByte[1] = {0};
  MediaPacket packet = MakePacket(kByte, 1, 10);
  p.decoder.Push(packet);
  const MpegDecoder::State s = p.decoder.Inspect();
  EXPECT_EQ(s.lastInputTime, 10);
  EXPECT_EQ(s.lastStartTime, 10);
  EXPECT_EQ(s.rejectedTimeCodes, 0);
}

// An accepted packet also returns 0, so the result alone cannot tell it from a refused one; the
// queue and both times have to be checked as well. With size 1 and offset 0xffffffff, a 32-bit
// size - offset wraps to 2, so the two must be compared before subtracting.
TEST(PushPacket, AnswersPacketsWithoutPayload) {
  DecoderHandle handle = CreateDecoder(nullptr);
  EXPECT_EQ(handle, nullptr);
  MediaFormat format = MakeFormat(720, 576, 25.0);
  handle = CreateDecoder(&format);
  ASSERT_NE(handle, nullptr);
  auto* decoder = static_cast<MpegDecoder*>(handle);
  static const uint8_t kBytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const struct {
    const uint8_t* data;
    uint32_t size, offset;
    int32_t result;
  } cases[] = {
      {nullptr, 0, 0, 1},           // size 0: 1, nothing else is read
      {nullptr, 0, 12345, 1},       //
      {kBytes, 4, 4, 0},            // offset == size: empty payload
      {kBytes, 4, 5, 0},            // offset beyond size: refused, nothing read
      {kBytes, 1, 0xffffffffu, 0},  //
      {nullptr, 8, 0, 0},           // null data
  };
  for (const auto& c : cases) {
    MediaPacket packet = MakePacket(c.data, c.size, 1000);
    packet.offset = c.offset;
    EXPECT_EQ(PushPacket(handle, &packet), c.result);
    EXPECT_EQ(decoder->Inspect().queuedBytes, 0);
    EXPECT_EQ(decoder->Inspect().lastStartTime, -1);
    EXPECT_EQ(decoder->Inspect().lastInputTime, -1);
  }
  MediaPacket packet = MakePacket(kBytes, 8, 1000);
  // The payload starts at the offset, leaving 8 - 3 = 5 bytes to queue.
  packet.offset = 3;
  EXPECT_EQ(PushPacket(handle, &packet), 0);
  EXPECT_EQ(decoder->Inspect().queuedBytes, 5);
  DestroyDecoder(handle);
}

TEST(EntryPoints, NullHandlesChangeNothing) {
  static const uint8_t kBytes[4] = {0, 0, 1, 0xb3};
  MediaPacket packet = MakePacket(kBytes, 4, 0);
  EXPECT_EQ(PushPacket(nullptr, &packet), 0);
  EXPECT_EQ(PullFrame(nullptr), nullptr);
  // These two calls are checked only by returning without a crash.
  FlushDecoder(nullptr);
  DestroyDecoder(nullptr);
  MediaFormat format = MakeFormat(720, 576, 25.0);
  DecoderHandle handle = CreateDecoder(&format);
  EXPECT_EQ(PushPacket(handle, nullptr), 0);
  DestroyDecoder(handle);
}

TEST(FlushDecoder, ResetsTheInstanceAndLeavesItUsable) {
  MediaFormat format = MakeFormat(720, 576, 25.0);
  DecoderHandle handle = CreateDecoder(&format);
  auto* decoder = static_cast<MpegDecoder*>(handle);
  FlushDecoder(handle);  // before anything was pushed
  FlushDecoder(handle);  // and twice in a row
  EXPECT_EQ(PullFrame(handle), nullptr);
  static const uint8_t kBytes[100] = {};
  MediaPacket packet = MakePacket(kBytes, sizeof kBytes, 5000);
  PushPacket(handle, &packet);
  // Pulling first moves the queued bytes on to the library, so the flush that follows has fed
  // bytes to clear and not just a queue.
  EXPECT_EQ(PullFrame(handle), nullptr);  // zeros hold no picture
  FlushDecoder(handle);
  const MpegDecoder::State s = decoder->Inspect();
  EXPECT_EQ(s.queuedBytes, 0);
  EXPECT_EQ(s.fedBytes, 0);
  EXPECT_EQ(s.lastStartTime, -1);
  EXPECT_EQ(s.lastInputTime, -1);
  EXPECT_EQ(s.repeatPending, 0);
  EXPECT_EQ(s.frameDuration, 400000);  // kept across the flush
  EXPECT_EQ(s.scratchCapacity, MpegDecoder::kInitialScratch);
  DestroyDecoder(handle);
}

}  // namespace
}  // namespace kelm::test
