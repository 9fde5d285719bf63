// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/output/Output.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <numeric>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#ifndef O_BINARY
// On a platform without a separate text mode the flag is missing; zero leaves the open flags
// unchanged.
#define O_BINARY 0
#endif

namespace kelm::tools {

namespace {

constexpr OutputKind kOutputKinds[] = {
    {"y4m", OpenY4m}, {"yuv", OpenRawYuv}, {"timings", OpenTimings}, {"framemd5", OpenFrameMd5},
#ifdef KELM_DECODE_HAVE_PNG
    {"png", OpenPng},
#endif
};

}  // namespace

// The match is exact and case-sensitive, and the result points into the static table, so the
// caller must not free it.
const OutputKind* FindOutputKind(const std::string& name) {
  for (const OutputKind& kind : kOutputKinds) {
    if (name == kind.name) return &kind;
  }
  return nullptr;
}

StreamInfo StreamInfoFromFormat(const VideoFormat& format) {
  StreamInfo stream;
  stream.fourCC = format.fourCC;
  stream.frameRate = FrameRateFraction(format.frameRate);
  stream.interlaced = format.interlaced;
  stream.aspectX = format.aspectX;
  stream.aspectY = format.aspectY;
  stream.aspectKnown = format.fourCC != 0;
  return stream;
}

// The frame borrows the record's plane pointers and copies no pixels, so it is usable only while
// the record's planes are.
Frame FrameFromRecord(const VideoFrame& record, int64_t index, bool repeated) {
  Frame frame;
  for (int p = 0; p < 3; ++p) {
    frame.planes[p] = record.planes[p];
    frame.strides[p] = record.strides[p];
  }
  frame.width = record.width;
  frame.height = record.height;
  frame.chromaWidth = (record.width + 1) / 2;
  frame.chromaHeight = (record.height + 1) / 2;
  frame.index = index;
  frame.startTime = record.startTime;
  frame.duration = record.duration;
  frame.keyFrame = record.keyFrame != 0;
  frame.repeated = repeated;
  return frame;
}

Rational Reduce(int64_t num, int64_t den) {
  if (num == 0 && den == 0) return {0, 0};
  int64_t g = std::gcd(num, den);
  if (g == 0) g = 1;
  // std::gcd is never negative, so giving it the denominator's sign makes the returned denominator
  // positive: 3/-6 becomes -1/2.
  if (den < 0) g = -g;
  return {num / g, den / g};
}

Rational FrameRateFraction(double framesPerSecond) {
  // Written as a negated comparison so that NaN is rejected too.
  if (!(framesPerSecond > 0) || !std::isfinite(framesPerSecond) || framesPerSecond > 1e6) {
    return {0, 0};
  }
  double n1001 = framesPerSecond * 1001.0;
  double nearest = std::round(n1001);
  // The tolerance is relative, to absorb rounding in the double. 25 gives 25025/1001, reduced to
  // 25/1; 12.5 gives 12512.5, too far from a whole number, and falls through to 12500/1000, or
  // 25/2.
  if (std::fabs(n1001 - nearest) < 1e-6 * n1001) {
    return Reduce(static_cast<int64_t>(nearest), 1001);
  }
  return Reduce(std::llround(framesPerSecond * 1000.0), 1000);
}

Rational SampleAspect(const StreamInfo& stream, int32_t width, int32_t height) {
  if (!stream.aspectKnown || width <= 0 || height <= 0) return {0, 0};
  // Must precede the next test, which would report 0:0 as unknown.
  if (stream.aspectX == 0 && stream.aspectY == 0) return {1, 1};
  if (stream.aspectX <= 0 || stream.aspectY <= 0) return {0, 0};
  // Display aspect is sample aspect times width/height, hence the cross-multiplication: 16*576
  // over 9*720 is 9216/6480, or 64/45. Widening first avoids 32-bit overflow.
  return Reduce(int64_t{stream.aspectX} * height, int64_t{stream.aspectY} * width);
}

OutputFile::~OutputFile() {
  if (ownsFile && file) fclose(file);
}

bool OutputFile::Open(const std::string& target, std::string* error) {
  path = target == "-" ? "standard output" : target;
  if (target == "-") {
#ifdef _WIN32
    // In text mode Windows would expand each newline byte and corrupt binary frames.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    file = stdout;
    return true;
  }
  given = target;
  // Made here, or else there before: only a file this run made is removed
  // when the run fails, and one that was there is opened without emptying
  // it, so that a run that fails before its first write leaves it as it was.
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY, 0666);
  created = fd >= 0;
  // Any other error, such as a missing folder, skips the second open and keeps its errno for the
  // message.
  if (!created && errno == EEXIST) {
    fd = open(target.c_str(), O_WRONLY | O_BINARY);
    struct stat st = {};
    // Devices and FIFOs have nothing to empty.
    emptyFirst = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  }
  // Unlike fopen, fdopen with "wb" does not truncate, so old contents survive until EmptyFirst.
  file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!file) {
    *error = "cannot write " + target + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    Discard();
    return false;
  }
  ownsFile = true;
  return true;
}

bool OutputFile::EmptyFirst() {
  if (!emptyFirst) return true;
  // Cleared before the attempt, so truncation is tried once; a failure stays in `failed` and
  // blocks later writes.
  emptyFirst = false;
#ifdef _WIN32
  if (_chsize(_fileno(file), 0) != 0) failed = true;
#else
  if (ftruncate(fileno(file), 0) != 0) failed = true;
#endif
  return !failed;
}

bool OutputFile::Write(const void* data, size_t size) {
  if (failed || !EmptyFirst()) return false;
  if (size > 0 && fwrite(data, 1, size, file) != size) failed = true;
  return !failed;
}

bool OutputFile::Printf(const char* format, ...) {
  if (failed || !EmptyFirst()) return false;
  va_list args;
  va_start(args, format);
  if (vfprintf(file, format, args) < 0) failed = true;
  va_end(args);
  return !failed;
}

bool OutputFile::Close(std::string* error) {
  // Even a successful run that wrote nothing must leave an existing file empty, not with stale
  // contents.
  if (file && !failed) EmptyFirst();
  // Standard output is flushed but never closed here, since ownsFile is false for it.
  if (file && fflush(file) != 0) failed = true;
  if (ownsFile && file && fclose(file) != 0) failed = true;
  file = nullptr;
  ownsFile = false;
  if (failed) *error = "cannot write " + path + ": " + strerror(errno);
  return !failed;
}

// Also works after Close, because `created` and `given` outlive the stream. Closing comes before
// removal, as Windows refuses to remove an open file.
void OutputFile::Discard() {
  if (ownsFile && file) fclose(file);
  file = nullptr;
  ownsFile = false;
  if (created) remove(given.c_str());
  created = false;
}

}  // namespace kelm::tools
