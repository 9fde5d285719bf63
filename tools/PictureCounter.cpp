#include "tools/PictureCounter.h"

namespace kelm::tools {

void PictureCounter::Add(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = data[i];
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
      if (byte == 0xB5) extensionBytesWanted = 3;  // extension_start_code
    }
  }
}

}  // namespace kelm::tools
