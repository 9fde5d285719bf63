// SPDX-License-Identifier: GPL-2.0-or-later
// kelm-decode with the real module over the committed fixtures: the same
// frames whatever the packet sizes, frames that FFmpeg's own decoder agrees
// with, the framemd5 format, container time stamps, and snapshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Fixtures.h"
#include "tests/tools/ToolRun.h"

namespace kelm::test {
namespace {

const std::string kTool = KELM_DECODE_EXE;
#ifdef KELM_MODULE
const std::string kModule = KELM_MODULE;
#else
const std::string kModule;
#endif
#ifdef KELM_FFMPEG
const std::string kFfmpeg = KELM_FFMPEG;
const std::string kFfprobe = KELM_FFPROBE;
#else
const std::string kFfmpeg;
const std::string kFfprobe;
#endif

#define KELM_NEED_MODULE() \
  if (kModule.empty()) GTEST_SKIP() << "this build has no kelmMpeg module"
#define KELM_NEED_FFMPEG() \
  if (kFfmpeg.empty() || kFfprobe.empty()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed"

// Runs kelm-decode with the module; fails the test unless it succeeds.
RunResult Decode(std::vector<std::string> args) {
  args.insert(args.begin(), {"--plugin", kModule});
  RunResult r = RunProgram(kTool, args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r;
}

RunResult Ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-nostdin", "-v", "error", "-y"});
  RunResult r = RunProgram(kFfmpeg, args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r;
}

// Where the frame counts of the two decoders differ on purpose.
struct KnownDifference {
  const char* fixture;
  int oursExtra;    // frames kelm-decode shows and FFmpeg does not
  int ffmpegExtra;  // and the other way round
};
constexpr KnownDifference kKnownDifferences[] = {
    // FFmpeg drops the last reference picture of the first sequence.
    {"mpeg2-size-change.m2v", 1, 0},
    // After a sequence end code the decoding library waits for the next
    // sequence header and skips the group of pictures before it (as the
    // pristine library does); FFmpeg carries the old sequence on.
    {"mpeg2-end-then-gop.m2v", 0, 4},
};

class Fixture : public testing::TestWithParam<std::string> {
 protected:
  std::string Path() const { return FixturePath(GetParam()); }
};

std::string Name(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.substr(0, info.param.find('.'));
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
  return name;
}

TEST_P(Fixture, PacketSizesChangeNoFrame) {
  KELM_NEED_MODULE();
  const std::string whole = Decode({"--framemd5", "-", Path()}).out;
  ASSERT_FALSE(ParseFrameMd5(whole).frames.empty());
  const size_t size = std::filesystem::file_size(Path());
  std::vector<std::vector<std::string>> variants = {
      {"--packet-size", "7"},    {"--packet-size", "188"},  {"--packet-size", std::to_string(size)},
      {"--random-packets", "1"}, {"--random-packets", "2"},
  };
  // Byte by byte on the smallest fixture only: one push and pull per byte.
  if (size < 8192) variants.push_back({"--packet-size", "1"});
  for (const auto& v : variants) {
    EXPECT_EQ(Decode({v[0], v[1], "--framemd5", "-", Path()}).out, whole) << v[0] << " " << v[1];
  }
}

std::vector<std::pair<int, int>> FfprobeSizes(const std::string& path) {
  RunResult r = RunProgram(kFfprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "frame=width,height", "-of", "csv=p=0", path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::pair<int, int>> sizes;
  std::istringstream lines(r.out);
  std::string line;
  int w, h;
  while (std::getline(lines, line)) {
    if (sscanf(line.c_str(), "%d,%d", &w, &h) == 2) sizes.push_back({w, h});
  }
  return sizes;
}

TEST_P(Fixture, AgreesWithFfmpegsDecoder) {
  KELM_NEED_MODULE();
  KELM_NEED_FFMPEG();
  ScratchDir dir;
  Decode({"-o", dir.Path("ours.yuv"), "--timings", dir.Path("t.csv"), "--framemd5",
          dir.Path("ours.md5"), Path()});
  Ffmpeg({"-i", Path(), "-fps_mode", "passthrough", "-autoscale", "0", "-pix_fmt", "yuv420p", "-f",
          "rawvideo", dir.Path("theirs.yuv")});
  RunResult theirMd5 =
      Ffmpeg({"-i", Path(), "-fps_mode", "passthrough", "-autoscale", "0", "-pix_fmt", "yuv420p",
              "-fflags", "+bitexact", "-f", "framemd5", "-"});

  // Ours without the repeated frames: FFmpeg shows each picture once.
  const std::vector<TimingRow> rows = ParseTimings(ReadText(dir.Path("t.csv")));
  std::vector<std::pair<int, int>> ourSizes;
  for (const TimingRow& row : rows) ourSizes.push_back({row.width, row.height});
  std::vector<Picture> ours = SplitRawYuv(ReadFile(dir.Path("ours.yuv")), ourSizes);
  std::vector<Picture> unique;
  for (size_t i = 0; i < ours.size() && i < rows.size(); ++i) {
    if (!rows[i].repeated) unique.push_back(ours[i]);
  }
  std::vector<Picture> theirs = SplitRawYuv(ReadFile(dir.Path("theirs.yuv")), FfprobeSizes(Path()));
  ASSERT_FALSE(theirs.empty());

  int oursExtra = 0, ffmpegExtra = 0;
  for (const KnownDifference& k : kKnownDifferences) {
    if (GetParam() == k.fixture) {
      oursExtra = k.oursExtra;
      ffmpegExtra = k.ffmpegExtra;
    }
  }
  EXPECT_EQ(unique.size() - size_t(oursExtra), theirs.size() - size_t(ffmpegExtra));

  // Pair the frames in order, passing over the known extra ones where a frame
  // does not match; every pair must reach 40 dB in each plane.
  auto matches = [](const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int p = 0; p < 3; ++p) {
      if (PlanePsnr(a, b, p) < 40) return false;
    }
    return true;
  };
  size_t i = 0, j = 0;
  double worst = 99;
  while (i < unique.size() && j < theirs.size()) {
    if (matches(unique[i], theirs[j])) {
      for (int p = 0; p < 3; ++p) worst = std::min(worst, PlanePsnr(unique[i], theirs[j], p));
      ++i;
      ++j;
    } else if (oursExtra > 0) {
      --oursExtra;
      ++i;
    } else if (ffmpegExtra > 0) {
      --ffmpegExtra;
      ++j;
    } else {
      ADD_FAILURE() << "frame " << i << " of ours (" << unique[i].width << "x" << unique[i].height
                    << ") against FFmpeg's frame " << j << ": Y "
                    << (unique[i].width == theirs[j].width && unique[i].height == theirs[j].height
                            ? PlanePsnr(unique[i], theirs[j], 0)
                            : 0)
                    << " dB";
      return;
    }
  }
  EXPECT_EQ(i + size_t(oursExtra), unique.size());
  EXPECT_EQ(j + size_t(ffmpegExtra), theirs.size());
  RecordProperty("worst_psnr_db", std::to_string(worst));

  // The framemd5 files: the same header (time base, size, sample aspect) and,
  // for the frames that pair up, the same sizes.
  FrameMd5 ourMd5 = ParseFrameMd5(ReadText(dir.Path("ours.md5")));
  FrameMd5 ffMd5 = ParseFrameMd5(theirMd5.out);
  EXPECT_EQ(ourMd5.header, ffMd5.header);
  EXPECT_EQ(ourMd5.frames.size(), rows.size());
  for (size_t k = 0; k < ourMd5.frames.size() && k < rows.size(); ++k) {
    EXPECT_EQ(ourMd5.frames[k].size,
              int64_t(rows[k].width) * rows[k].height +
                  2 * int64_t((rows[k].width + 1) / 2) * ((rows[k].height + 1) / 2));
  }
}

TEST_P(Fixture, FrameMd5IsWhatFfmpegComputesForTheSamePictures) {
  KELM_NEED_MODULE();
  KELM_NEED_FFMPEG();
  ScratchDir dir;
  RunResult ours = RunProgram(kTool, {"--plugin", kModule, "-o", dir.Path("ours.y4m"), "--framemd5",
                                      dir.Path("ours.md5"), Path()});
  if (ours.exitCode == 5 && ours.err.find("YUV4MPEG2 cannot hold") != std::string::npos) {
    GTEST_SKIP() << "the picture size changes";
  }
  ASSERT_EQ(ours.exitCode, 0) << ours.err;
  RunResult theirs =
      Ffmpeg({"-i", dir.Path("ours.y4m"), "-fflags", "+bitexact", "-f", "framemd5", "-"});
  FrameMd5 a = ParseFrameMd5(ReadText(dir.Path("ours.md5")));
  FrameMd5 b = ParseFrameMd5(theirs.out);
  EXPECT_EQ(a.header, b.header);
  ASSERT_EQ(a.frames.size(), b.frames.size());
  for (size_t k = 0; k < a.frames.size(); ++k) {
    EXPECT_EQ(a.frames[k].hash, b.frames[k].hash) << "frame " << k;
    EXPECT_EQ(a.frames[k].size, b.frames[k].size) << "frame " << k;
    EXPECT_EQ(a.frames[k].pts, b.frames[k].pts) << "frame " << k;
    EXPECT_EQ(a.frames[k].duration, b.frames[k].duration) << "frame " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Fixture, testing::ValuesIn(StreamFixtures()), Name);

// The presentation time stamps of the video packets in 100-ns units, rounded
// to the nearest, in display order (ascending); packets without one are left
// out.
std::vector<int64_t> PacketTimes(const std::string& path) {
  RunResult r = RunProgram(kFfprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "packet=pts", "-of", "csv=p=0", path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<int64_t> times;
  std::istringstream lines(r.out);
  std::string line;
  long long pts;
  while (std::getline(lines, line)) {
    if (sscanf(line.c_str(), "%lld", &pts) == 1)
      times.push_back((pts * 10000000 * 2 + 90000) / 180000);
  }
  std::sort(times.begin(), times.end());
  return times;
}

struct ContainerCase {
  const char* fixture;
  const char* format;  // FFmpeg's muxer
  const char* extension;
  bool everyPacketHasPts;  // FFmpeg's program stream muxer leaves some out
};

TEST(Containers, FramesStartAtTheContainersTimeStamps) {
  KELM_NEED_MODULE();
  KELM_NEED_FFMPEG();
  const ContainerCase kCases[] = {
      {"mpeg2-closed-gop.m2v", "mpegts", "ts", true}, {"mpeg2-open-gop.m2v", "mpegts", "ts", true},
      {"mpeg2-telecine.m2v", "mpegts", "ts", true},   {"mpeg1-b.m1v", "mpegts", "ts", true},
      {"mpeg2-closed-gop.m2v", "mpeg", "mpg", false}, {"mpeg2-telecine.m2v", "mpeg", "mpg", false},
  };
  for (const ContainerCase& c : kCases) {
    SCOPED_TRACE(std::string(c.fixture) + " in " + c.format);
    ScratchDir dir;
    const std::string muxed = dir.Path(std::string("muxed.") + c.extension);
    // The elementary stream carries no time stamps; +genpts gives every
    // picture one from the frame rate.
    Ffmpeg(
        {"-fflags", "+genpts", "-i", FixturePath(c.fixture), "-c", "copy", "-f", c.format, muxed});
    std::vector<TimingRow> rows = ParseTimings(Decode({"--timings", "-", muxed}).out);
    std::vector<int64_t> starts;
    for (const TimingRow& row : rows) {
      if (!row.repeated) starts.push_back(row.start);
    }
    ASSERT_FALSE(starts.empty());
    EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end()) &&
                std::adjacent_find(starts.begin(), starts.end()) == starts.end())
        << "start times rise in display order";
    std::vector<int64_t> pts = PacketTimes(muxed);
    if (c.everyPacketHasPts) {
      EXPECT_EQ(starts, pts);
    } else {
      for (int64_t t : pts) {
        EXPECT_TRUE(std::binary_search(starts.begin(), starts.end(), t)) << "no frame at " << t;
      }
    }
    // The same pictures as from the elementary stream.
    EXPECT_EQ(Decode({"--framemd5", "-", muxed}).out,
              Decode({"--framemd5", "-", FixturePath(c.fixture)}).out);
  }
}

TEST(SeekTest, FlushingAndDroppingPacketsStillDecodes) {
  KELM_NEED_MODULE();
  const std::string fixture = FixturePath("sample.m2v");
  std::vector<TimingRow> all = ParseTimings(Decode({"--timings", "-", fixture}).out);
  std::vector<TimingRow> seek = ParseTimings(
      Decode({"--packet-size", "8192", "--seek-test", "4", "--timings", "-", fixture}).out);
  EXPECT_GT(seek.size(), 0u);
  EXPECT_LT(seek.size(), all.size());
}

TEST(Snapshot, LooksLikeFfmpegsConversionOfTheSameFrame) {
  KELM_NEED_MODULE();
  KELM_NEED_FFMPEG();
  for (const char* fixture : {"mpeg2-interlaced-576.m2v", "mpeg2-420-progressive-odd.m2v"}) {
    SCOPED_TRACE(fixture);
    ScratchDir dir;
    Decode({"-o", dir.Path("ours.y4m"), "--snapshot", "5:" + dir.Path("ours.png"),
            FixturePath(fixture)});
    Ffmpeg({"-i", dir.Path("ours.y4m"), "-vf", "select=eq(n\\,5)", "-frames:v", "1", "-sws_flags",
            "bilinear+accurate_rnd+full_chroma_int", "-pix_fmt", "rgb24", dir.Path("theirs.png")});
    Picture ours = ReadPng(dir.Path("ours.png"));
    Picture theirs = ReadPng(dir.Path("theirs.png"));
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    // FFmpeg's scaler upsamples chroma in its own way, so single pixels at
    // sharp colour edges differ a lot; a wrong matrix, range or channel order
    // moves the averages instead.
    for (int c = 0; c < 3; ++c) {
      double sum = 0, absSum = 0;
      for (size_t k = size_t(c); k < ours.planes.size(); k += 3) {
        double d = double(ours.planes[k]) - double(theirs.planes[k]);
        sum += d;
        absSum += std::fabs(d);
      }
      const double n = double(ours.planes.size() / 3);
      EXPECT_LE(std::fabs(sum / n), 1.5) << "mean difference of channel " << c;
      EXPECT_LE(absSum / n, 6.0) << "mean absolute difference of channel " << c;
    }
  }
}

}  // namespace
}  // namespace kelm::test
