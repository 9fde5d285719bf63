// SPDX-License-Identifier: GPL-2.0-or-later
// The frames a library driver hands out (LibraryDriver.h), copied with
// their visible samples only, rows packed, for tests that compare pictures.
#ifndef KELM_TESTS_SUPPORT_COLLECTEDFRAMES_H
#define KELM_TESTS_SUPPORT_COLLECTEDFRAMES_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/support/LibraryDriver.h"

namespace kelm::test {

struct Frame {
  int width = 0;
  int height = 0;
  int type = 0;                    // the picture's coding type
  std::vector<uint8_t> planes[3];  // visible samples, rows packed
};

// A frame callback of the library drivers: CONTEXT is a std::vector<Frame>.
inline void CollectFrame(void* context, const KelmDecodedFrame* f) {
  auto* frames = static_cast<std::vector<Frame>*>(context);
  Frame out;
  out.width = f->width;
  out.height = f->height;
  out.type = f->codingType;
  for (int p = 0; p < 3; ++p) {
    const int w = p ? f->chromaWidth : f->width;
    const int h = p ? f->chromaHeight : f->height;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = f->planes[p] + static_cast<std::ptrdiff_t>(y) * f->strides[p];
      out.planes[p].insert(out.planes[p].end(), row, row + w);
    }
  }
  frames->push_back(std::move(out));
}

}  // namespace kelm::test

#endif
