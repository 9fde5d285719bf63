// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/tools/ToolRun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kelm::test {

// Runs a program as a child process, captures its exit code and both output streams, and turns the
// files such programs write into values a test can compare. RunProgram forks, sends the child's
// output into a ScratchDir, waits for it to end and only then reads the text back. The parsers and
// picture readers take text, bytes or a path and return plain structs, and PlanePsnr compares two
// pictures sample by sample. Problems are reported as non-fatal gtest failures, so a caller still
// gets a result, possibly a partial one.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& stdinPath, long fileSizeLimit) {
  // Standard output and error go to files, so that neither pipe can fill up
  // while the other is being read.
  ScratchDir scratch;
  const std::string outPath = scratch.Path("stdout");
  const std::string errPath = scratch.Path("stderr");
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child leaves only through execv or _exit, so it never runs the destructor of its copy of
    // `scratch`, which would delete the folder the parent still needs.
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (fileSizeLimit >= 0) {
      // A write past the limit fails instead of killing the program.
      signal(SIGXFSZ, SIG_IGN);
      // The limit and the ignored signal both survive execv, so they apply to the program itself.
      rlimit limit = {rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  RunResult result;
  int status = 0;
  // The test for a failed fork comes first because waitpid(-1) would wait for any child. On
  // failure exitCode keeps its initial -1.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "cannot run " << program;
    return result;
  }
  // A death by signal maps to 128 plus its number, as shells do: SIGSEGV (11) gives 139.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadText(outPath);
  result.err = ReadText(errPath);
  return result;
}

ScratchDir::ScratchDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "kelm-decode-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so `pattern` holds the real name afterwards.
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a scratch folder";
  dir_ = pattern;
}

ScratchDir::~ScratchDir() {
  // With an error code, remove_all reports a failed removal here instead of throwing from the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::string> DirectoryListing(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Dir())) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no particular order, so sorting makes listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened yields an empty string, without a test failure.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Picture ReadPng(const std::string& path) {
  Picture rgb;
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << "cannot read " << path;
    return rgb;
  }
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it: 4x2 in RGB needs 24 bytes.
  image.format = PNG_FORMAT_RGB;
  rgb.width = int(image.width);
  rgb.height = int(image.height);
  rgb.planes.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.planes.data(), 0, nullptr)) {
    ADD_FAILURE() << "cannot decode " << path;
  }
  return rgb;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

FrameMd5 ParseFrameMd5(const std::string& text) {
  FrameMd5 md5;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      // Only a prefix match at position 0 drops the line; other header lines keep their order.
      if (line.rfind("#software", 0) != 0) md5.header.push_back(line);
      continue;
    }
    FrameMd5Line f;
    int stream = -1;
    char hash[64] = {};
    // The width 63 leaves room for the terminating null in `hash`. The stream index must parse but
    // is not kept.
    if (sscanf(line.c_str(), "%d, %lld, %lld, %lld, %lld, %63s", &stream,
               reinterpret_cast<long long*>(&f.dts), reinterpret_cast<long long*>(&f.pts),
               reinterpret_cast<long long*>(&f.duration), reinterpret_cast<long long*>(&f.size),
               hash) != 6) {
      ADD_FAILURE() << "not a framemd5 line: " << line;
      continue;
    }
    f.hash = hash;
    md5.frames.push_back(f);
  }
  return md5;
}

std::vector<TimingRow> ParseTimings(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  // Empty text leaves `line` empty, so the header check below fails; being an EXPECT, it lets the
  // rows be parsed anyway.
  std::getline(lines, line);
  EXPECT_EQ(line, "frame,start,duration,key,width,height,repeated");
  std::vector<TimingRow> rows;
  while (std::getline(lines, line)) {
    TimingRow r;
    if (sscanf(line.c_str(), "%lld,%lld,%lld,%d,%d,%d,%d", reinterpret_cast<long long*>(&r.frame),
               reinterpret_cast<long long*>(&r.start), reinterpret_cast<long long*>(&r.duration),
               &r.key, &r.width, &r.height, &r.repeated) != 7) {
      ADD_FAILURE() << "not a timings row: " << line;
      continue;
    }
    rows.push_back(r);
  }
  return rows;
}

std::vector<Picture> SplitRawYuv(const std::vector<uint8_t>& data,
                                 const std::vector<std::pair<int, int>>& sizes) {
  std::vector<Picture> pictures;
  size_t pos = 0;
  for (auto [w, h] : sizes) {
    // Chroma sizes round up, so odd pictures keep their last column and row: 5x3 takes 15 + 2 * 3
    // * 2 = 27 bytes.
    size_t n = size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2);
    if (pos + n > data.size()) {
      ADD_FAILURE() << "raw video ends after " << pictures.size() << " pictures";
      break;
    }
    pictures.push_back({w, h, std::vector<uint8_t>(data.begin() + pos, data.begin() + pos + n)});
    pos += n;
  }
  EXPECT_EQ(pos, data.size()) << "raw video holds more than the pictures listed";
  return pictures;
}

double PlanePsnr(const Picture& a, const Picture& b, int plane) {
  const size_t luma = size_t(a.width) * a.height;
  const size_t chroma = size_t((a.width + 1) / 2) * ((a.height + 1) / 2);
  // Cb follows luma and Cr follows Cb: for 5x3 the planes start at 0, 15 and 21.
  const size_t offset = plane == 0 ? 0 : luma + (plane - 1) * chroma;
  const size_t n = plane == 0 ? luma : chroma;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = double(a.planes[offset + i]) - double(b.planes[offset + i]);
    sum += d * d;
  }
  // Identical planes would otherwise divide by zero below. A difference of 1 in every sample gives
  // about 48.13 dB.
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

}  // namespace kelm::test
