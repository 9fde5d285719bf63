// SPDX-License-Identifier: GPL-2.0-or-later
// kelm-decode's own pieces, in process: fractions for the output headers,
// the repeat rule, picture counting, packet sizes and input detection.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/Fixtures.h"
#include "tests/tools/ToolRun.h"
#include "tools/PictureCounter.h"
#include "tools/RepeatDetector.h"
#include "tools/input/Input.h"
#include "tools/output/Md5.h"
#include "tools/output/Output.h"

namespace kelm::tools {
namespace {

TEST(FrameRateFraction, GivesTheExactMpegRates) {
  const struct {
    double fps;
    Rational expected;
  } kCases[] = {
      {25.0, {25, 1}},
      {30000.0 / 1001, {30000, 1001}},
      {24000.0 / 1001, {24000, 1001}},
      {24024.0 / 1001, {24, 1}},
      {60000.0 / 1001, {60000, 1001}},
      {50050.0 / 1001, {50, 1}},
      {12.5, {25, 2}},
      {0.0, {0, 0}},
      {-25.0, {0, 0}},
      {HUGE_VAL, {0, 0}},
      {std::nan(""), {0, 0}},
  };
  for (const auto& c : kCases) EXPECT_EQ(FrameRateFraction(c.fps), c.expected) << c.fps;
}

TEST(SampleAspect, FollowsFromTheDisplayAspectAndTheSize) {
  const struct {
    int32_t x, y;
    bool known;
    int32_t width, height;
    Rational expected;
  } kCases[] = {
      {16, 9, true, 720, 576, {64, 45}}, {4, 3, true, 720, 576, {16, 15}},
      {4, 3, true, 640, 480, {1, 1}},    {16, 9, true, 1920, 1080, {1, 1}},
      {4, 3, true, 352, 480, {20, 11}},  {0, 0, true, 352, 288, {1, 1}},
      {16, 9, false, 720, 576, {0, 0}},  {16, 9, true, 0, 576, {0, 0}},
  };
  for (const auto& c : kCases) {
    StreamInfo stream;
    stream.aspectX = c.x;
    stream.aspectY = c.y;
    stream.aspectKnown = c.known;
    EXPECT_EQ(SampleAspect(stream, c.width, c.height), c.expected)
        << c.x << ":" << c.y << " at " << c.width << "x" << c.height;
  }
}

// A 16x4 picture with strides 32/16 in its own buffer.
struct TestPicture {
  uint8_t luma[32 * 4];
  uint8_t cb[16 * 2];
  uint8_t cr[16 * 2];
  VideoFrame Record(TimeCode start = KELM_NO_TIME) {
    VideoFrame f = {};
    f.planes[0] = luma;
    f.planes[1] = cb;
    f.planes[2] = cr;
    f.width = 16;
    f.height = 4;
    f.strides[0] = 32;
    f.strides[1] = f.strides[2] = 16;
    f.startTime = start;
    f.duration = 400000;
    return f;
  }
  void Fill(uint8_t v) {
    std::memset(luma, v, sizeof luma);
    std::memset(cb, v, sizeof cb);
    std::memset(cr, v, sizeof cr);
  }
};

TEST(RepeatDetector, NeedsTheSamePointersTheSamePixelsAndTheNextPull) {
  TestPicture a, b;
  a.Fill(10);
  b.Fill(10);
  RepeatDetector d;
  EXPECT_FALSE(d.IsRepeat(a.Record(), false));
  EXPECT_TRUE(d.IsRepeat(a.Record(), true));  // handed out again
  // Same buffer, new pixels: consecutive B-pictures of the library.
  a.luma[3 * 32 + 15] = 11;
  EXPECT_FALSE(d.IsRepeat(a.Record(), true));
  // Same pixels in another buffer.
  b.luma[3 * 32 + 15] = 11;
  EXPECT_FALSE(d.IsRepeat(b.Record(), true));
  // The same frame, but a push came in between.
  EXPECT_FALSE(d.IsRepeat(b.Record(), false));
  // Bytes in the padding beyond the visible width do not count.
  b.luma[20] = 99;
  EXPECT_TRUE(d.IsRepeat(b.Record(), true));
  // After a reset nothing came before.
  d.Reset();
  EXPECT_FALSE(d.IsRepeat(b.Record(), true));
}

TEST(RepeatDetector, AskTheTimesToMoveOn) {
  TestPicture a;
  a.Fill(50);
  const struct {
    TimeCode first, second;
    bool repeat;
  } kCases[] = {
      {1000, 401000, true},        {1000, 1000, false},
      {1000, 500, false},          {KELM_NO_TIME, KELM_NO_TIME, true},
      {KELM_NO_TIME, 1000, false}, {1000, KELM_NO_TIME, false},
  };
  for (const auto& c : kCases) {
    RepeatDetector d;
    d.IsRepeat(a.Record(c.first), false);
    EXPECT_EQ(d.IsRepeat(a.Record(c.second), true), c.repeat) << c.first << " then " << c.second;
  }
  RepeatDetector d;
  VideoFrame first = a.Record(0);
  VideoFrame second = a.Record(400000);
  second.keyFrame = 1;
  d.IsRepeat(first, false);
  EXPECT_FALSE(d.IsRepeat(second, true)) << "a different key-frame flag";
}

// Picture start codes, a frame-picture coding extension and two field ones.
std::vector<uint8_t> PictureStream() {
  const uint8_t kPictureCodingExtension = 0x80;  // identifier 8
  std::vector<uint8_t> s = {0, 0, 1, 0xB3, 1, 2, 3, 4, 5, 6, 7};
  auto picture = [&](int structure) {
    const uint8_t p[] = {0,
                         0,
                         1,
                         0x00,
                         0x12,
                         0x34,
                         0,
                         0,
                         1,
                         0xB5,
                         kPictureCodingExtension,
                         0x55,
                         static_cast<uint8_t>(0x50 | structure),
                         0x80,
                         0x00};
    s.insert(s.end(), p, p + sizeof p);
  };
  picture(3);
  picture(1);
  picture(2);
  picture(3);
  return s;
}

TEST(PictureCounter, CountsFramesWhereverThePacketsSplit) {
  const std::vector<uint8_t> s = PictureStream();
  for (size_t chunk :
       {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{7}, s.size()}) {
    PictureCounter counter;
    for (size_t i = 0; i < s.size(); i += chunk) {
      counter.Add(s.data() + i, std::min(chunk, s.size() - i));
    }
    EXPECT_EQ(counter.Frames(), 3) << "chunks of " << chunk;
  }
}

// Blocks of four bytes and more take the start code search; single bytes
// take the byte-wise path, which is the reference.
TEST(PictureCounter, CountsTheSameInLargeBlocksAsByteByByte) {
  for (const std::string& fixture : test::StreamFixtures()) {
    const std::vector<uint8_t> s = test::ReadFixture(fixture);
    int64_t reference = -1;
    for (size_t chunk : {size_t{1}, size_t{4}, size_t{9}, size_t{188}, size_t{65536}}) {
      PictureCounter counter;
      for (size_t i = 0; i < s.size(); i += chunk) {
        counter.Add(s.data() + i, std::min(chunk, s.size() - i));
      }
      if (chunk == 1) reference = counter.Frames();
      EXPECT_EQ(counter.Frames(), reference) << fixture << " in chunks of " << chunk;
    }
  }
}

// Coded data full of near misses (00 01, 00 00 02, 01 00 00, runs of zeros)
// around start codes at every offset within a 16- or 32-byte word, so that
// each position of a wide scan and its tail meet a prefix.
TEST(PictureCounter, FindsPrefixesAtEveryOffsetAmongNearMisses) {
  std::vector<uint8_t> s = {0, 0, 1, 0xB3, 1, 2, 3, 4};
  const uint8_t kDecoys[] = {0, 1, 1, 0, 0, 2, 0, 0, 0, 0xFF, 1, 0, 1, 0, 0, 0x80};
  int64_t expected = 0;
  for (int lead = 0; lead < 40; ++lead) {
    for (int i = 0; i < lead; ++i) s.push_back(kDecoys[(i * 7 + lead) % sizeof kDecoys]);
    const size_t zeros = static_cast<size_t>(lead % 3);  // extra zero bytes before a prefix
    s.insert(s.end(), zeros, uint8_t{0});
    const uint8_t picture[] = {0, 0, 1, 0x00, 0x12, 0x34, 0x01, 0x00, 0x01};
    s.insert(s.end(), picture, picture + sizeof picture);
    ++expected;
  }
  for (size_t chunk : {size_t{1}, size_t{5}, size_t{17}, size_t{33}, s.size()}) {
    PictureCounter counter;
    for (size_t i = 0; i < s.size(); i += chunk) {
      counter.Add(s.data() + i, std::min(chunk, s.size() - i));
    }
    EXPECT_EQ(counter.Frames(), expected) << "chunks of " << chunk;
  }
}

// A lost start code's value byte leaves its prefix before the next start
// code: 00 00 01 00 00 01 XX reads as a picture start code whose header
// starts with 00 01, which no picture header does. It is no picture, and
// the start code after it is still counted, wherever the bytes split.
TEST(PictureCounter, TheRestOfAStartCodeWhoseValueWasLostIsNoPicture) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int64_t frames;
  } kCases[] = {
      {"before a picture", {0xA5, 0, 0, 1, 0, 0, 1, 0, 0x00, 0x4F, 0xFF}, 1},
      {"before a slice", {0xA5, 0, 0, 1, 0, 0, 1, 0x05, 0x00, 0x4F, 0xFF}, 0},
      {"twice before a picture", {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0x00, 0x4F}, 1},
      {"pictures of temporal reference 0", {0, 0, 1, 0, 0x00, 0x08, 0, 0, 1, 0, 0x00, 0x10}, 2},
      {"picture header cut off by the end", {0, 0, 1, 0, 0x00}, 1},
  };
  for (const auto& c : kCases) {
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, c.bytes.size()}) {
      PictureCounter counter;
      for (size_t i = 0; i < c.bytes.size(); i += chunk) {
        counter.Add(c.bytes.data() + i, std::min(chunk, c.bytes.size() - i));
      }
      EXPECT_EQ(counter.Frames(), c.frames) << c.name << " in chunks of " << chunk;
    }
  }
}

