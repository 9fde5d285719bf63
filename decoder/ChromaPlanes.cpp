// SPDX-License-Identifier: GPL-2.0-or-later
#include "decoder/ChromaPlanes.h"

#include <new>

namespace kelm {

namespace {

inline uint8_t Average(unsigned a, unsigned b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

// One output row from two input rows, `a` and `b`.
void HalveRows(const uint8_t* a, const uint8_t* b, bool halveColumns, uint8_t* out, int32_t width) {
  if (!halveColumns) {
    for (int32_t x = 0; x < width; ++x) out[x] = Average(a[x], b[x]);
    return;
  }
  for (int32_t x = 0; x < width; ++x) {
    out[x] = Average(Average(a[2 * x], a[2 * x + 1]), Average(b[2 * x], b[2 * x + 1]));
  }
}

}  // namespace

void HalveChroma(const uint8_t* in, int32_t inWidth, int32_t inHeight, bool progressive,
                 uint8_t* out, int32_t outWidth, int32_t outHeight) {
  const bool halveColumns = inWidth != outWidth;
  const auto row = [&](int32_t r) {
    // Rows beyond the plane (only an odd number of output rows in an
    // interlaced frame, which the syntax rules out) repeat the last one.
    if (r >= inHeight) r = inHeight - 1;
    return in + static_cast<size_t>(r) * static_cast<size_t>(inWidth);
  };
  for (int32_t r = 0; r < outHeight; ++r) {
    const uint8_t* a;
    const uint8_t* b;
    if (progressive) {
      a = row(2 * r);
      b = row(2 * r + 1);
    } else if (r % 2 == 0) {
      a = row(2 * r);
      b = row(2 * r + 2);
    } else {
      a = row(2 * r - 1);
      b = row(2 * r + 1);
    }
    HalveRows(a, b, halveColumns, out + static_cast<size_t>(r) * static_cast<size_t>(outWidth),
              outWidth);
  }
}

bool ChromaPlanes::Reserve(int32_t width, int32_t height) {
  if (planes != nullptr && width == reservedWidth && height == reservedHeight) return true;
  Release();
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
  planes.reset(new (std::nothrow) uint8_t[size * 2]);
  if (planes == nullptr) return false;
  reservedWidth = width;
  reservedHeight = height;
  planeSize = size;
  return true;
}

void ChromaPlanes::Release() {
  planes.reset();
  reservedWidth = reservedHeight = 0;
  planeSize = 0;
}

}  // namespace kelm
