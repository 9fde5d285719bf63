#include "tools/RepeatDetector.h"

#include <cstring>

namespace kelm::tools {

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;

uint64_t Rotate(uint64_t v, int n) { return (v << n) | (v >> (64 - n)); }

uint64_t Mix(uint64_t h, uint64_t word) {
  h ^= Rotate(word * kPrime2, 31) * kPrime1;
  return Rotate(h, 27) * kPrime1 + 0x165667B19E3779F9ull;
}

uint64_t HashRow(uint64_t h, const uint8_t* row, int32_t width) {
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    uint64_t word;
    std::memcpy(&word, row + x, sizeof word);
    h = Mix(h, word);
  }
  uint64_t tail = 0;
  for (int32_t shift = 0; x < width; ++x, shift += 8) tail |= uint64_t{row[x]} << shift;
  return Mix(h, tail ^ static_cast<uint64_t>(width));
}

bool SameLayout(const VideoFrame& a, const VideoFrame& b) {
  for (int p = 0; p < 3; ++p) {
    if (a.planes[p] != b.planes[p] || a.strides[p] != b.strides[p]) return false;
  }
  return a.width == b.width && a.height == b.height && a.keyFrame == b.keyFrame &&
         a.duration == b.duration;
}

bool StartsAfter(const VideoFrame& frame, const VideoFrame& last) {
  if (frame.startTime == KELM_NO_TIME || last.startTime == KELM_NO_TIME) {
    return frame.startTime == last.startTime;
  }
  return frame.startTime > last.startTime;
}

}  // namespace

uint64_t RepeatDetector::HashPlanes(const VideoFrame& frame) {
  const int32_t cw = (frame.width + 1) / 2;
  const int32_t ch = (frame.height + 1) / 2;
  const int32_t widths[3] = {frame.width, cw, cw};
  const int32_t heights[3] = {frame.height, ch, ch};
  uint64_t h = kPrime2;
  for (int p = 0; p < 3; ++p) {
    for (int32_t y = 0; y < heights[p]; ++y) {
      h = HashRow(h, frame.planes[p] + int64_t{y} * frame.strides[p], widths[p]);
    }
  }
  return h;
}

bool RepeatDetector::IsRepeat(const VideoFrame& frame, bool adjacent) {
  uint64_t hash = HashPlanes(frame);
  bool repeat = have_ && adjacent && SameLayout(frame, last_) && StartsAfter(frame, last_) &&
                hash == lastHash_;
  have_ = true;
  last_ = frame;
  lastHash_ = hash;
  return repeat;
}

}  // namespace kelm::tools
