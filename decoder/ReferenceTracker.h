// SPDX-License-Identifier: GPL-2.0-or-later
// Knows which decoded pictures were predicted only from pictures that this
// decoder instance itself decoded since it was opened, flushed, or since the
// library last restarted a sequence.
//
// After a seek, and at the start of a stream, the library decodes P pictures
// and the leading B pictures of an open group of pictures from whatever its
// reference buffers hold: stale pictures from before the seek, or memory
// never written. Such pictures are garbage and are not handed to the host.
//
// After a sequence restart (an end code, a new picture size) a P or B
// picture that comes before the new sequence's first I or P picture means
// that I picture was lost: the library predicts it from a made-up
// reference (the last reference picture of the ended sequence, or grey),
// and it is delivered, as are the pictures predicted from it. Only the
// leading B pictures of a group that its header says is open stay held
// back there, as they are behind an I picture that arrived.
//
// Validity belongs to the decoded picture: it is settled when the picture
// is set up for decoding (STATE_PICTURE, first field of a frame) and looked
// up by its frame buffer when the library releases it for display, which
// for a reference picture happens only when the next one arrives.
#ifndef KELM_DECODER_REFERENCETRACKER_H
#define KELM_DECODER_REFERENCETRACKER_H

#include <array>
#include <cstdint>

struct mpeg2_fbuf_s;

namespace kelm {

class ReferenceTracker {
 public:
  // Forgets every reference: on open and at every flush. The next group
  // of pictures counts as open until its header says otherwise.
  void Forget();

  // Forgets every reference where the library frees its frame buffers to
  // restart a sequence; pictures before the new sequence's first I or P
  // picture have the library's made-up references.
  void Restart();

  // The group-of-pictures header parsed last; its closed flag lets B
  // pictures do without their forward reference.
  void OnGroupOfPictures(bool closed) {
    closedGop = closed;
    gopSeen = true;
  }

  // A picture is about to be decoded into `target`. `codingType` is the
  // low three bits of its flags: 1 (I) and 4 (D) need no reference, 3 (B)
  // needs both (or only the backward one in a closed group), and everything
  // else is treated as P, which needs the most recent reference picture.
  void OnPicture(const mpeg2_fbuf_s* target, uint32_t codingType);

  // True when the picture last decoded into `displayed` had all of its
  // references; false for a buffer that holds nothing decoded since the
  // last Forget.
  bool IsValid(const mpeg2_fbuf_s* displayed) const;

  // True once a picture has been set up for decoding since the last Forget.
  bool HasDecoded() const { return decodedAny; }

 private:
  struct Decoded {
    const mpeg2_fbuf_s* buffer = nullptr;
    bool valid = false;
  };
  // The library decodes into three frame buffers; one entry per buffer.
  std::array<Decoded, 3> decoded{};
  bool newerReferenceValid = false;  // the most recent I or P picture
  bool olderReferenceValid = false;  // the one before it
  bool closedGop = false;
  bool gopSeen = false;  // a group header since the last Forget or Restart
  bool madeUp = false;   // after a Restart, until an I or P picture
  bool decodedAny = false;
};

}  // namespace kelm

#endif  // KELM_DECODER_REFERENCETRACKER_H
