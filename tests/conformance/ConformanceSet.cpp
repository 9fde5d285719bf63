// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/conformance/ConformanceSet.h"

#include <sys/stat.h>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/Fixtures.h"

namespace kelm::test {

namespace {
// The folder named by the environment, else the one configured.
std::string ChosenDir() {
  const char* env = std::getenv("KELM_CONFORMANCE_DIR");
  return env != nullptr && *env != '\0' ? env : KELM_CONFORMANCE_DIR;
}
}  // namespace

// The folder counts as present only if it holds MANIFEST.tsv; one without it gives the same empty
// result as no folder.
std::string ConformanceDir() {
  const std::string dir = ChosenDir();
  struct stat info;
  if (stat((dir + "/MANIFEST.tsv").c_str(), &info) != 0) return "";
  return dir;
}

std::string MissingConformanceMessage() {
  // Names the folder that was tried, since ConformanceDir() is empty in just this case.
  return "no conformance streams: " + ChosenDir() +
         "/MANIFEST.tsv is missing (set KELM_CONFORMANCE_DIR to the folder that holds them)";
}

const std::vector<std::string>& ConformanceStreams() {
  // Filled on the first call and kept for the whole run, so the returned reference stays valid.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    const std::string dir = ConformanceDir();
    if (dir.empty()) return std::vector<std::string>{""};
    std::ifstream in(dir + "/MANIFEST.tsv");
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string name;
      // Only the first whitespace-separated field is the name; a blank line yields none and is
      // skipped.
      if (fields >> name) out.push_back(name);
    }
    return out;
  }();
  return names;
}

std::vector<uint8_t> ReadConformanceStream(const std::string& name) {
  return ReadFile(ConformanceDir() + "/" + name);
}

std::vector<std::string> ExpectedMd5s(const std::string& name) {
  // Drops the last extension: "a.m2v" reads "a.md5". A name without a dot is kept whole.
  const std::string base = name.substr(0, name.rfind('.'));
  std::ifstream in(ConformanceDir() + "/" + base + ".md5");
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    // The digest is the line's first 32 characters; shorter lines are skipped. A file that cannot
    // be opened gives an empty list.
    if (line.size() >= 32) out.push_back(line.substr(0, 32));
  }
  return out;
}

std::string PgmMd5(const KelmDecodedFrame& frame) {
  // Strides, not the visible size, set the row lengths, so the padding up to the coded width is
  // hashed too.
  const int32_t width = frame.strides[0];
  const int32_t chromaWidth = frame.strides[1];
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  char header[64];
  const int n = std::snprintf(header, sizeof header, "P5\n%d %d\n255\n", 2 * chromaWidth,
                              frame.codedHeight + frame.codedChromaHeight);
  av_md5_update(md5, reinterpret_cast<const uint8_t*>(header), n);
  // Needs twice the chroma width to be at least the luma width. With luma 720, chroma 360 gives no
  // padding and chroma 720 gives 720 zeros per row.
  const std::vector<uint8_t> black(static_cast<size_t>(2 * chromaWidth - width), 0);
  for (int32_t y = 0; y < frame.codedHeight; ++y) {
    av_md5_update(md5, frame.planes[0] + static_cast<size_t>(y) * width, width);
    if (!black.empty()) av_md5_update(md5, black.data(), static_cast<int>(black.size()));
  }
  for (int32_t y = 0; y < frame.codedChromaHeight; ++y) {
    av_md5_update(md5, frame.planes[1] + static_cast<size_t>(y) * chromaWidth, chromaWidth);
    av_md5_update(md5, frame.planes[2] + static_cast<size_t>(y) * chromaWidth, chromaWidth);
  }
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  // Each step writes two digits and a terminator that the next step overwrites; the last one lands
  // in hex[32].
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

std::string StreamParamName(const std::string& stream, size_t number) {
  // The test framework rejects empty parameter names, so the placeholder stream needs one of its
  // own.
  return stream.empty() ? "missing" : ParamName(stream, number);
}

}  // namespace kelm::test
