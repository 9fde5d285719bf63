// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/mpeg2ext/StreamScan.h"

#include <gtest/gtest.h>

namespace kelm::test {

// The header declares this extern, which gives it external linkage; a namespace-scope const would
// otherwise be local to this file.
const Bytes kSequenceEnd = {0, 0, 1, kSequenceEndCode};

namespace {

bool IsSliceCode(uint8_t code) { return code >= 0x01 && code <= 0xaf; }

}  // namespace

std::vector<StartCode> FindStartCodes(const Bytes& bytes) {
  std::vector<StartCode> out;
  size_t i = 0;
  // The code byte must be there too, so a prefix in the last three bytes is not reported, and
  // input shorter than four bytes gives an empty list.
  while (i + 3 < bytes.size()) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      out.push_back({i, bytes[i + 3]});
      // Skips the code byte as well, so a picture code's 00 cannot begin another prefix: 00 00 01
      // 00 00 01 b3 holds one start code, at 0.
      i += 4;
    } else {
      ++i;
    }
  }
  return out;
}

std::vector<PictureRecord> FindPictures(const Bytes& bytes) {
  std::vector<PictureRecord> out;
  const std::vector<StartCode> codes = FindStartCodes(bytes);
  bool pendingFirstField = false;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i].code != kPictureCode) continue;
    const size_t p = codes[i].offset + 4;
    // Later codes lie nearer the end still, so none of them could have its two header bytes
    // either.
    if (p + 2 > bytes.size()) break;
    PictureRecord picture{};
    picture.offset = codes[i].offset;
    picture.temporalReference = (bytes[p] << 2) | (bytes[p + 1] >> 6);
    picture.codingType = (bytes[p + 1] >> 3) & 7;
    picture.structure = 3;
    size_t j = i + 1;
    for (; j < codes.size() && !IsSliceCode(codes[j].code); ++j) {
      const size_t e = codes[j].offset + 4;
      if (codes[j].code == kExtensionCode && !picture.hasCodingExtension && e + 4 <= bytes.size() &&
          (bytes[e] >> 4) == 8) {
        picture.hasCodingExtension = true;
        picture.codingExtensionOffset = codes[j].offset;
        picture.structure = bytes[e + 2] & 3;
        picture.topFieldFirst = bytes[e + 3] >> 7;
        picture.repeatFirstField = (bytes[e + 3] >> 1) & 1;
      }
      // A picture without slices ends here. j stays on this code, so the slice loop below does not
      // move and this becomes the stop code.
      if (codes[j].code == kPictureCode || codes[j].code == kGopCode ||
          codes[j].code == kSequenceHeaderCode || codes[j].code == kSequenceEndCode) {
        break;
      }
    }
    while (j < codes.size() && IsSliceCode(codes[j].code)) ++j;
    if (j < codes.size()) {
      picture.stopCodeByte = codes[j].offset + 3;
      picture.stopCode = codes[j].code;
    }
    // Field pictures alternate between first and second: structures 1, 2, 1 give true, false,
    // true. A frame picture clears the pairing, so the next field counts as a first one.
    if (picture.structure != 3) {
      picture.firstField = !pendingFirstField;
      pendingFirstField = !pendingFirstField;
    } else {
      pendingFirstField = false;
    }
    out.push_back(picture);
  }
  return out;
}

size_t FindCode(const Bytes& bytes, uint8_t code, size_t from) {
  for (const StartCode& c : FindStartCodes(bytes)) {
    if (c.offset >= from && c.code == code) return c.offset;
  }
  ADD_FAILURE() << "no start code " << static_cast<int>(code) << " at or after " << from;
  return bytes.size();
}

size_t NextStartCode(const Bytes& bytes, size_t from) {
  for (const StartCode& c : FindStartCodes(bytes)) {
    if (c.offset >= from) return c.offset;
  }
  return bytes.size();
}

Bytes Cut(const Bytes& bytes, size_t from, size_t to) {
  // to is clamped before from is compared with it, so a range wholly past the end comes out empty:
  // 12 to 20 of ten bytes becomes 10 to 10.
  if (to > bytes.size()) to = bytes.size();
  if (from > to) from = to;
  return Bytes(bytes.begin() + static_cast<ptrdiff_t>(from),
               bytes.begin() + static_cast<ptrdiff_t>(to));
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace kelm::test
