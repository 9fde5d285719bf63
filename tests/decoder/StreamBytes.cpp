// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/decoder/StreamBytes.h"

namespace kelm::test {

// Finds start codes by linear scan; the offsets then serve to read picture types or copy ranges.
const Bytes kSequenceEnd = {0, 0, 1, 0xb7};

std::vector<size_t> StartCodes(const Bytes& stream, uint8_t code) {
  std::vector<size_t> out;
  // Adding to i avoids size() - 3, which would wrap on shorter streams.
  for (size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == code) {
      out.push_back(i);
    }
  }
  return out;
}

// Bits 5 to 3 of byte 5: 0x10 gives 2. Callers keep offset + 5 in range.
int PictureType(const Bytes& stream, size_t offset) { return (stream[offset + 5] >> 3) & 7; }

Bytes Slice(const Bytes& stream, size_t begin, size_t end) {
  return Bytes(stream.begin() + static_cast<std::ptrdiff_t>(begin),
               stream.begin() + static_cast<std::ptrdiff_t>(end));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace kelm::test
