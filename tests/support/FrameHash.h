// SPDX-License-Identifier: GPL-2.0-or-later
// Digests of decoded pictures over their visible samples only, row by row,
// so that a stride never leaks into a digest.
#ifndef KELM_TESTS_SUPPORT_FRAMEHASH_H
#define KELM_TESTS_SUPPORT_FRAMEHASH_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/HostRecords.h"
#include "tests/support/LibraryDriver.h"

namespace kelm::test {

// The visible rows of the three planes, digested by tools::HashVisible.
uint64_t HashPlanes(const uint8_t* const planes[3], const int32_t strides[3], int32_t width,
                    int32_t height, int32_t chromaWidth, int32_t chromaHeight);

// A delivered 4:2:0 frame.
uint64_t HashFrame(const VideoFrame& frame);
// A picture released by the plain library driver.
uint64_t HashFrame(const KelmDecodedFrame& frame);

struct FrameDigest {
  int32_t width = 0;
  int32_t height = 0;
  uint64_t hash = 0;
  bool operator==(const FrameDigest& o) const {
    return width == o.width && height == o.height && hash == o.hash;
  }
};
std::string ToString(const FrameDigest& digest);

// Every picture that the plain driver reports for `stream`, decoded by the
// pristine or the patched library in one block, with a sequence end code
// appended.
std::vector<FrameDigest> PristineDigests(const std::vector<uint8_t>& stream, size_t chunk = 0,
                                         bool appendEnd = true);
std::vector<FrameDigest> PatchedDigests(const std::vector<uint8_t>& stream, size_t chunk = 0,
                                        bool appendEnd = true);

}  // namespace kelm::test

#endif  // KELM_TESTS_SUPPORT_FRAMEHASH_H
