// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/FrameHash.h"

#include <cstdio>

#include "tools/FrameRows.h"

namespace kelm::test {

// Reduces decoded pictures to a size and a 64-bit hash, so that whole decodes compare as lists.
// Host frames and library frames both end in tools::HashVisible. The two digest functions hand
// Collect to a driver with their result vector as its context, and it appends one digest per
// reported picture.
uint64_t HashPlanes(const uint8_t* const planes[3], const int32_t strides[3], int32_t width,
                    int32_t height, int32_t chromaWidth, int32_t chromaHeight) {
  return tools::HashVisible(
      tools::VisiblePlanesOf(planes, strides, width, height, chromaWidth, chromaHeight));
}

uint64_t HashFrame(const VideoFrame& frame) {
  return tools::HashVisible(tools::VisiblePlanesOf(frame));
}

uint64_t HashFrame(const KelmDecodedFrame& frame) {
  return HashPlanes(frame.planes, frame.strides, frame.width, frame.height, frame.chromaWidth,
                    frame.chromaHeight);
}

std::string ToString(const FrameDigest& digest) {
  // The longest text is two numbers of 11 characters, 'x', ':' and 16 hex digits, 40 characters,
  // so 64 never truncates.
  char text[64];
  std::snprintf(text, sizeof text, "%dx%d:%016llx", digest.width, digest.height,
                static_cast<unsigned long long>(digest.hash));
  return text;
}

namespace {

void Collect(void* context, const KelmDecodedFrame* frame) {
  // The hash is taken inside the callback because the planes belong to the decoder, which the
  // driver closes before it returns.
  static_cast<std::vector<FrameDigest>*>(context)->push_back(
      {frame->width, frame->height, HashFrame(*frame)});
}

}  // namespace

std::vector<FrameDigest> PristineDigests(const std::vector<uint8_t>& stream, size_t chunk,
                                         bool appendEnd) {
  std::vector<FrameDigest> out;
  KelmDecodePristine(stream.data(), stream.size(), chunk, appendEnd, Collect, &out);
  return out;
}

std::vector<FrameDigest> PatchedDigests(const std::vector<uint8_t>& stream, size_t chunk,
                                        bool appendEnd) {
  std::vector<FrameDigest> out;
  KelmDecodePatched(stream.data(), stream.size(), chunk, appendEnd, Collect, &out);
  return out;
}

}  // namespace kelm::test
