// SPDX-License-Identifier: GPL-2.0-or-later
// Streams for the stand-in module (FakeModule.cpp), whose pictures are known
// exactly.
#ifndef KELM_TESTS_TOOLS_FAKESTREAM_H
#define KELM_TESTS_TOOLS_FAKESTREAM_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelm::test {

// A picture of the fake stream: value, buffer, flags (1 repeat, 2 key).
struct FakePicture {
  uint8_t value, buffer, flags;
};

// A sequence header for 16x16, square samples, 25 fps, padded to 14 bytes,
// then the pictures, 7 bytes each.
inline std::vector<uint8_t> FakeStream(const std::vector<FakePicture>& pictures) {
  std::vector<uint8_t> s = {0,    0,    1,    0xB3, 0x01, 0x00, 0x10,
                            0x13, 0xFF, 0xFF, 0xE0, 0xFF, 0xFF, 0xFF};
  for (const FakePicture& p : pictures) {
    const uint8_t bytes[] = {0, 0, 1, 0, p.value, p.buffer, p.flags};
    s.insert(s.end(), bytes, bytes + sizeof bytes);
  }
  return s;
}

// The pictures used by most tests: a key frame, then B-like pictures in one
// buffer, one of them handed out twice, then a copy in another buffer. Six
// frames, the fourth a repeat.
inline const std::vector<FakePicture> kPictures = {
    {10, 0, 2}, {20, 2, 0}, {30, 2, 1}, {40, 2, 0}, {40, 1, 0},
};

// The bytes of one 16x16 frame's visible 4:2:0 planes.
constexpr size_t kFrameBytes = 16 * 16 + 2 * 8 * 8;

}  // namespace kelm::test

#endif  // KELM_TESTS_TOOLS_FAKESTREAM_H
