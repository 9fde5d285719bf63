// SPDX-License-Identifier: GPL-2.0-or-later
// kelm-decode driving a stand-in module whose pictures are known exactly
// (FakeModule.cpp): the decode loop, the outputs, the repeat rule and the
// error paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <set>
#include <sstream>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/FakeStream.h"
#include "tests/tools/ToolRun.h"

namespace kelm::test {
namespace {

const std::string kTool = KELM_DECODE_EXE;
const std::string kFake = KELM_FAKE_MODULE;

// A parsed YUV4MPEG2 file. The header is the first line without its newline; a frame is the 384
// payload bytes that follow its FRAME line: 256 of Y, then 64 of Cb, then 64 of Cr.
struct Y4m {
  std::string header;
  std::vector<std::vector<uint8_t>> frames;
};

// Walks the text by fixed steps of 6 + kFrameBytes after the header line, so it fits 16x16 4:2:0
// pictures and nothing else. Text without a newline gives an empty result and no failure here; the
// caller's own checks on header or frames must catch that. A bad frame fails the running test and
// ends the walk, keeping the frames read before it.
Y4m ParseY4m(const std::string& data) {
  Y4m y4m;
  size_t eol = data.find('\n');
  if (eol == std::string::npos) return y4m;
  y4m.header = data.substr(0, eol);
  size_t pos = eol + 1;
  while (pos < data.size()) {
    // The frame line must be exactly FRAME and a newline, so one with parameters counts as bad.
    // The size test comes before the copy below, which would otherwise read past the end of a
    // cut-off last frame.
    if (data.compare(pos, 6, "FRAME\n") != 0 || pos + 6 + kFrameBytes > data.size()) {
      ADD_FAILURE() << "bad frame at byte " << pos;
      break;
    }
    y4m.frames.emplace_back(data.begin() + pos + 6, data.begin() + pos + 6 + kFrameBytes);
    pos += 6 + kFrameBytes;
  }
  return y4m;
}

// The fake module fills a plane with a single value, so the first luma byte is enough to tell
// which picture a frame came from.
std::vector<int> LumaValues(const Y4m& y4m) {
  std::vector<int> values;
  for (const auto& f : y4m.frames) values.push_back(f[0]);
  return values;
}

TEST(Host, WritesEveryFrameOnceToEachOutputWithoutPaddingOrProbeLines) {
  ScratchDir dir;
  WriteBytes(dir.Path("in.m2v"), FakeStream(kPictures));
  RunResult r = RunProgram(
      kTool, {"--plugin", kFake, "-o", "-", "--timings", dir.Path("t.csv"), dir.Path("in.m2v")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The fake probe prints a line to standard output; none of it may show.
  Y4m y4m = ParseY4m(r.out);
  EXPECT_EQ(y4m.header, "YUV4MPEG2 W16 H16 F25:1 Ip A1:1 C420mpeg2");
  // Five pictures give six frames: the picture of value 30 has flag 1 and is handed out twice. The
  // two 40s are separate pictures in buffers 2 and 1, and both have to be written although their
  // pixels are equal.
  EXPECT_EQ(LumaValues(y4m), (std::vector<int>{10, 20, 30, 30, 40, 40}));
  for (const auto& frame : y4m.frames) {
    // Visible samples only: Y = V, Cb = V + 1, Cr = V + 2, never the 0xEE padding.
    std::vector<uint8_t> expected(kFrameBytes, frame[0]);
    // Cb fills bytes 256 to 319 and Cr bytes 320 to 383, as 16 * 16 = 256 and a chroma plane has 8
    // * 8 = 64 samples. For V = 10 the frame is 256 tens, 64 elevens and 64 twelves.
    std::fill(expected.begin() + 256, expected.begin() + 320, uint8_t(frame[0] + 1));
    std::fill(expected.begin() + 320, expected.end(), uint8_t(frame[0] + 2));
    EXPECT_EQ(frame, expected);
  }
  std::vector<TimingRow> rows = ParseTimings(ReadText(dir.Path("t.csv")));
  ASSERT_EQ(rows.size(), 6u);
  // Just frame 3 is a repeat. Sharing a buffer is not enough, since 20, 30 and the first 40 all
  // use buffer 2, and neither are equal pixels, since frames 4 and 5 match but lie in different
  // buffers.
  const int kRepeated[] = {0, 0, 0, 1, 0, 0};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].frame, int64_t(i));
    EXPECT_EQ(rows[i].repeated, kRepeated[i]) << "frame " << i;
    EXPECT_EQ(rows[i].key, i == 0 ? 1 : 0) << "frame " << i;
    // A bare stream carries no time codes, so the start stays at -1. This holds for the repeat
    // too: the fake adds the duration to a start time only when there is one.
    EXPECT_EQ(rows[i].start, -1);
    EXPECT_EQ(rows[i].duration, 400000);
    EXPECT_EQ(rows[i].width, 16);
    EXPECT_EQ(rows[i].height, 16);
  }
}

// The run with default packets is the reference, and the timing rows of the variants must equal it
// byte for byte. Packets of 1 and 5 bytes cut through start codes and picture headers, which the
// fake bridges by keeping its window and header count between pushes.
TEST(Host, PacketSizesAndStandardInputChangeNothing) {
  ScratchDir dir;
  WriteBytes(dir.Path("in.m2v"), FakeStream(kPictures));
  RunResult whole = RunProgram(kTool, {"--plugin", kFake, "--timings", "-", dir.Path("in.m2v")});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  const std::vector<std::vector<std::string>> kVariants = {
      {"--packet-size", "1", dir.Path("in.m2v")},
      {"--packet-size", "5", dir.Path("in.m2v")},
      {"--random-packets", "3", dir.Path("in.m2v")},
      {"-"},
  };
  for (const auto& variant : kVariants) {
    std::vector<std::string> args = {"--plugin", kFake, "--timings", "-"};
    args.insert(args.end(), variant.begin(), variant.end());
    // The third argument names the file fed to standard input. It is set for the variant "-"
    // alone; the others name the file on the command line and pass an empty string.
    RunResult r = RunProgram(kTool, args, variant[0] == "-" ? dir.Path("in.m2v") : "");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, whole.out) << variant[0];
  }
}

