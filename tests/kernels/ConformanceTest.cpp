// The conformance streams decode to the frames that the library's C code
// gives: the per-frame MD5s listed beside each stream (its PGM layout: coded
// luma rows, then each chroma row as U beside V), and every frame, the
// drained ones included, the same with the kernels as with the C IDCT and
// MC behind the patched library's pointers.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include "tests/kernels/PortableKernels.h"
#include "tests/support/FrameHash.h"
#include "tests/support/LibraryDriver.h"

namespace kelm::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Streams() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(KELM_CONFORMANCE_DIR, ec)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".m1v" || ext == ".m2v") out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  if (out.empty()) out.push_back("");  // reported as skipped
  return out;
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string PgmMd5(const KelmDecodedFrame& f) {
  const int32_t width = f.strides[0], chroma = f.strides[1];
  const std::string header = "P5\n" + std::to_string(2 * chroma) + " " +
                             std::to_string(f.codedHeight + f.codedChromaHeight) + "\n255\n";
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  av_md5_update(md5, reinterpret_cast<const uint8_t*>(header.data()), header.size());
  for (int32_t y = 0; y < f.codedHeight; y++) av_md5_update(md5, f.planes[0] + y * width, width);
  for (int32_t y = 0; y < f.codedChromaHeight; y++) {
    av_md5_update(md5, f.planes[1] + y * chroma, chroma);
    av_md5_update(md5, f.planes[2] + y * chroma, chroma);
  }
  uint8_t sum[16];
  av_md5_final(md5, sum);
  av_free(md5);
  char hex[33];
  for (int i = 0; i < 16; i++) std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
  return hex;
}

std::vector<std::string> PatchedMd5s(const std::vector<uint8_t>& stream, int appendEnd) {
  std::vector<std::string> got;
  KelmDecodePatched(
      stream.data(), stream.size(), 4096, appendEnd,
      [](void* context, const KelmDecodedFrame* frame) {
        static_cast<std::vector<std::string>*>(context)->push_back(PgmMd5(*frame));
      },
      &got);
  return got;
}

// Refused by the library's limit on the coded size.
bool BeyondSizeLimit(const std::string& name) {
  return name == "very_wide.m2v" || name == "very_high.m2v";
}

class Conformance : public testing::TestWithParam<std::string> {};

TEST_P(Conformance, FramesAreTheLibrarysCOutput) {
  if (GetParam().empty()) GTEST_SKIP() << "no conformance streams in " << KELM_CONFORMANCE_DIR;
  const fs::path dir(KELM_CONFORMANCE_DIR);
  const std::vector<uint8_t> stream = ReadAll(dir / GetParam());
  ASSERT_FALSE(stream.empty());

  std::vector<std::string> expected;
  std::ifstream list(fs::path(dir / GetParam()).replace_extension(".md5"));
  for (std::string line; std::getline(list, line);) {
    if (line.size() >= 32) expected.push_back(line.substr(0, 32));
  }
  ASSERT_FALSE(expected.empty());

  PristineDigests(stream);  // sets up the pristine library's C functions
  std::vector<std::string> got = PatchedMd5s(stream, 0);
  if (BeyondSizeLimit(GetParam())) {
    EXPECT_TRUE(got.empty());
  } else {
    ASSERT_GE(got.size(), expected.size());
    got.resize(expected.size());
    EXPECT_EQ(got, expected);
  }

  const std::vector<std::string> kernels = PatchedMd5s(stream, 1);
  KelmUsePortableKernels(1);
  const std::vector<std::string> portable = PatchedMd5s(stream, 1);
  KelmUsePortableKernels(0);
  EXPECT_EQ(kernels, portable);
}

INSTANTIATE_TEST_SUITE_P(Streams, Conformance, testing::ValuesIn(Streams()),
                         [](const testing::TestParamInfo<std::string>& p) {
                           std::string name = p.param.empty() ? "none" : p.param;
                           for (char& c : name) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace kelm::test
