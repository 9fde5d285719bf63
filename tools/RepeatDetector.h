// SPDX-License-Identifier: GPL-2.0-or-later
// Tells a repeated frame (the decoder handing the previous picture out again
// for 3:2 pulldown) from a new picture.
//
// The rule: a frame is a repeat when it came from the pull right after the
// previous delivery (no push or flush in between), carries the same plane
// pointers, strides, size, key-frame flag and duration, starts after it (or
// both have no time), and its visible pixels hash the same as the previous
// delivery's did. Pointers alone are not enough: the decoding library
// decodes consecutive B-pictures into the same buffer, so two different
// pictures in a row often share every pointer, duration and time pattern.
// A new picture that is bit-identical to the one before and decoded into the
// same buffer cannot be told apart from a repeat and counts as one.
#ifndef KELM_TOOLS_REPEATDETECTOR_H
#define KELM_TOOLS_REPEATDETECTOR_H

#include <cstdint>

#include "host/HostRecords.h"

namespace kelm::tools {

class RepeatDetector {
 public:
  // Call for every delivered frame, in order. `adjacent`: the pull that
  // returned it directly followed the one that returned the previous frame.
  bool IsRepeat(const VideoFrame& frame, bool adjacent);
  // Forget the previous frame (after a flush).
  void Reset() { have = false; }

 private:
  bool have = false;
  VideoFrame last = {};
  uint64_t lastHash = 0;
};

}  // namespace kelm::tools

#endif  // KELM_TOOLS_REPEATDETECTOR_H