// The fake completes a picture when the next start code arrives, and FakeStream puts none after
// the last picture. Without the drain the second 40 therefore stays open and is lost, leaving 5
// frames instead of 6.
TEST(Host, TheEndCodeDrainsTheLastPictureUnlessTurnedOff) {
  ScratchDir dir;
  WriteBytes(dir.Path("in.m2v"), FakeStream(kPictures));
  RunResult drained = RunProgram(kTool, {"--plugin", kFake, "--timings", "-", dir.Path("in.m2v")});
  RunResult kept =
      RunProgram(kTool, {"--plugin", kFake, "--no-drain", "--timings", "-", dir.Path("in.m2v")});
  ASSERT_EQ(drained.exitCode, 0) << drained.err;
  ASSERT_EQ(kept.exitCode, 0) << kept.err;
  EXPECT_EQ(ParseTimings(drained.out).size(), 6u);
  EXPECT_EQ(ParseTimings(kept.out).size(), 5u);
}

TEST(Host, SeekTestFlushesAfterEveryKthPacketAndDropsTheNext) {
  ScratchDir dir;
  std::vector<FakePicture> pictures;
  for (uint8_t v = 1; v <= 12; ++v) pictures.push_back({v, static_cast<uint8_t>(v % 3), 0});
  WriteBytes(dir.Path("in.m2v"), FakeStream(pictures));
  // Packets of 7 bytes: two for the header, then one per picture. After
  // every third push the picture still open is flushed away and the next
  // packet is dropped.
  RunResult r = RunProgram(kTool, {"--plugin", kFake, "--packet-size", "7", "--seek-test", "3",
                                   "--summary", "-o", "-", dir.Path("in.m2v")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Picture v travels in packet v + 2. The third push opens picture 1, which is flushed, and
  // picture 2 is skipped. Pushes four to six carry 3, 4 and 5: 5 is flushed and 6 skipped. The
  // next three carry 7, 8 and 9: 9 is flushed and 10 skipped. Then 11 and 12 go through, 12 by the
  // drain. Picture 4 completes in the very push after which the flush comes, so it has to be
  // pulled before flushing, as has 8.
  EXPECT_EQ(LumaValues(ParseY4m(r.out)), (std::vector<int>{3, 4, 7, 8, 11, 12}));
  // Of the 12 pictures, 2, 6 and 10 are in skipped packets, which leaves 9 pushed. Of those, 1, 5
  // and 9 are flushed while open, so 6 frames remain.
  EXPECT_NE(r.err.find("6 frames (0 repeated, 3 dropped of 9 pictures pushed)"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("3 packets skipped"), std::string::npos) << r.err;
}

TEST(Host, SummaryCountsRepeatedFrames) {
  ScratchDir dir;
  WriteBytes(dir.Path("in.m2v"), FakeStream(kPictures));
  RunResult r = RunProgram(kTool, {"--plugin", kFake, "--summary", dir.Path("in.m2v")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A repeat counts as a frame but not as a pushed picture, so 5 pictures and 1 repeat make 6
  // frames with nothing dropped.
  EXPECT_NE(r.err.find("6 frames (1 repeated, 0 dropped of 5 pictures pushed)"), std::string::npos)
      << r.err;
  RunResult quiet = RunProgram(kTool, {"--plugin", kFake, "--quiet", dir.Path("in.m2v")});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST(Host, InfoListsTheTableAndTheProbeResult) {
  ScratchDir dir;
  WriteBytes(dir.Path("in.m2v"), FakeStream(kPictures));
  RunResult r = RunProgram(kTool, {"--plugin", kFake, "--info", dir.Path("in.m2v")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("entry 1: Fake Video Decoder"), std::string::npos) << r.out;
  // The text searched for runs across the line break on purpose: it proves that the used mark ends
  // the line of the first entry and that the second entry follows directly.
  EXPECT_NE(r.out.find("MP2V  major type 2, type flags 3  (used)\n  entry 2: Fake Video Decoder"),
            std::string::npos)
      << r.out;
  // The newline right after the flags shows that this entry does not carry the used mark.
  EXPECT_NE(r.out.find("MP1V  major type 2, type flags 3\n"), std::string::npos) << r.out;
  // These values come from the sequence header of FakeStream. In its byte 0x13 the low half 3
  // makes the fake probe report 25 fps, and the high half 1 makes it report the aspect 0:0.
  EXPECT_NE(r.out.find("stream: 16x16, 25.000 fps (25/1), aspect square samples (0:0), MP2V"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("SEQ_START_CODE"), std::string::npos) << "the probe's own lines";
  // --fourcc picks another entry.
  r = RunProgram(kTool, {"--plugin", kFake, "--info", "--fourcc", "MP1V", dir.Path("in.m2v")});
  EXPECT_NE(r.out.find("MP1V  major type 2, type flags 3  (used)"), std::string::npos) << r.out;
}

TEST(Host, VersionSaysWhetherContainersCanBeRead) {
  RunResult r = RunProgram(kTool, {"--version"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Takes the last line that starts this way; the 1 added below steps over the newline that the
  // search text begins with.
  size_t last = r.out.rfind("\ncontainer input: ");
  ASSERT_NE(last, std::string::npos) << r.out;
  // A build that has libavformat's headers says whether the libraries load.
  const std::string line = r.out.substr(last + 1);
  // Any one of the four answers will do, since the right one depends on the build and the machine.
  // The search is anchored at the start of the line, so "not available" does not pass as
  // "available".
  bool said = false;
  for (const char* answer : {"available", "not available", "built in", "none"}) {
    said |= line.rfind(std::string("container input: ") + answer, 0) == 0;
  }
  EXPECT_TRUE(said) << line;
}

TEST(Host, SnapshotConvertsTheChosenFrameWithBt601LimitedRange) {
  ScratchDir dir;
  // Frame 1 is Y 81, Cb 82, Cr 83; frame 0 has Y 16, black.
  WriteBytes(dir.Path("in.m2v"), FakeStream({{16, 0, 2}, {81, 1, 0}, {40, 2, 0}}));
  RunResult r = RunProgram(kTool, {"--plugin", kFake, "--snapshot", "1:" + dir.Path("one.png"),
                                   "--snapshot", "0:" + dir.Path("zero.png"), dir.Path("in.m2v")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Picture one = ReadPng(dir.Path("one.png"));
  ASSERT_EQ(one.width, 16);
  ASSERT_EQ(one.height, 16);
  // R = 1.164 * (81 - 16) + 1.596 * (83 - 128), G = 1.164 * 65 - 0.392 * (82 - 128)
  // - 0.813 * (83 - 128), B = 1.164 * 65 + 2.017 * (82 - 128), clamped.
  const int kExpected[] = {4, 130, 0};
  // ReadPng gives interleaved samples, so i % 3 picks red, green or blue. The sums come to 3.8,
  // 130.3 and -17.1, the last clamped to 0; the tolerance of 1 leaves room for rounding.
  for (size_t i = 0; i < one.planes.size(); ++i) {
    ASSERT_NEAR(one.planes[i], kExpected[i % 3], 1) << "sample " << i;
  }
  Picture zero = ReadPng(dir.Path("zero.png"));
  ASSERT_EQ(zero.planes.size(), size_t(16 * 16 * 3));
  // This checks the first red sample alone. With V = 16 the chroma is Cb 17 and Cr 18, so red is
  // 1.596 * (18 - 128), about -176, and clamps to 0. Green would come out near 133, so the same
  // check does not hold for it.
  EXPECT_NEAR(zero.planes[0], 0, 1);

  r = RunProgram(
      kTool, {"--plugin", kFake, "--snapshot", "3:" + dir.Path("three.png"), dir.Path("in.m2v")});
  // Three pictures give frames 0 to 2, so frame 3 is one past the end. That can be known only once
  // the stream has ended, and it counts as a failed output.
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_NE(r.err.find("no frame 3, only 3 frames"), std::string::npos) << r.err;
  // The file is made only when its frame arrives.
  EXPECT_EQ(fopen(dir.Path("three.png").c_str(), "rb"), nullptr);
}

// --skip and --limit choose the frames written; the outputs number them
// from 0, and decoding stops at the limit.
TEST(Host, SkipAndLimitWriteAWindowOfTheFrames) {
  ScratchDir dir;
  WriteBytes(dir.Path("in.m2v"), FakeStream(kPictures));  // luma 10 20 30 30 40 40
  // The window counts frames, not pictures, so skipping 3 starts at the repeated 30. A limit
  // beyond the end is no error: after 5 skipped frames just one is left, and the run still
  // succeeds.
  const std::vector<std::pair<std::vector<std::string>, std::vector<int>>> kCases = {
      {{"--skip", "2"}, {30, 30, 40, 40}},     {{"--limit", "2"}, {10, 20}},
      {{"--frames", "2"}, {10, 20}},           {{"--skip", "3", "--limit", "2"}, {30, 40}},
      {{"--skip", "5", "--limit", "9"}, {40}},
  };
  for (const auto& [window, luma] : kCases) {
    std::vector<std::string> args = {
        "--plugin",       kFake, "-o", "-", "--timings", dir.Path("t.csv"), "--framemd5",
        dir.Path("f.md5")};
    args.insert(args.end(), window.begin(), window.end());
    args.push_back(dir.Path("in.m2v"));
    RunResult r = RunProgram(kTool, args);
    ASSERT_EQ(r.exitCode, 0) << window[0] << ": " << r.err;
    EXPECT_EQ(LumaValues(ParseY4m(r.out)), luma) << window[0] << " " << window[1];
    std::vector<TimingRow> rows = ParseTimings(ReadText(dir.Path("t.csv")));
    FrameMd5 md5 = ParseFrameMd5(ReadText(dir.Path("f.md5")));
    ASSERT_EQ(rows.size(), luma.size());
    ASSERT_EQ(md5.frames.size(), luma.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].frame, int64_t(i));
      EXPECT_EQ(md5.frames[i].pts, int64_t(i));
    }
  }
  // A snapshot counts from the first frame written: frame 1 after two
  // skipped is the stream's fourth (Y 120, Cb 121, Cr 122: R = 1.164 * 104
  // + 1.596 * -6).
  WriteBytes(dir.Path("four.m2v"), FakeStream({{16, 0, 2}, {81, 1, 0}, {200, 2, 0}, {120, 0, 0}}));
  RunResult r = RunProgram(kTool, {"--plugin", kFake, "--skip", "2", "--snapshot",
                                   "1:" + dir.Path("s.png"), dir.Path("four.m2v")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // 1.164 * 104 - 1.596 * 6 is about 111.5. Counting from the start of the stream instead would
  // pick the picture of value 81, whose red is about 4, far outside the tolerance.
  EXPECT_NEAR(ReadPng(dir.Path("s.png")).planes[0], 111.5, 1.5);
  r = RunProgram(kTool, {"--plugin", kFake, "--limit", "2", "--summary", dir.Path("in.m2v")});
  EXPECT_NE(r.err.find("2 frames (0 repeated, stopped at --limit 2)"), std::string::npos) << r.err;
}

// -f names the format of an output whose name does not: raw planes on
// standard output, YUV4MPEG2 to a path without an extension.
TEST(Host, TheMuxerOptionNamesTheFormat) {
  ScratchDir dir;
  WriteBytes(dir.Path("in.m2v"), FakeStream(kPictures));
  RunResult raw =
      RunProgram(kTool, {"--plugin", kFake, "-f", "yuv", "-o", "-", dir.Path("in.m2v")});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  // Raw output has no header and no frame lines, so the size is exactly 6 * 384 = 2304 bytes and
  // the first byte is already a luma sample.
  EXPECT_EQ(raw.out.size(), 6 * kFrameBytes);
  EXPECT_EQ(uint8_t(raw.out[0]), 10);
  RunResult y4m = RunProgram(
      kTool, {"--plugin", kFake, "--muxer", "y4m", "-o", dir.Path("plain"), dir.Path("in.m2v")});
  ASSERT_EQ(y4m.exitCode, 0) << y4m.err;
  EXPECT_EQ(LumaValues(ParseY4m(ReadText(dir.Path("plain")))),
            (std::vector<int>{10, 20, 30, 30, 40, 40}));
}

// A snapshot that cannot be written removes or replaces nothing that was
// there: a link to a full device stays a link, a regular file keeps its
// bytes (the picture goes to a temporary file beside it, which here cannot
// grow past 40 bytes), and no temporary is left.
TEST(Host, AFailedSnapshotLeavesWhatWasThere) {
  ScratchDir dir;
  WriteBytes(dir.Path("in.m2v"), FakeStream(kPictures));
  // On Linux /dev/full can be opened, but a write to it fails for lack of space, so the error
  // arises while writing and not while opening.
  ASSERT_EQ(symlink("/dev/full", dir.Path("full.png").c_str()), 0);
  RunResult r = RunProgram(
      kTool, {"--plugin", kFake, "--snapshot", "1:" + dir.Path("full.png"), dir.Path("in.m2v")});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(r.err.find("cannot write " + dir.Path("full.png") + ": No space left on device"),
            std::string::npos)
      << r.err;
  struct stat st = {};
  // lstat looks at the link itself; stat would follow it to the device and could not tell whether
  // the link is still there.
  ASSERT_EQ(lstat(dir.Path("full.png").c_str(), &st), 0) << "the link was removed";
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  WriteBytes(dir.Path("old.png"), {'k', 'e', 'e', 'p'});
  r = RunProgram(kTool,
                 {"--plugin", kFake, "--snapshot", "1:" + dir.Path("old.png"), dir.Path("in.m2v")},
                 "", 40);
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_EQ(ReadText(dir.Path("old.png")), "keep");
  EXPECT_EQ(DirectoryListing(dir), (std::vector<std::string>{"full.png", "in.m2v", "old.png"}));
}

// Resolves "@" to the scratch folder in each argument.
std::vector<std::string> InDir(const ScratchDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> resolved;
  for (std::string a : args) {
    size_t at = a.find('@');
    if (at != std::string::npos) a = a.substr(0, at) + dir.Dir() + a.substr(at + 1);
    resolved.push_back(a);
  }
  return resolved;
}

TEST(Host, AnOutputThatIsTheInputOrAnotherOutputIsRefused) {
  ScratchDir dir;
  const std::vector<uint8_t> stream = FakeStream(kPictures);
  WriteBytes(dir.Path("in.m2v"), stream);
  // The input gets two more names, a symbolic and a hard link, with extensions that -o accepts.
  // Comparing path text would miss both, so the refusal has to rest on the identity of the file.
  ASSERT_EQ(symlink(dir.Path("in.m2v").c_str(), dir.Path("in.y4m").c_str()), 0);
  ASSERT_EQ(link(dir.Path("in.m2v").c_str(), dir.Path("hard.yuv").c_str()), 0);
  const std::vector<std::pair<std::vector<std::string>, const char*>> kCases = {
      {{"--timings", "@/in.m2v"}, "--timings @/in.m2v is the input"},
      {{"-o", "@/in.y4m"}, "is the input"},
      {{"-o", "@/hard.yuv"}, "is the input"},
      {{"--timings", "@/x.csv", "--framemd5", "@/./x.csv"}, "--framemd5 and --timings both write"},
      {{"--snapshot", "1:@/x.png", "--snapshot", "2:@/none/../x.png"}, "both write"},
      {{"-o", "@/x.yuv", "--framemd5", "@/x.yuv"}, "-o and --framemd5 both write"},
  };
  for (const auto& [args, message] : kCases) {
    std::vector<std::string> all = InDir(dir, args);
    all.insert(all.begin(), {"--plugin", kFake});
    all.push_back(dir.Path("in.m2v"));
    RunResult r = RunProgram(kTool, all);
    EXPECT_EQ(r.exitCode, 1) << message << ": " << r.err;
    // The expected message may hold "@" too, so it is resolved in the same way before the search.
    EXPECT_NE(r.err.find(InDir(dir, {message})[0]), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // The refusal must come before an output is opened for writing, since opening could already
  // empty the input. Unchanged bytes and an unchanged listing show that nothing was touched or
  // created.
  EXPECT_EQ(ReadText(dir.Path("in.m2v")), std::string(stream.begin(), stream.end()));
  EXPECT_EQ(DirectoryListing(dir), (std::vector<std::string>{"hard.yuv", "in.m2v", "in.y4m"}));
  // Devices are not files that one output would overwrite for another.
  RunResult r = RunProgram(kTool, {"--plugin", kFake, "--framemd5", "/dev/null", "--timings",
                                   "/dev/null", dir.Path("in.m2v")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// Every output is opened before decoding starts, and a failing run removes
// the files it made; a file that was there is left as it was when the run
// fails before writing to it.
TEST(Host, AFailingRunLeavesNoFileItMade) {
  ScratchDir dir;
  WriteBytes(dir.Path("in.m2v"), FakeStream(kPictures));
  WriteBytes(dir.Path("none.m2v"), FakeStream({}));
  // The first two cases swap the order of the options, as the clean-up must not depend on which
  // output is opened first. In the fourth, the missing frame 100 shows only after decoding, when
  // the other outputs have been created. The last stream has a sequence header but no picture,
  // hence code 3.
  const std::vector<std::pair<std::vector<std::string>, int>> kCases = {
      {{"--framemd5", "@/missing/x.md5", "-o", "@/o.y4m", "@/in.m2v"}, 5},
      {{"-o", "@/o.y4m", "--framemd5", "@/missing/x.md5", "@/in.m2v"}, 5},
      {{"--snapshot", "100:@/missing/x.png", "-o", "@/o.y4m", "@/in.m2v"}, 5},
      {{"-o", "@/o.yuv", "--timings", "@/t.csv", "--snapshot", "100:@/x.png", "@/in.m2v"}, 5},
      {{"-o", "@/old.y4m", "--timings", "@/missing/t.csv", "@/in.m2v"}, 5},
      {{"-o", "@/o.y4m", "--framemd5", "@/o.md5", "@/none.m2v"}, 3},
  };
  for (const auto& [args, code] : kCases) {
    // Written anew in each round, so that damage done by one case cannot show up as a failure of
    // the next.
    WriteBytes(dir.Path("old.y4m"), {'o', 'l', 'd'});
    std::vector<std::string> all = InDir(dir, args);
    all.insert(all.begin(), {"--plugin", kFake});
    RunResult r = RunProgram(kTool, all);
    EXPECT_EQ(r.exitCode, code) << args[1] << ": " << r.err;
    EXPECT_EQ(DirectoryListing(dir), (std::vector<std::string>{"in.m2v", "none.m2v", "old.y4m"}))
        << args[1];
    EXPECT_EQ(ReadText(dir.Path("old.y4m")), "old") << args[1];
  }
}

// One failing command line. The message is a part of the expected error text, not the whole of it.
struct ErrorCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the scratch folder
  int exitCode;
  const char* message;
};

TEST(Host, ErrorsGiveTheirMessagesAndExitCodes) {
  ScratchDir dir;
  WriteBytes(dir.Path("in.m2v"), FakeStream(kPictures));
  WriteBytes(dir.Path("text.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});
  WriteBytes(dir.Path("empty.m2v"), {});
  const std::string kNoExport = KELM_NO_EXPORT_MODULE;
  // The codes group the causes: 1 for the command line, 2 for an input that cannot be read, 3 for
  // an input that yields no video or no frame, 4 for the module or its decoder table, 5 for an
  // output. Many cases of code 1 name no module, so the command line has to be judged before a
  // module is needed.
  const std::vector<ErrorCase> kCases = {
      {"no input", {"--plugin", kFake}, 1, "input is required"},
      {"unknown option", {"--frobnicate", "@/in.m2v"}, 1, "frobnicate"},
      {"-o without .y4m", {"-o", "@/out.txt", "@/in.m2v"}, 1, "-o takes FILE.y4m"},
      {"-f against the extension",
       {"-f", "yuv", "-o", "@/out.y4m", "@/in.m2v"},
       1,
       "names y4m by its extension, but -f says yuv"},
      {"-f of no format", {"-f", "png", "-o", "@/out", "@/in.m2v"}, 1, "png"},
      {"--limit 0", {"--limit", "0", "@/in.m2v"}, 1, "limit"},
      {"negative --skip", {"--skip", "-1", "@/in.m2v"}, 1, "skip"},
      {"everything skipped", {"--plugin", kFake, "--skip", "6", "@/in.m2v"}, 3, "all 6 frames of"},
      {"packet size 0", {"--packet-size", "0", "@/in.m2v"}, 1, "packet-size"},
      {"both packet options",
       {"--packet-size", "9", "--random-packets", "1", "@/in.m2v"},
       1,
       "excludes"},
      {"short FourCC", {"--fourcc", "MP2", "@/in.m2v"}, 1, "four characters"},
      {"snapshot without N", {"--snapshot", "@/x.png", "@/in.m2v"}, 1, "N:FILE.png"},
      {"quiet and summary", {"--quiet", "--summary", "@/in.m2v"}, 1, "excludes"},
      {"two outputs on stdout", {"-o", "-", "--framemd5", "-", "@/in.m2v"}, 1, "only one output"},
      {"missing input", {"--plugin", kFake, "@/nothing.m2v"}, 2, "cannot read"},
      {"input is a folder", {"--plugin", kFake, "@"}, 2, "cannot read"},
      {"text input", {"--plugin", kFake, "@/text.txt"}, 3, "no MPEG-1/2 video"},
      {"empty input", {"--plugin", kFake, "@/empty.m2v"}, 3, "empty"},
      {"missing module", {"--plugin", "@/none.so", "@/in.m2v"}, 4, "cannot load the module"},
      {"module without the export",
       {"--plugin", kNoExport, "@/in.m2v"},
       4,
       "has no GetDecoderInfoArray"},
      {"FourCC not in the table",
       {"--plugin", kFake, "--fourcc", "XVID", "@/in.m2v"},
       4,
       "no decoder for the FourCC XVID"},
      {"unwritable output",
       {"--plugin", kFake, "-o", "@/no/such/dir/x.y4m", "@/in.m2v"},
       5,
       "cannot write"},
  };
  for (const ErrorCase& c : kCases) {
    std::vector<std::string> args;
    for (std::string a : c.args) {
      // Here "@" is replaced only at the start of an argument, unlike in InDir, so a case such as
      // "1:@/x.png" would not be resolved.
      if (a[0] == '@') a = dir.Dir() + a.substr(1);
      args.push_back(a);
    }
    RunResult r = RunProgram(kTool, args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    // Standard output must stay empty on failure even when the fake module is loaded, whose probe
    // prints a line there.
    EXPECT_EQ(r.out, "") << c.name;
    // One line, named like every message of the program, the option
    // parser's included.
    EXPECT_EQ(r.err.rfind("kelm-decode: ", 0), 0u) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
  }
}

// The option names in a text: "-x" and "--xx" tokens not inside a word.
std::set<std::string> OptionNames(const std::string& text) {
  auto inName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
  std::set<std::string> names;
  for (size_t i = 0; i < text.size(); ++i) {
    // A dash inside a word starts no name: the second part of "--packet-size" belongs to the token
    // already begun.
    if (text[i] != '-' || (i > 0 && inName(text[i - 1]))) continue;
    size_t end = i;
    while (end < text.size() && inName(text[end])) ++end;
    std::string token = text.substr(i, end - i);
    size_t dashes = token.rfind("--", 0) == 0 ? 2 : 1;
    // A lower-case letter must follow the dashes, which rejects a lone "-", a rule of dashes and
    // numbers such as "-1". An option beginning with a capital or a digit would be passed over as
    // well.
    if (token.size() > dashes && std::islower(static_cast<unsigned char>(token[dashes]))) {
      names.insert(token);
    }
    // The character at end cannot be part of a name, so the loop's own step may pass over it. In
    // "-o,--output" that is the comma, and the next token is still found.
    i = end;
  }
  return names;
}

// The manual page lists exactly the options of --help: the option column of
// --help against the tag line after each .TP of the page.
TEST(Host, TheManualPageListsTheOptionsOfHelp) {
  RunResult help = RunProgram(kTool, {"--help"});
  ASSERT_EQ(help.exitCode, 0) << help.err;
  std::set<std::string> fromHelp;
  std::istringstream helpLines(help.out.substr(0, help.out.find("\nOutputs (")));
  for (std::string line; std::getline(helpLines, line);) {
    // An option line has exactly two spaces before its dash. Lines indented further are left out,
    // so options mentioned in wrapped descriptions are not counted.
    if (line.rfind("  -", 0) != 0) continue;
    std::string column = line.substr(2, line.find(' ', 2) - 2);  // "-o,--output"
    for (const std::string& name : OptionNames(column)) fromHelp.insert(name);
  }
  std::set<std::string> fromPage;
  std::istringstream pageLines(ReadText(KELM_MAN_PAGE));
  bool tag = false;
  for (std::string line; std::getline(pageLines, line);) {
    if (tag) {
      // The page writes a dash as a backslash and a dash. Left as it is, the backslash would split
      // the name, and "--skip" would be read as "-skip".
      for (size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
      for (const std::string& name : OptionNames(line)) fromPage.insert(name);
    }
    // Set after the line has been handled, so that just the line directly below .TP is read as a
    // tag and the description after it is not.
    tag = line == ".TP";
  }
#ifndef KELM_DECODE_HAS_SNAPSHOT
  fromPage.erase("--snapshot");  // documented for the builds that have it
#endif
  // Guards the comparison below: if the layout changed and neither text gave a name, two empty
  // sets would be equal and the test would pass without checking anything.
  EXPECT_GT(fromHelp.size(), 15u);
  EXPECT_EQ(fromPage, fromHelp);
}

#ifdef KELM_FFMPEG
// FFmpeg makes a real container with three frames of MPEG-4 video, a codec other than MPEG-1/2.
// The container itself is sound, so the refusal has to come from the kind of stream inside, with
// the code 3 used for input without usable video.
TEST(Host, AContainerWithoutMpegVideoIsRefused) {
  ScratchDir dir;
  const std::string mkv = dir.Path("mpeg4.mkv");
  RunResult made = RunProgram(
      KELM_FFMPEG, {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=25",
                    "-frames:v", "3", "-c:v", "mpeg4", mkv});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  RunResult r = RunProgram(kTool, {"--plugin", kFake, mkv});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("no MPEG-1/2 video stream"), std::string::npos) << r.err;
}
#endif

}  // namespace
}  // namespace kelm::test
