// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for tests that run kelm-decode (and FFmpeg's command-line tools)
// as separate processes and read what they wrote.
#ifndef KELM_TESTS_TOOLS_TOOLRUN_H
#define KELM_TESTS_TOOLS_TOOLRUN_H

#include <cstdint>
#include <string>
#include <vector>

namespace kelm::test {

struct RunResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `program` with `args` (no shell interpretation of their contents),
// standard input from `stdinPath` when not empty. With `fileSizeLimit` of 0
// or more, the program cannot write a file past that many bytes (its
// writes fail with EFBIG, standard output and error included).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& stdinPath = "", long fileSizeLimit = -1);

// A fresh folder for one test's files, removed with its contents at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
};

std::string ReadText(const std::string& path);
// The names in a folder, sorted, links not followed.
std::vector<std::string> DirectoryListing(const ScratchDir& dir);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// One line of a framemd5 file after the header.
struct FrameMd5Line {
  int64_t dts = 0, pts = 0, duration = 0, size = 0;
  std::string hash;
};
struct FrameMd5 {
  std::vector<std::string> header;  // the '#' lines, #software left out
  std::vector<FrameMd5Line> frames;
};
FrameMd5 ParseFrameMd5(const std::string& text);

// One row of a --timings file.
struct TimingRow {
  int64_t frame = 0, start = 0, duration = 0;
  int key = 0, width = 0, height = 0, repeated = 0;
};
// Fails the calling test when the header is not the expected one.
std::vector<TimingRow> ParseTimings(const std::string& text);

// A picture in planar 4:2:0, visible area only, planes packed.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> planes;
};
// Cuts raw 4:2:0 data into pictures of the given sizes in order.
std::vector<Picture> SplitRawYuv(const std::vector<uint8_t>& data,
                                 const std::vector<std::pair<int, int>>& sizes);

// An 8-bit RGB PNG; its samples, interleaved, in `planes`. Empty on failure
// (which fails the calling test).
Picture ReadPng(const std::string& path);

// PSNR of one plane (0 Y, 1 Cb, 2 Cr) of two pictures of the same size; 99
// for identical planes.
double PlanePsnr(const Picture& a, const Picture& b, int plane);

}  // namespace kelm::test

#endif  // KELM_TESTS_TOOLS_TOOLRUN_H
