// SPDX-License-Identifier: GPL-2.0-or-later
// The visible samples of a planar picture, row by row: every reader of
// pixels (the outputs, the repeat detector, the tests' and the benchmark's
// digests) walks the same rows, so a stride or the padding past the visible
// width never reaches a file or a digest. Header-only: the tests and the
// benchmark use it without linking the tool.
#ifndef KELM_TOOLS_FRAMEROWS_H
#define KELM_TOOLS_FRAMEROWS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/HostRecords.h"

namespace kelm::tools {

// One row's visible samples.
struct RowSpan {
  const uint8_t* data;
  size_t size;
};

// A plane's visible area: `height` rows of `width` samples, `stride` bytes
// apart.
struct VisiblePlane {
  const uint8_t* data = nullptr;
  int32_t stride = 0;
  int32_t width = 0;
  int32_t height = 0;

  RowSpan Row(int32_t y) const {
    return {data + int64_t{y} * stride, static_cast<size_t>(width > 0 ? width : 0)};
  }
  int64_t Bytes() const { return width > 0 && height > 0 ? int64_t{width} * height : 0; }
};

// Y, Cb, Cr.
struct VisiblePlanes {
  VisiblePlane planes[3];
};

inline VisiblePlanes VisiblePlanesOf(const uint8_t* const planes[3], const int32_t strides[3],
                                     int32_t width, int32_t height, int32_t chromaWidth,
                                     int32_t chromaHeight) {
  VisiblePlanes v;
  v.planes[0] = {planes[0], strides[0], width, height};
  for (int p = 1; p < 3; ++p) v.planes[p] = {planes[p], strides[p], chromaWidth, chromaHeight};
  return v;
}

// A delivered frame: 4:2:0, chroma (width + 1) / 2 by (height + 1) / 2.
inline VisiblePlanes VisiblePlanesOf(const VideoFrame& frame) {
  const uint8_t* const planes[3] = {frame.planes[0], frame.planes[1], frame.planes[2]};
  return VisiblePlanesOf(planes, frame.strides, frame.width, frame.height, (frame.width + 1) / 2,
                         (frame.height + 1) / 2);
}

// Calls `visit(RowSpan)` for every visible row, Y first, then Cb, then Cr;
// stops at the first call that returns false and returns false then.
template <typename Visit>
bool ForEachRow(const VisiblePlanes& v, Visit&& visit) {
  for (const VisiblePlane& plane : v.planes) {
    for (int32_t y = 0; y < plane.height; ++y) {
      if (!visit(plane.Row(y))) return false;
    }
  }
  return true;
}

// A 64-bit digest of the visible samples, eight at a time. Equal pictures
// give equal digests whatever their strides; rows of other widths mix in
// their width.
inline uint64_t HashVisible(const VisiblePlanes& v) {
  constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
  constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
  auto rotate = [](uint64_t x, int n) { return (x << n) | (x >> (64 - n)); };
  auto mix = [&](uint64_t h, uint64_t word) {
    h ^= rotate(word * kPrime2, 31) * kPrime1;
    return rotate(h, 27) * kPrime1 + 0x165667B19E3779F9ull;
  };
  uint64_t h = kPrime2;
  ForEachRow(v, [&](RowSpan row) {
    size_t x = 0;
    for (; x + 8 <= row.size; x += 8) {
      uint64_t word;
      std::memcpy(&word, row.data + x, sizeof word);
      h = mix(h, word);
    }
    uint64_t tail = 0;
    for (int shift = 0; x < row.size; ++x, shift += 8) tail |= uint64_t{row.data[x]} << shift;
    h = mix(h, tail ^ static_cast<uint64_t>(row.size));
    return true;
  });
  return h;
}

}  // namespace kelm::tools

#endif  // KELM_TOOLS_FRAMEROWS_H