TEST(PacketSizer, FixedOrSeededAndInRange) {
  InputOptions fixed;
  fixed.packetSize = 188;
  PacketSizer f(fixed);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f.Next(), 188u);

  InputOptions random;
  random.randomSizes = true;
  random.seed = 7;
  PacketSizer a(random), b(random);
  random.seed = 8;
  PacketSizer c(random);
  bool differs = false;
  size_t smallest = kMaxRandomPacket, largest = 0;
  for (int i = 0; i < 2000; ++i) {
    size_t n = a.Next();
    EXPECT_EQ(n, b.Next());
    differs |= n != c.Next();
    smallest = std::min(smallest, n);
    largest = std::max(largest, n);
  }
  EXPECT_TRUE(differs) << "another seed, other sizes";
  EXPECT_GE(smallest, 1u);
  EXPECT_LE(largest, kMaxRandomPacket);
  EXPECT_GT(largest, kMaxRandomPacket / 2);
}

TEST(InputDetection, GoesByContent) {
  const std::vector<uint8_t> kSequence = {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0};
  std::vector<uint8_t> junkThenSequence(100, 0xAB);
  junkThenSequence.insert(junkThenSequence.end(), kSequence.begin(), kSequence.end());
  const std::vector<uint8_t> kText = {'h', 'e', 'l', 'l', 'o', '\n'};
  EXPECT_TRUE(ClaimsElementary(kSequence.data(), kSequence.size()));
  EXPECT_FALSE(ClaimsElementary(junkThenSequence.data(), junkThenSequence.size()));
  EXPECT_TRUE(ClaimsElementaryBySearch(junkThenSequence.data(), junkThenSequence.size()));
  EXPECT_FALSE(ClaimsElementaryBySearch(kText.data(), kText.size()));
#ifdef KELM_DECODE_HAVE_CONTAINERS
  // A transport stream: sync bytes every 188 bytes.
  std::vector<uint8_t> ts(188 * 64, 0xFF);
  for (size_t i = 0; i < ts.size(); i += 188) {
    ts[i] = 0x47;
    ts[i + 1] = 0x1F;
    ts[i + 2] = 0xFF;
    ts[i + 3] = 0x10;
  }
  EXPECT_TRUE(ClaimsContainer(ts.data(), ts.size()));
  EXPECT_FALSE(ClaimsContainer(kText.data(), kText.size()));
  // Raw MPEG video that does not start with a sequence header is for the
  // elementary stream module, not libavformat.
  std::vector<uint8_t> cut = test::ReadFixture("mpeg1-b.m1v");
  ASSERT_GT(cut.size(), 4u);
  cut.erase(cut.begin(), cut.begin() + 4);
  EXPECT_FALSE(ClaimsElementary(cut.data(), cut.size()));
  EXPECT_FALSE(ClaimsContainer(cut.data(), cut.size()));
  EXPECT_TRUE(ClaimsElementaryBySearch(cut.data(), cut.size()));
#endif
}

