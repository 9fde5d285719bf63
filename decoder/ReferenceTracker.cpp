// SPDX-License-Identifier: GPL-2.0-or-later
#include "decoder/ReferenceTracker.h"

namespace kelm {

namespace {
constexpr uint32_t kIntra = 1;
constexpr uint32_t kBidirectional = 3;
constexpr uint32_t kDcOnly = 4;
}  // namespace

void ReferenceTracker::Forget() { *this = ReferenceTracker(); }

void ReferenceTracker::Restart() {
  *this = ReferenceTracker();
  madeUp = true;
}

void ReferenceTracker::OnPicture(const mpeg2_fbuf_s* target, uint32_t codingType) {
  bool valid;
  if (madeUp) {
    if (codingType == kIntra || codingType == kDcOnly) {
      madeUp = false;  // the new sequence's first I picture arrived
    } else {
      // It was lost: the library made up both references. A B picture
      // before any reference of the sequence is a leading one when its
      // group is open; a sequence after a restart normally begins a closed
      // group, which is assumed when the group header was lost as well.
      newerReferenceValid = true;
      olderReferenceValid = codingType != kBidirectional || closedGop || !gopSeen;
      if (codingType != kBidirectional) madeUp = false;
    }
  }
  if (codingType == kIntra || codingType == kDcOnly) {
    valid = true;
  } else if (codingType == kBidirectional) {
    valid = newerReferenceValid && (closedGop || olderReferenceValid);
  } else {
    valid = newerReferenceValid;
  }
  decodedAny = true;
  if (codingType != kBidirectional) {
    olderReferenceValid = newerReferenceValid;
    newerReferenceValid = valid;
  }
  if (target == nullptr) return;
  Decoded* slot = nullptr;
  for (Decoded& d : decoded) {
    if (d.buffer == target) {
      slot = &d;
      break;
    }
    if (d.buffer == nullptr && slot == nullptr) slot = &d;
  }
  // More than three distinct buffers cannot happen with the library's own
  // buffers; reuse the first entry rather than lose the newest picture.
  if (slot == nullptr) slot = &decoded[0];
  slot->buffer = target;
  slot->valid = valid;
}

bool ReferenceTracker::IsValid(const mpeg2_fbuf_s* displayed) const {
  if (displayed == nullptr) return false;
  for (const Decoded& d : decoded) {
    if (d.buffer == displayed) return d.valid;
  }
  return false;
}

}  // namespace kelm
