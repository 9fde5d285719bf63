// SPDX-License-Identifier: GPL-2.0-or-later
// Output modules: each receives every delivered frame in order. main picks
// them by name from the constant table in Output.cpp.
#ifndef KELM_TOOLS_OUTPUT_OUTPUT_H
#define KELM_TOOLS_OUTPUT_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/HostRecords.h"
#include "tools/FrameRows.h"

namespace kelm::tools {

struct Rational {
  int64_t num = 0;
  int64_t den = 0;
  bool operator==(const Rational& o) const { return num == o.num && den == o.den; }
};

// What the probe said about the stream, in the terms the outputs need.
struct StreamInfo {
  uint32_t fourCC = 0;     // as probed: "MP1V" or "MP2V"; 0 when not found
  Rational frameRate;      // frames per second, reduced; 0/0 when unknown
  int32_t interlaced = 0;  // 0 progressive, -1 interlaced
  // Display aspect ratio as probed: 4:3, 16:9, 0:0 (square samples), or
  // aspectKnown false when the probe found no sequence header.
  int32_t aspectX = 0;
  int32_t aspectY = 0;
  bool aspectKnown = false;
};

// The stream description for what the probe wrote into `format`: the frame
// rate as an exact fraction (FrameRateFraction), the aspect ratio known only
// when the probe found a sequence header (a FourCC).
StreamInfo StreamInfoFromFormat(const VideoFormat& format);

// One delivered frame, visible area only.
struct Frame {
  const uint8_t* planes[3] = {};
  int32_t strides[3] = {};
  int32_t width = 0;
  int32_t height = 0;
  int32_t chromaWidth = 0;   // (width + 1) / 2
  int32_t chromaHeight = 0;  // (height + 1) / 2
  int64_t index = 0;         // 0-based, every delivered frame counts
  TimeCode startTime = KELM_NO_TIME;
  int32_t duration = 0;
  bool keyFrame = false;
  bool repeated = false;

  VisiblePlanes Visible() const {
    return VisiblePlanesOf(planes, strides, width, height, chromaWidth, chromaHeight);
  }
};

// The frame's visible planes, ready to be read row by row.
Frame FrameFromRecord(const VideoFrame& record, int64_t index, bool repeated);

class Output {
 public:
  virtual ~Output() = default;
  // Called once per delivered frame; false (with *error) stops the output.
  virtual bool Write(const Frame& frame, std::string* error) = 0;
  // Called once after the last frame: writes what is left and closes.
  virtual bool Finish(std::string* error) = 0;
  // Called instead of Finish, or after it, when the run fails: closes, and
  // removes the files this run created (never one that was there before).
  virtual void Discard() = 0;
};

struct OutputKind {
  const char* name;
  // Opens the output's file now, so that a bad path fails before decoding (a
  // snapshot opens a temporary file beside its target, or the target itself
  // when that is not a regular file).
  std::unique_ptr<Output> (*open)(const std::string& target, const StreamInfo& stream,
                                  std::string* error);
};

// The module called `name` ("y4m", "yuv", "framemd5", "timings", "png"), or null
// when this build has none of that name.
const OutputKind* FindOutputKind(const std::string& name);

// The frame rate as an exact fraction: the rates MPEG codes are n/1001
// (25 -> 25/1, 29.97 -> 30000/1001, 23.976 -> 24000/1001); anything else is
// rounded to thousandths. 0/0 for a rate that is not positive and finite.
Rational FrameRateFraction(double framesPerSecond);

// The sample aspect ratio for a display aspect ratio and a picture size,
// reduced: 16:9 at 720x576 -> 64/45. 0:0 (square samples) -> 1/1; unknown or
// an empty picture -> 0/0.
Rational SampleAspect(const StreamInfo& stream, int32_t width, int32_t height);

Rational Reduce(int64_t num, int64_t den);

// A file, or standard output for "-", written in binary. It remembers
// whether it made the file, so that a failed run removes only what it made;
// a file that was there already is emptied only at the first write.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();
  bool Open(const std::string& target, std::string* error);
  bool Write(const void* data, size_t size);
  bool Printf(const char* format, ...)
#ifdef __GNUC__
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  // Flushes and closes; false when any write failed.
  bool Close(std::string* error);
  // Closes, and removes the file when this run made it.
  void Discard();
  const std::string& Path() const { return path; }

 private:
  // Empties a file that was there before, once, ahead of the first write.
  bool EmptyFirst();

  FILE* file = nullptr;
  bool ownsFile = false;
  bool failed = false;
  bool emptyFirst = false;
  bool created = false;  // the file did not exist before Open
  std::string given;     // the path as given
  std::string path;      // for messages
};

// The module entry points, defined in their own files.
std::unique_ptr<Output> OpenY4m(const std::string& target, const StreamInfo& stream,
                                std::string* error);
// Raw planar 4:2:0 without headers (-o FILE.yuv).
std::unique_ptr<Output> OpenRawYuv(const std::string& target, const StreamInfo& stream,
                                   std::string* error);
std::unique_ptr<Output> OpenTimings(const std::string& target, const StreamInfo& stream,
                                    std::string* error);
std::unique_ptr<Output> OpenFrameMd5(const std::string& target, const StreamInfo& stream,
                                     std::string* error);
#ifdef KELM_DECODE_HAVE_PNG
// target is "N:FILE.png": frame N (0-based) as an RGB picture.
std::unique_ptr<Output> OpenPng(const std::string& target, const StreamInfo& stream,
                                std::string* error);
#endif

}  // namespace kelm::tools

#endif  // KELM_TOOLS_OUTPUT_OUTPUT_H
