// SPDX-License-Identifier: GPL-2.0-or-later
// Snapshot output: one chosen frame as an 8-bit RGB PNG, written when that
// frame arrives. The conversion is
// BT.601 with limited range (Y 16-235, Cb/Cr 16-240), chroma upsampled
// bilinearly from where the stream sites it: MPEG-1 between luma samples in
// both directions, MPEG-2 on the left luma column and between rows.
// Interlaced frames are converted as frames.
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tools/output/Output.h"

namespace kelm::tools {

namespace {

uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

// The chroma sample value at luma position (x, y) of one plane.
double Upsample(const uint8_t* plane, int32_t stride, int32_t cw, int32_t ch, double cx,
                double cy) {
  cx = std::clamp(cx, 0.0, static_cast<double>(cw - 1));
  cy = std::clamp(cy, 0.0, static_cast<double>(ch - 1));
  auto x0 = static_cast<int32_t>(cx);
  auto y0 = static_cast<int32_t>(cy);
  int32_t x1 = std::min(x0 + 1, cw - 1);
  int32_t y1 = std::min(y0 + 1, ch - 1);
  double fx = cx - x0;
  double fy = cy - y0;
  const uint8_t* r0 = plane + int64_t{y0} * stride;
  const uint8_t* r1 = plane + int64_t{y1} * stride;
  double top = r0[x0] + (r0[x1] - r0[x0]) * fx;
  double bottom = r1[x0] + (r1[x1] - r1[x0]) * fx;
  return top + (bottom - top) * fy;
}

class PngOutput : public Output {
 public:
  PngOutput(int64_t frameIndex, std::string file, const StreamInfo& described)
      : index(frameIndex), path(std::move(file)), stream(described) {}

  bool Write(const Frame& frame, std::string* error) override {
    frames = frame.index + 1;
    if (frame.index != index) return true;
    written = true;
    std::vector<uint8_t> rgb = ToRgb(frame);
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(frame.width);
    image.height = static_cast<png_uint_32>(frame.height);
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
      *error = "cannot write " + path + ": " + image.message;
      return false;
    }
    return true;
  }

  bool Finish(std::string* error) override {
    if (written) return true;
    *error = "no snapshot written to " + path + ": the stream has no frame " +
             std::to_string(index) + ", only " + std::to_string(frames) + " frames";
    return false;
  }

  std::vector<uint8_t> ToRgb(const Frame& frame) const {
    std::vector<uint8_t> rgb(size_t{3} * static_cast<size_t>(frame.width) *
                             static_cast<size_t>(frame.height));
    const double siteX = stream.fourCC == KELM_FOURCC('M', 'P', '1', 'V') ? 0.5 : 0.0;
    uint8_t* out = rgb.data();
    for (int32_t y = 0; y < frame.height; ++y) {
      const uint8_t* luma = frame.planes[0] + int64_t{y} * frame.strides[0];
      double cy = (y - 0.5) / 2.0;
      for (int32_t x = 0; x < frame.width; ++x) {
        double cx = (x - siteX) / 2.0;
        double l = 1.164383 * (luma[x] - 16);
        double cb = Upsample(frame.planes[1], frame.strides[1], frame.chromaWidth,
                             frame.chromaHeight, cx, cy) -
                    128;
        double cr = Upsample(frame.planes[2], frame.strides[2], frame.chromaWidth,
                             frame.chromaHeight, cx, cy) -
                    128;
        *out++ = Clamp(l + 1.596027 * cr);
        *out++ = Clamp(l - 0.391762 * cb - 0.812968 * cr);
        *out++ = Clamp(l + 2.017232 * cb);
      }
    }
    return rgb;
  }

 private:
  int64_t index;
  std::string path;
  StreamInfo stream;
  bool written = false;
  int64_t frames = 0;  // frames seen so far
};

}  // namespace

std::unique_ptr<Output> OpenPng(const std::string& target, const StreamInfo& stream,
                                std::string* error) {
  size_t colon = target.find(':');
  char* end = nullptr;
  long long index = colon == std::string::npos ? -1 : std::strtoll(target.c_str(), &end, 10);
  if (colon == 0 || colon == std::string::npos || end != target.c_str() + colon || index < 0 ||
      colon + 1 == target.size()) {
    *error = "--snapshot wants N:FILE.png with N a frame number from 0, not '" + target + "'";
    return nullptr;
  }
  // The file is made when its frame arrives: a stream with fewer frames
  // leaves none behind.
  return std::make_unique<PngOutput>(index, target.substr(colon + 1), stream);
}

}  // namespace kelm::tools
