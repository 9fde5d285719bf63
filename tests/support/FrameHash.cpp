#include "tests/support/FrameHash.h"

#include <cstdio>

namespace kelm::test {

uint64_t HashPlanes(const uint8_t* const planes[3], const int32_t strides[3], int32_t width,
                    int32_t height, int32_t chromaWidth, int32_t chromaHeight) {
  uint64_t h = 1469598103934665603ull;
  for (int p = 0; p < 3; ++p) {
    const int32_t w = p == 0 ? width : chromaWidth;
    const int32_t rows = p == 0 ? height : chromaHeight;
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t* row = planes[p] + static_cast<ptrdiff_t>(r) * strides[p];
      for (int32_t x = 0; x < w; ++x) {
        h ^= row[x];
        h *= 1099511628211ull;
      }
    }
  }
  return h;
}

uint64_t HashFrame(const VideoFrame& frame) {
  const uint8_t* const planes[3] = {frame.planes[0], frame.planes[1], frame.planes[2]};
  return HashPlanes(planes, frame.strides, frame.width, frame.height, (frame.width + 1) / 2,
                    (frame.height + 1) / 2);
}

uint64_t HashFrame(const KelmDecodedFrame& frame) {
  return HashPlanes(frame.planes, frame.strides, frame.width, frame.height, frame.chromaWidth,
                    frame.chromaHeight);
}

std::string ToString(const FrameDigest& digest) {
  char text[64];
  std::snprintf(text, sizeof text, "%dx%d:%016llx", digest.width, digest.height,
                static_cast<unsigned long long>(digest.hash));
  return text;
}

namespace {

void Collect(void* context, const KelmDecodedFrame* frame) {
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
