// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/RepeatDetector.h"

#include "tools/FrameRows.h"

namespace kelm::tools {

namespace {

bool SameLayout(const VideoFrame& a, const VideoFrame& b) {
  for (int p = 0; p < 3; ++p) {
    if (a.planes[p] != b.planes[p] || a.strides[p] != b.strides[p]) return false;
  }
  return a.width == b.width && a.height == b.height && a.keyFrame == b.keyFrame &&
         a.duration == b.duration;
}

// Two frames without a time pass, but one with and one without do not. Equal times fail as well,
// as a repeat must start later.
bool StartsAfter(const VideoFrame& frame, const VideoFrame& last) {
  if (frame.startTime == KELM_NO_TIME || last.startTime == KELM_NO_TIME) {
    return frame.startTime == last.startTime;
  }
  return frame.startTime > last.startTime;
}

}  // namespace

bool RepeatDetector::IsRepeat(const VideoFrame& frame, bool adjacent) {
  uint64_t hash = HashVisible(VisiblePlanesOf(frame));
  bool repeat =
      have && adjacent && SameLayout(frame, last) && StartsAfter(frame, last) && hash == lastHash;
  have = true;
  // Updated whatever the verdict, so a third showing is compared with the second. The copy holds
  // plane pointers, not pixels; the stored hash stands for pixels that the decoder may since have
  // overwritten.
  last = frame;
  lastHash = hash;
  return repeat;
}

}  // namespace kelm::tools
