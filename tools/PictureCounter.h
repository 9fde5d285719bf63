// SPDX-License-Identifier: GPL-2.0-or-later
// Counts the pictures in the bytes pushed to the decoder, to report how many
// it did not deliver: picture start codes, with two field pictures (as their
// picture coding extensions say) making one frame. Bytes may arrive split
// anywhere. A picture header never starts with 00 01 (coding type 0 is
// forbidden): a picture start code followed by 00 01 is the prefix of a
// start code whose value byte was lost with the data after it, and the first
// zero of the next start code, and is no picture (the decoder takes it so
// too).
#ifndef KELM_TOOLS_PICTURECOUNTER_H
#define KELM_TOOLS_PICTURECOUNTER_H

#include <cstddef>
#include <cstdint>

namespace kelm::tools {

class PictureCounter {
 public:
  void Add(const uint8_t* data, size_t size);
  // Frame pictures plus half the field pictures, rounded up.
  int64_t Frames() const { return pictures - fieldPictures / 2; }

 private:
  void Step(uint8_t byte);

  uint32_t window = 0xFFFFFFFF;  // the last four bytes seen
  int extensionBytesWanted = 0;  // bytes of an extension header still to read
  uint8_t extension[3] = {};
  int pictureBytesWanted = 0;  // bytes of a picture header still to read
  uint8_t picture[2] = {};
  int64_t pictures = 0;
  int64_t fieldPictures = 0;
};

}  // namespace kelm::tools

#endif  // KELM_TOOLS_PICTURECOUNTER_H
