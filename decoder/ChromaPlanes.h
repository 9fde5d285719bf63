// SPDX-License-Identifier: GPL-2.0-or-later
// 4:2:0 chroma planes for sequences coded 4:2:2 or 4:4:4.
//
// The host takes every frame as 4:2:0. For a 4:2:0 sequence the frame
// points into the library's own picture buffers; for the other chroma
// formats the instance converts each delivered picture's chroma into planes
// of its own, of half the coded width and half the coded height, with the
// same arithmetic on every build so that every build gives the same bytes.
#ifndef KELM_DECODER_CHROMAPLANES_H
#define KELM_DECODER_CHROMAPLANES_H

#include <cstdint>
#include <memory>

namespace kelm {

// Halves one chroma plane of `inWidth` x `inHeight` samples (pitch
// `inWidth`) into `out`, `outWidth` x `outHeight` samples (pitch
// `outWidth`). `inWidth` is `outWidth` (4:2:2) or twice it (4:4:4; each row
// is first halved: c[x] = (in[2x] + in[2x+1] + 1) >> 1); `inHeight` is
// twice `outHeight`. A progressive frame averages row pairs 2r and 2r+1;
// an interlaced one halves each field on its own: even output rows average
// rows 2r and 2r+2, odd ones 2r-1 and 2r+1.
void HalveChroma(const uint8_t* in, int32_t inWidth, int32_t inHeight, bool progressive,
                 uint8_t* out, int32_t outWidth, int32_t outHeight);

class ChromaPlanes {
 public:
  // Makes room for two planes of `width` x `height` samples, keeping the
  // planes held when they already have that size. False when memory cannot
  // be obtained; nothing is held then.
  bool Reserve(int32_t width, int32_t height);
  void Release();

  uint8_t* Cb() const { return planes.get(); }
  uint8_t* Cr() const { return planes.get() + planeSize; }

 private:
  std::unique_ptr<uint8_t[]> planes;
  int32_t reservedWidth = 0;
  int32_t reservedHeight = 0;
  size_t planeSize = 0;
};

}  // namespace kelm

#endif  // KELM_DECODER_CHROMAPLANES_H
