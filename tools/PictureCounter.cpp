// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/PictureCounter.h"

#include <cstring>

namespace kelm::tools {

void PictureCounter::Step(uint8_t byte) {
  if (extensionBytesWanted > 0) {
    extension[3 - extensionBytesWanted] = byte;
    if (--extensionBytesWanted == 0) {
      // Picture coding extension (identifier 8): picture_structure is the
      // low two bits of its third byte; 3 is a frame picture.
      if ((extension[0] >> 4) == 8 && (extension[2] & 3) != 3) ++fieldPictures;
    }
  }
  window = (window << 8) | byte;
  if ((window & 0xFFFFFF00u) == 0x00000100u) {
    if (byte == 0x00) ++pictures;                // picture_start_code
    if (byte == 0xB5) extensionBytesWanted = 3;  // extensionstart_code
  }
}

void PictureCounter::Add(const uint8_t* data, size_t size) {
  size_t i = 0;
  // Byte by byte where a start code may straddle the previous block.
  for (; i < size && i < 4; ++i) Step(data[i]);
  while (i < size) {
    if (extensionBytesWanted > 0) {
      Step(data[i++]);
      continue;
    }
    // The next start code value byte: at k > i - 1 with data[k-1] == 1 and
    // two zeros before it (i >= 4, so data[k-3] exists). Everything up to
    // it changes nothing but the window.
    const uint8_t* one = static_cast<const uint8_t*>(std::memchr(data + i - 1, 1, size - i));
    if (!one) break;
    const size_t k = static_cast<size_t>(one - data) + 1;
    if (one[-1] == 0 && one[-2] == 0) {
      window = (static_cast<uint32_t>(one[-3]) << 24) | 0x00000001u;
      Step(data[k]);
      i = k + 1;
    } else {
      i = k + 1;  // data[k] follows a 1 that starts no start code
    }
  }
  if (size >= 4) {
    window = (static_cast<uint32_t>(data[size - 4]) << 24) |
             (static_cast<uint32_t>(data[size - 3]) << 16) |
             (static_cast<uint32_t>(data[size - 2]) << 8) | data[size - 1];
  }
}

}  // namespace kelm::tools
