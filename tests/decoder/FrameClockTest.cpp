// SPDX-License-Identifier: GPL-2.0-or-later
// The frame clock on its own, against a real queue: how the time codes of
// pushed packets become the start times and durations of the frames that
// consume their bytes.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "decoder/FrameClock.h"
#include "stream/TimeCodeBufferStream.h"

namespace kelm::test {
namespace {

constexpr TimeCode kMax = std::numeric_limits<TimeCode>::max();
constexpr TimeCode kMin = std::numeric_limits<TimeCode>::min();

// One step: a packet pushed as MpegDecoder pushes it (the clock filters its
// time code, the queue takes it), a frame stamped, or a repeat stamped.
struct Step {
  enum Kind { kPush, kFrame, kRepeat } kind;
  TimeCode time;     // kPush: the packet's time code; else the start expected
  int32_t bytes;     // kPush: the packet's size; kFrame: the bytes consumed
  int32_t duration;  // kFrame: the duration expected
  uint32_t period;   // kFrame: the sequence's frame period, 27 MHz ticks
};

Step Push(TimeCode time, int32_t bytes) { return {Step::kPush, time, bytes, 0, 0}; }
Step Frame(int32_t consumed, TimeCode start, int32_t duration, uint32_t period = 0) {
  return {Step::kFrame, start, consumed, duration, period};
}
Step Repeat(TimeCode start) { return {Step::kRepeat, start, 0, 0, 0}; }

TEST(FrameClock, StampsFramesFromTheBytesTheyConsumed) {
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a time code goes to the first frame whose bytes begin in its packet",
       {Push(1000, 100), Push(2000, 100), Frame(30, 1000, 400000),
        // The rest of the first packet has no time left: one period on, up
        // to the second packet's time.
        Frame(70, 401000, 2000 - 401000), Frame(100, 2000, 400000)}},
      {"a frame that consumed nothing shares the next one's time code",
       {Push(1000, 10), Frame(0, 1000, 0), Frame(10, 1000, 400000)}},
      {"a backward time code, dropped, leaves its frame to count on",
       {Push(1000, 10), Push(900, 10), Push(2000, 10), Frame(10, 1000, 400000),
        Frame(10, 401000, 2000 - 401000), Frame(10, 2000, 400000)}},
      {"the sixth backward time code in a row becomes the reference",
       {Push(1000, 1), Push(900, 1), Push(800, 1), Push(700, 1), Push(600, 1), Push(500, 1),
        Push(400, 1), Push(450, 1), Frame(6, 1000, 400 - 1000), Frame(1, 400, 50),
        Frame(1, 450, 400000)}},
      {"sums and differences wrap around",
       {Push(kMax - 100, 10), Push(KELM_NO_TIME, 10), Frame(10, kMax - 100, 400000),
        Frame(10, kMin + 400000 - 101, 400000), Repeat(kMin + 800000 - 101)}},
      {"a duration keeps the low 32 bits of the distance",
       {Push(0, 10), Push(0x100000005, 10), Frame(10, 0, 5), Frame(10, 0x100000005, 400000)}},
      {"without any time code neither frames nor repeats have a time",
       {Push(KELM_NO_TIME, 10), Push(KELM_NO_TIME, 10), Frame(10, KELM_NO_TIME, 400000),
        Repeat(KELM_NO_TIME), Frame(10, KELM_NO_TIME, 400000), Repeat(KELM_NO_TIME)}},
      {"the first time code seeds the clock; a repeat counts on from the start",
       {Push(KELM_NO_TIME, 10), Frame(10, KELM_NO_TIME, 400000), Push(3000, 10),
        Frame(10, 3000, 400000), Repeat(403000), Frame(0, 803000, 400000)}},
      {"the sequence's frame period replaces the nominal duration, in 32 bits",
       {Push(KELM_NO_TIME, 30), Frame(10, KELM_NO_TIME, 333666, 900900),
        Frame(10, KELM_NO_TIME, 333666), Frame(10, KELM_NO_TIME, 26112322, 500000000)}},
  };
  static const uint8_t kBytes[100] = {};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameClock clock;
    clock.Start(25.0);
    TimeCodeBufferStream queue;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE(i);
      switch (s.kind) {
        case Step::kPush:
          ASSERT_EQ(queue.Put(kBytes, s.bytes, clock.Filter(s.time)), s.bytes);
          break;
        case Step::kFrame: {
          const FrameClock::Stamp stamp = clock.StampFrame(queue, s.bytes, s.period);
          EXPECT_EQ(stamp.start, s.time);
          EXPECT_EQ(stamp.duration, s.duration);
          break;
        }
        case Step::kRepeat:
          EXPECT_EQ(clock.StampRepeat(), s.time);
          break;
      }
    }
  }
}

}  // namespace
}  // namespace kelm::test
