// SPDX-License-Identifier: GPL-2.0-or-later
// Reads an elementary stream's start codes and picture coding extensions
// straight from its bytes, independently of the library, so that tests can
// say what the library ought to report at each picture.
#ifndef KELM_TESTS_MPEG2EXT_STREAMSCAN_H
#define KELM_TESTS_MPEG2EXT_STREAMSCAN_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelm::test {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kPictureCode = 0x00;
constexpr uint8_t kExtensionCode = 0xb5;
constexpr uint8_t kSequenceHeaderCode = 0xb3;
constexpr uint8_t kSequenceEndCode = 0xb7;
constexpr uint8_t kGopCode = 0xb8;

struct StartCode {
  size_t offset;  // of the first 00 of the prefix
  uint8_t code;   // the byte after 00 00 01
};

// Every start code, found the way the library's parser finds them: after a
// code byte the search starts afresh behind it.
std::vector<StartCode> FindStartCodes(const Bytes& bytes);

struct PictureRecord {
  size_t offset;  // of the picture start code
  int temporalReference;
  int codingType;  // 1 I, 2 P, 3 B, 4 D
  bool hasCodingExtension;
  size_t codingExtensionOffset;  // of its start code
  int structure;                 // picture_structure; 3 for MPEG-1
  int topFieldFirst;
  int repeatFirstField;
  bool firstField;  // the first of two field pictures
  // The code byte (offset + 3) of the first start code that is not a slice
  // start code after the picture's slices, or 0 when its slices run to the
  // end of the bytes: where the parser stops when the picture has ended.
  size_t stopCodeByte;
  uint8_t stopCode;
};

// The pictures in coding order. A picture's coding extension is the first
// extension start code with identifier 8 between its picture start code and
// its first slice.
std::vector<PictureRecord> FindPictures(const Bytes& bytes);

// The offset of the first start code `code` at or after `from`; fails the
// calling test and returns the size of the bytes when there is none.
size_t FindCode(const Bytes& bytes, uint8_t code, size_t from = 0);

// The offset of the first start code at or after `from`, found as
// FindStartCodes finds them; the size of the bytes when there is none.
size_t NextStartCode(const Bytes& bytes, size_t from);

Bytes Cut(const Bytes& bytes, size_t from, size_t to);
Bytes Join(std::initializer_list<Bytes> parts);

extern const Bytes kSequenceEnd;

}  // namespace kelm::test

#endif  // KELM_TESTS_MPEG2EXT_STREAMSCAN_H