// RFC 1321's test suite, and a long input fed in uneven pieces, which must
// give the digest of the whole.
TEST(Md5, GivesTheReferenceDigests) {
  auto hex = [](Md5& md5) {
    uint8_t digest[16];
    md5.Final(digest);
    char text[33];
    for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return std::string(text);
  };
  const std::pair<std::string, const char*> kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : kCases) {
    Md5 md5;
    md5.Update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    EXPECT_EQ(hex(md5), digest) << text;
    // Again in pieces of 1, 2, 3, ... bytes, after a Reset.
    md5.Reset();
    for (size_t pos = 0, n = 1; pos < text.size(); pos += n, ++n) {
      md5.Update(reinterpret_cast<const uint8_t*>(text.data()) + pos,
                 std::min(n, text.size() - pos));
    }
    EXPECT_EQ(hex(md5), digest) << text << " in pieces";
  }
  // A million 'a's: the length runs past 2^20 bytes and many blocks.
  Md5 md5;
  std::vector<uint8_t> a(1000, 'a');
  for (int i = 0; i < 1000; ++i) md5.Update(a.data(), a.size());
  EXPECT_EQ(hex(md5), "7707d6ae4e027c70eea2a935c2296f21");
}

// Containers hold sequence headers in their packets; a run that cannot
// demux them must tell them by their first bytes, not decode them as
// elementary streams.
TEST(InputDetection, TellsContainersByTheirSignatures) {
  auto transport = [](size_t period, size_t offset) {
    std::vector<uint8_t> bytes(offset + period * 8, 0xFF);
    for (size_t i = offset; i < bytes.size(); i += period) bytes[i] = 0x47;
    return bytes;
  };
  auto bytes = [](const char* text, size_t n) {
    std::vector<uint8_t> v(text, text + n);
    v.resize(64, 0);
    return v;
  };
  const std::vector<std::pair<std::vector<uint8_t>, const char*>> kCases = {
      {transport(188, 0), "MPEG transport stream"},
      {transport(188, 97), "MPEG transport stream"},  // cut mid-packet
      {transport(192, 4), "MPEG transport stream"},
      {transport(204, 0), "MPEG transport stream"},
      {bytes("\x00\x00\x01\xBA\x44", 5), "MPEG program stream"},
      {bytes("\x00\x00\x01\xE0\x07\xEC", 6), "MPEG packetised elementary stream"},
      {bytes("\x1A\x45\xDF\xA3\x9F", 5), "Matroska"},
      {bytes("\x00\x00\x00\x20"
             "ftypisom",
             12),
       "MP4 or QuickTime"},
      {bytes("RIFF\x10\x00\x00\x00"
             "AVI LIST",
             16),
       "AVI"},
      {bytes("\x00\x00\x01\xB3\x16\x01\x20", 7), nullptr},  // elementary
      {bytes("\x00\x00\x01\xB8\x00", 5), nullptr},          // starts at a GOP
      {bytes("hello\n", 6), nullptr},
      {std::vector<uint8_t>(188 * 3, 0x47), nullptr},  // too short to see five packets
  };
  for (const auto& [head, kind] : kCases) {
    const char* found = ContainerSignature(head.data(), head.size());
    EXPECT_STREQ(found, kind) << "first byte " << int(head[0]) << ", " << head.size() << " bytes";
  }
  std::string why;
  EXPECT_EQ(ClaimsUnreadableContainer(kCases[0].first.data(), kCases[0].first.size()),
            !ContainerInputAvailable(&why));
}

TEST(InputDetection, AContainerThisRunCannotReadIsRefused) {
  test::ScratchDir dir;
  std::vector<uint8_t> ps = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00,
                             0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8, 0x00, 0x00,
                             0x01, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF};
  test::WriteBytes(dir.Path("in.mpg"), ps);
  auto source = std::make_unique<ByteSource>();
  std::string error;
  ASSERT_TRUE(source->Open(dir.Path("in.mpg"), &error)) << error;
  source->Peek(kDetectBytes);
  std::unique_ptr<Input> input;
  EXPECT_EQ(RefuseContainer(std::move(source), InputOptions(), &input, &error),
            InputStatus::kNoVideo);
  EXPECT_EQ(input, nullptr);
  EXPECT_NE(error.find("in.mpg is a container (MPEG program stream), which this kelm-decode "
                       "cannot read: "),
            std::string::npos)
      << error;
}

}  // namespace
}  // namespace kelm::tools
