// SPDX-License-Identifier: GPL-2.0-or-later
#include "decoder/FrameClock.h"

#include <cmath>

namespace kelm {

namespace {

// Host time codes may be anything; the sums and differences below wrap
// around like the host's own 64-bit arithmetic instead of overflowing.
TimeCode WrapAdd(TimeCode a, int64_t b) {
  return static_cast<TimeCode>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
TimeCode WrapSub(TimeCode a, TimeCode b) {
  return static_cast<TimeCode>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// 100-ns units per frame for a format's frame rate. A rate of 0, negative,
// infinite or NaN gives no meaningful duration: take 0 until a decoded
// sequence supplies its frame period.
int64_t DurationFromRate(double frameRate) {
  if (!(frameRate > 0.0) || !std::isfinite(frameRate)) return 0;
  const double duration = (1.0 / frameRate) * 10000000.0;
  if (!(duration < 9.0e18)) return 0;
  return static_cast<int64_t>(duration);
}

}  // namespace

void FrameClock::Start(double frameRate) {
  Reset();
  frameDuration = DurationFromRate(frameRate);
}

void FrameClock::Reset() {
  lastStartTime = KELM_NO_TIME;
  lastInputTime = KELM_NO_TIME;
  rejectedTimeCodes = 0;
}

TimeCode FrameClock::Filter(TimeCode t) {
  if (t == KELM_NO_TIME) return t;
  if (lastStartTime == KELM_NO_TIME) lastStartTime = t;
  if (lastInputTime != KELM_NO_TIME && lastInputTime > t && rejectedTimeCodes <= 4) {
    ++rejectedTimeCodes;
    return KELM_NO_TIME;
  }
  lastInputTime = t;
  rejectedTimeCodes = 0;
  return t;
}

FrameClock::Stamp FrameClock::StampFrame(TimeCodeBufferStream& queue, int32_t consumedBytes,
                                         uint32_t framePeriod) {
  if (framePeriod != 0) {
    // 27 MHz ticks to 100-ns units, in the 32 bits the period comes in.
    frameDuration = static_cast<int64_t>(static_cast<uint32_t>(framePeriod * 10u) / 27u);
  }
  TimeCode t = queue.Take(consumedBytes);
  if (t == KELM_NO_TIME && lastStartTime != KELM_NO_TIME) t = WrapAdd(lastStartTime, frameDuration);
  const TimeCode next = queue.PeekTimeCode();
  lastStartTime = t;
  return Stamp{t, next == KELM_NO_TIME ? Low32(frameDuration) : Low32(WrapSub(next, t))};
}

TimeCode FrameClock::StampRepeat() {
  if (lastStartTime != KELM_NO_TIME) lastStartTime = WrapAdd(lastStartTime, frameDuration);
  return lastStartTime;
}

}  // namespace kelm
