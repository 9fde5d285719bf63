// SPDX-License-Identifier: GPL-2.0-or-later
// Snapshot output: one chosen frame as an 8-bit RGB PNG, written when that
// frame arrives. The conversion is
// BT.601 with limited range (Y 16-235, Cb/Cr 16-240), chroma upsampled
// bilinearly from where the stream sites it: MPEG-1 between luma samples in
// both directions, MPEG-2 on the left luma column and between rows.
// Interlaced frames are converted as frames.
//
// The target is never removed or replaced unless the run succeeds: a
// regular file (or a path that does not exist yet) is written through a
// temporary file beside it, opened before decoding starts and renamed over
// the target when the run finishes well; anything else (a device, a FIFO)
// is opened in place, written when the frame arrives and never removed.
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include "tools/output/Output.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif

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

std::string ErrnoText() { return strerror(errno); }

// The file a regular target resolves to, so that a symbolic link is
// written through, not replaced.
std::string Resolved(const std::string& path) {
#ifdef _WIN32
  return path;
#else
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string resolved = real;
  free(real);
  return resolved;
#endif
}

class PngOutput : public Output {
 public:
  PngOutput(int64_t frameIndex, std::string chosenPath, const StreamInfo& described)
      : index(frameIndex), path(std::move(chosenPath)), stream(described) {}
  PngOutput(const PngOutput&) = delete;
  PngOutput& operator=(const PngOutput&) = delete;
  // A temporary that was never renamed goes; a finished target stays.
  ~PngOutput() override {
    if (file) fclose(file);
    if (!temporary.empty()) remove(temporary.c_str());
  }

  // Opens the temporary beside a regular (or missing) target, or the target
  // itself when it is anything else.
  bool Open(std::string* error) {
    struct stat st = {};
    bool exists = stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
      int fd = open(path.c_str(), O_WRONLY | O_BINARY);
      file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
      if (!file) {
        *error = "cannot write " + path + ": " + ErrnoText();
        if (fd >= 0) close(fd);
        return false;
      }
      return true;
    }
    target = exists ? Resolved(path) : path;
    madeTarget = !exists;
    // A name of its own in the target's folder, so that the rename stays
    // within one file system.
    size_t slash = target.find_last_of(kSeparators);
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      temporary = folder + "." + base + "." + std::to_string(getpid()) + "-" +
                  std::to_string(attempt) + ".tmp";
      fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
      *error = "cannot write " + path + ": cannot make a temporary file beside it: " + ErrnoText();
      if (fd >= 0) {
        close(fd);
        remove(temporary.c_str());
      }
      temporary.clear();
      return false;
    }
#ifndef _WIN32
    // A replaced file keeps its permissions.
    if (exists) fchmod(fd, st.st_mode & 07777);
#endif
    return true;
  }

  bool Write(const Frame& frame, std::string* error) override {
    frames = frame.index + 1;
    if (frame.index != index) return true;
    std::vector<uint8_t> rgb = ToRgb(frame);
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(frame.width);
    image.height = static_cast<png_uint_32>(frame.height);
    image.format = PNG_FORMAT_RGB;
    // Unlike png_image_write_to_file, writing to a stream never removes
    // anything when it fails.
    errno = 0;
    bool encoded = png_image_write_to_stdio(&image, file, 0, rgb.data(), 0, nullptr) != 0;
    // A failed write says why in errno; libpng's own message says less.
    std::string why = errno != 0 ? ErrnoText() : encoded ? std::string() : image.message;
    png_image_free(&image);
    bool flushed = encoded && fflush(file) == 0;
    if (encoded && !flushed) why = ErrnoText();
    bool closed = fclose(file) == 0;
    if (flushed && !closed) why = ErrnoText();
    file = nullptr;
    if (!encoded || !flushed || !closed) {
      *error = "cannot write " + path + ": " + why;
      return false;
    }
    written = true;
    return true;
  }

  bool Finish(std::string* error) override {
    if (!written) {
      *error = "no snapshot written to " + path + ": the stream has no frame " +
               std::to_string(index) + ", only " + std::to_string(frames) + " frames";
      Discard();
      return false;
    }
    if (temporary.empty()) return true;
    std::error_code failed;
    std::filesystem::rename(temporary, target, failed);
    if (failed) {
      *error = "cannot write " + path + ": " + failed.message();
      Discard();
      return false;
    }
    temporary.clear();
    renamed = true;
    return true;
  }

  void Discard() override {
    if (file) fclose(file);
    file = nullptr;
    if (!temporary.empty()) remove(temporary.c_str());
    temporary.clear();
    if (renamed && madeTarget) remove(target.c_str());
    renamed = false;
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
#ifdef _WIN32
  static constexpr const char* kSeparators = "/\\";
#else
  static constexpr const char* kSeparators = "/";
#endif

  int64_t index;
  std::string path;  // as given
  StreamInfo stream;
  FILE* file = nullptr;     // the temporary, or the target written in place
  std::string target;       // a regular target, links resolved
  std::string temporary;    // beside the target until renamed over it
  bool madeTarget = false;  // the target did not exist before this run
  bool renamed = false;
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
  // The target appears only when the run succeeds: a stream with fewer
  // frames leaves nothing behind.
  auto output = std::make_unique<PngOutput>(index, target.substr(colon + 1), stream);
  if (!output->Open(error)) return nullptr;
  return output;
}

}  // namespace kelm::tools
