// SPDX-License-Identifier: GPL-2.0-or-later
// A kelm-decode session run in this process against the stand-in module
// (FakeModule.cpp): the same path as the program, without a subprocess, so
// that a failure shows in a debugger and under the sanitizers directly.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/tools/FakeStream.h"
#include "tests/tools/ToolRun.h"
#include "tools/Session.h"
#include "tools/input/Input.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kelm::test {
namespace {

using tools::Options;
using tools::Session;

// Runs a session; its standard error in *err.
int RunSession(const Options& options, std::string* err) {
  testing::internal::CaptureStderr();
  int rc = Session(options).Run();
  *err = testing::internal::GetCapturedStderr();
  return rc;
}

Options FakeOptions(const ScratchDir& dir, const std::vector<FakePicture>& pictures = kPictures) {
  WriteBytes(dir.Path("in.m2v"), FakeStream(pictures));
  Options options;
  options.input = dir.Path("in.m2v");
  options.plugin = KELM_FAKE_MODULE;
  options.quiet = true;
  return options;
}

TEST(Session, DecodesEveryFrameAndTellsTheRepeat) {
  ScratchDir dir;
  Options options = FakeOptions(dir);
  options.timings = dir.Path("t.csv");
  options.outputs = {dir.Path("out.yuv")};
  std::string err;
  ASSERT_EQ(RunSession(options, &err), tools::kExitOk) << err;
  EXPECT_EQ(err, "");
  std::vector<TimingRow> rows = ParseTimings(ReadText(dir.Path("t.csv")));
  ASSERT_EQ(rows.size(), 6u);
  const int kRepeated[] = {0, 0, 0, 1, 0, 0};
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].repeated, kRepeated[i]) << i;
  EXPECT_EQ(ReadText(dir.Path("out.yuv")).size(), 6 * kFrameBytes);
}

// The run fails, so neither snapshot is left behind, nor a temporary.
TEST(Session, AMissingSnapshotFrameLeavesNoFile) {
  ScratchDir dir;
  Options options = FakeOptions(dir);
  options.snapshots = {"6:" + dir.Path("six.png"), "5:" + dir.Path("five.png")};
  std::string err;
  EXPECT_EQ(RunSession(options, &err), tools::kExitOutput);
  EXPECT_NE(err.find("six.png: the stream has no frame 6, only 6 frames"), std::string::npos)
      << err;
  EXPECT_EQ(DirectoryListing(dir), (std::vector<std::string>{"in.m2v"}));
}

#ifdef __linux__
// Whether a shared object whose name contains `name` is mapped into this
// process.
bool Mapped(const std::string& name) {
  return ReadText("/proc/self/maps").find(name) != std::string::npos;
}

// An elementary stream starts without the container libraries (over a
// hundred shared objects with what they need); the first container-like
// input loads them.
TEST(Session, AnElementaryStreamDoesNotLoadTheContainerLibraries) {
  ASSERT_FALSE(Mapped("libavformat")) << "loaded before any session";
  ScratchDir dir;
  Options options = FakeOptions(dir);
  options.timings = dir.Path("t.csv");
  std::string err;
  ASSERT_EQ(RunSession(options, &err), tools::kExitOk) << err;
  EXPECT_FALSE(Mapped("libavformat"));
  EXPECT_FALSE(Mapped("libavcodec"));
#ifdef KELM_DECODE_HAVE_CONTAINERS
  WriteBytes(dir.Path("text.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});
  options.input = dir.Path("text.txt");
  EXPECT_EQ(RunSession(options, &err), tools::kExitNoVideo) << err;
  std::string why;
  EXPECT_EQ(Mapped("libavformat"), tools::ContainerInputAvailable(&why)) << why;
#endif
}

// A write that fails part-way (a full device) is reported once, and the
// files the run made are removed; the device's links are kept.
TEST(Session, AFailedWriteIsReportedOnce) {
  ScratchDir dir;
  ASSERT_EQ(symlink("/dev/full", dir.Path("full.y4m").c_str()), 0);
  ASSERT_EQ(symlink("/dev/full", dir.Path("full.md5").c_str()), 0);
  for (bool md5 : {false, true}) {
    // More bytes than the file's buffer holds, so that the failure shows at
    // a write, not only when the file is closed.
    Options options = FakeOptions(dir, std::vector<FakePicture>(60, {10, 0, 2}));
    options.timings = dir.Path("t.csv");
    if (md5) {
      options.frameMd5 = dir.Path("full.md5");
    } else {
      options.outputs = {dir.Path("full.y4m")};
    }
    std::string err;
    EXPECT_EQ(RunSession(options, &err), tools::kExitOutput) << md5;
    size_t first = err.find("cannot write");
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("cannot write", first + 1), std::string::npos) << err;
    EXPECT_EQ(DirectoryListing(dir), (std::vector<std::string>{"full.md5", "full.y4m", "in.m2v"}));
  }
}
#endif

}  // namespace
}  // namespace kelm::test
