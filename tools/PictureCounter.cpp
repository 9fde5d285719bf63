#include "tools/PictureCounter.h"

namespace kelm::tools {

void PictureCounter::Add(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = data[i];
    if (extensionBytesWanted_ > 0) {
      extension_[3 - extensionBytesWanted_] = byte;
      if (--extensionBytesWanted_ == 0) {
        // Picture coding extension (identifier 8): picture_structure is the
        // low two bits of its third byte; 3 is a frame picture.
        if ((extension_[0] >> 4) == 8 && (extension_[2] & 3) != 3) ++fieldPictures_;
      }
    }
    window_ = (window_ << 8) | byte;
    if ((window_ & 0xFFFFFF00u) == 0x00000100u) {
      if (byte == 0x00) ++pictures_;                // picture_start_code
      if (byte == 0xB5) extensionBytesWanted_ = 3;  // extension_start_code
    }
  }
}

}  // namespace kelm::tools
