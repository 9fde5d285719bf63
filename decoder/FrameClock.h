// SPDX-License-Identifier: GPL-2.0-or-later
// The frame clock of a decoder instance: turns the time codes pushed with
// the packets into the start times and durations of the frames delivered.
//
// Every time that a frame carries comes from here: a pushed time code passes the
// filter (Filter) and travels with its packet's bytes in the queue; when a
// picture is shown, the clock takes the time code of the oldest packet
// whose bytes the picture consumed (StampFrame), or counts one frame
// duration on from the previous start. The first time code pushed seeds
// the clock, so while it has no start to count from no time code is queued
// either: no duration is ever computed against "no time".
#ifndef KELM_DECODER_FRAMECLOCK_H
#define KELM_DECODER_FRAMECLOCK_H

#include <cstdint>

#include "host/HostRecords.h"
#include "stream/TimeCodeBufferStream.h"

namespace kelm {

class FrameClock {
 public:
  // What a shown frame is given.
  struct Stamp {
    TimeCode start;    // -1: no time
    int32_t duration;  // 100-ns units
  };

  // Unset, with the nominal frame duration of `frameRate` (frames per
  // second); a rate without a meaningful duration gives 0 until a decoded
  // sequence supplies its frame period. On open.
  void Start(double frameRate);
  // Unset again, keeping the frame duration in force. On flush.
  void Reset();

  // The time code to queue with a pushed packet: `t` itself, or -1 when it
  // runs backwards against the last accepted one (at most five in a row:
  // the sixth becomes the new reference). The first time code seen seeds
  // the clock, even when it is dropped. Only -1 means no time.
  TimeCode Filter(TimeCode t);

  // Stamps a shown picture that consumed `consumedBytes` of the queue's
  // bytes since the previous one, and retires them from the queue's list.
  // `framePeriod` is the picture's sequence's frame period in ticks of
  // 27 MHz (0: none), which replaces the nominal duration. The start is the
  // oldest consumed packet's time code, unless an earlier frame took it;
  // else one duration after the previous start. The duration runs to the
  // next queued time code, else it is the frame duration.
  Stamp StampFrame(TimeCodeBufferStream& queue, int32_t consumedBytes, uint32_t framePeriod);
  // The start of a picture shown a second time (3:2 pulldown): one frame
  // duration after the previous start, or no time.
  TimeCode StampRepeat();

  // For tests (MpegDecoder::Inspect).
  TimeCode LastStartTime() const { return lastStartTime; }
  TimeCode LastInputTime() const { return lastInputTime; }
  int32_t RejectedTimeCodes() const { return rejectedTimeCodes; }
  int64_t FrameDuration() const { return frameDuration; }

 private:
  // The start of the frame stamped last, or, while that is -1, the first
  // time code pushed since; -1 when there is neither.
  TimeCode lastStartTime = KELM_NO_TIME;
  // The time code Filter accepted last; -1 when none since the reset.
  TimeCode lastInputTime = KELM_NO_TIME;
  // How many time codes in a row Filter has dropped.
  int32_t rejectedTimeCodes = 0;
  // The nominal frame duration in 100-ns units.
  int64_t frameDuration = 0;
};

}  // namespace kelm

#endif  // KELM_DECODER_FRAMECLOCK_H
