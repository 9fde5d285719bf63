// SPDX-License-Identifier: GPL-2.0-or-later
// ProbeStream over hand-made headers: which fields each header writes, the
// two diagnostic lines byte for byte, the start-code search, and the bytes it
// must leave alone.
#include "probe/ProbeStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/probe/ProbeTestSupport.h"

namespace kelm::test {
namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Hand-made headers.

// The example from the probe's documentation: 720 x 576, 16:9, 25 fps, a
// bit-rate field of 9 (3,600 bit/s); exactly 7 bytes behind the code byte.
const Bytes kSeq720x576 = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0x00, 0x02, 0x63};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A sequence header with the given fields; the marker bit is set and the
// vbv/constrained/matrix bits are 0. `tail` bytes behind the code byte (8 in
// a real header, 7 are read).
Bytes SequenceHeader(int width, int height, int aspectCode, int frameRateCode,
                     uint32_t bitRateField, size_t tail = 8) {
  Bytes b = {0x00,
             0x00,
             0x01,
             0xB3,
             uint8_t(width >> 4),
             uint8_t(((width & 0x0F) << 4) | ((height >> 8) & 0x0F)),
             uint8_t(height & 0xFF),
             uint8_t((aspectCode << 4) | frameRateCode),
             uint8_t(bitRateField >> 10),
             uint8_t(bitRateField >> 2),
             uint8_t(((bitRateField & 3) << 6) | 0x20),
             0x00};
  b.resize(4 + tail);
  return b;
}

// A sequence extension (main profile at main level, 4:2:0) with the given
// size and bit-rate extensions; `tail` bytes behind the code byte (6 in a
// real extension).
Bytes SequenceExtension(int horizontalExt, int verticalExt, uint32_t bitRateExt, size_t tail = 6) {
  Bytes b = {0x00,
             0x00,
             0x01,
             0xB5,
             0x14,
             uint8_t(0x82 | (horizontalExt >> 1)),
             uint8_t(((horizontalExt & 1) << 7) | (verticalExt << 5) | (bitRateExt >> 7)),
             uint8_t(((bitRateExt & 0x7F) << 1) | 1),
             0x00,
             0x00};
  b.resize(4 + tail);
  return b;
}

// A picture coding extension (frame picture, top field first); `tail` bytes
// behind the code byte (5 are read).
Bytes PictureCodingExtension(bool progressiveFrame, size_t tail = 5) {
  Bytes b = {
      0x00, 0x00, 0x01, 0xB5, 0x8F, 0xFF, 0xF3, 0x80, uint8_t(progressiveFrame ? 0x80 : 0x00)};
  b.resize(4 + tail);
  return b;
}

const Bytes kPictureStart = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8};
const Bytes kGop = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00};
const Bytes kSequenceDisplayExtension = {0x00, 0x00, 0x01, 0xB5, 0x23, 0x05,
                                         0x05, 0x05, 0x2D, 0x02, 0x24, 0x00};

// ---------------------------------------------------------------------------
// The table: a payload and what the probe must write and print for it.

struct ProbeCase {
  const char* name;
  Bytes payload;
  Expected expected;
};

// How a case shows in the test's name and messages (else its raw bytes,
// pointers included, which change from run to run).
void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.name << " (" << c.payload.size() << " bytes)";
}

const std::vector<ProbeCase>& Cases() {
  static const std::vector<ProbeCase> cases = [] {
    std::vector<ProbeCase> c;
    const Expected seq720 = [] {
      Expected e;
      e.width = 720, e.height = 576, e.frameRate = 25.0, e.aspectX = 16, e.aspectY = 9;
      e.fourCC = kMp1v, e.bitRate = 3600;
      e.out = SeqLine(720, 576, "25.00", 3);
      return e;
    }();

    c.push_back({"DocumentedSequenceHeader", kSeq720x576, seq720});

    {
      Expected e = seq720;
      e.fourCC = kMp2v;
      e.out += ExtLine(720, 576, "25.00", 3);
      c.push_back({"HeaderThenZeroExtensionOnlyChangesFourCC",
                   Cat({kSeq720x576, SequenceExtension(0, 0, 0)}), e});
    }
    {
      // 1920 x 1080 at 29.97, 15 Mbit/s (37,500 units of 400), MPEG-2 main
      // profile: header, extension, GOP, picture, picture coding extension.
      Expected e;
      e.width = 1920, e.height = 1080, e.frameRate = 30000.0 / 1001.0, e.aspectX = 16;
      e.aspectY = 9, e.fourCC = kMp2v, e.bitRate = 15000000, e.interlaced = -1;
      e.out = SeqLine(1920, 1080, "29.97", 15000) + ExtLine(1920, 1080, "29.97", 15000);
      c.push_back({"FullMpeg2Start",
                   Cat({SequenceHeader(1920, 1080, 3, 4, 37500), SequenceExtension(0, 0, 0), kGop,
                        kPictureStart, PictureCodingExtension(false)}),
                   e});
    }
    {
      // The extension's size bits extend the header's 12-bit size, and its
      // bit-rate bits add units of 400 << 18 bit/s.
      Expected e;
      e.width = 4096 + 160, e.height = 8192 + 120, e.frameRate = 50.0, e.aspectX = 4, e.aspectY = 3;
      e.fourCC = kMp2v, e.bitRate = 2 * 104857600 + 400, e.interlaced = 0;
      e.out = SeqLine(160, 120, "50.00", 0) + ExtLine(4256, 8312, "50.00", 209715);
      c.push_back({"ExtensionExtendsSizeAndBitRate",
                   Cat({SequenceHeader(160, 120, 2, 6, 1), SequenceExtension(1, 2, 2),
                        PictureCodingExtension(true)}),
                   e});
    }
    {
      // bit_rate_extension 21: 21 x 104,857,600 = 2,202,009,600 wraps to
      // -2,092,957,696 in 32 bits; the kbps figure truncates toward zero.
      Expected e = seq720;
      e.fourCC = kMp2v;
      e.bitRate = -2092957696 + 3600;
      e.out += ExtLine(720, 576, "25.00", -2092954);
      c.push_back(
          {"LargeBitRateExtensionWraps", Cat({kSeq720x576, SequenceExtension(0, 0, 21)}), e});
    }
    {
      // The largest extension: 4095 x 104,857,600 + 104,857,200 (all 18 header
      // bits) taken modulo 2^32.
      const uint32_t wrapped = uint32_t(4095u * 104857600u + 262143u * 400u);
      Expected e;
      e.width = 4095 | (3 << 12), e.height = 4095 | (3 << 12), e.frameRate = 25.0;
      e.aspectX = 4, e.aspectY = 3, e.fourCC = kMp2v;
      e.bitRate = int32_t(wrapped);
      e.out = SeqLine(4095, 4095, "25.00", 104857) +
              ExtLine(16383, 16383, "25.00", int32_t(wrapped) / 1000);
      c.push_back({"AllBitsSet",
                   Cat({SequenceHeader(4095, 4095, 15, 15, 262143), SequenceExtension(3, 3, 4095)}),
                   e});
    }
    {
      // A packet that begins between the header and its extension: only the
      // extension's bits, and a frame rate of 0.00.
      Expected e;
      e.width = 0, e.height = 0, e.fourCC = kMp2v, e.bitRate = 0;
      e.out = ExtLine(0, 0, "0.00", 0);
      c.push_back({"ExtensionWithoutHeader", SequenceExtension(0, 0, 0), e});
      Expected big;
      big.width = 8192, big.height = 4096, big.fourCC = kMp2v, big.bitRate = 104857600;
      big.out = ExtLine(8192, 4096, "0.00", 104857);
      c.push_back({"ExtensionWithoutHeaderLarge", SequenceExtension(2, 1, 1), big});
    }
    {
      Expected e;
      e.interlaced = -1;
      c.push_back({"PictureCodingExtensionInterlaced", PictureCodingExtension(false), e});
      e.interlaced = 0;
      c.push_back({"PictureCodingExtensionProgressive", PictureCodingExtension(true), e});
      e.interlaced = 0;
      c.push_back({"LastPictureCodingExtensionCounts",
                   Cat({PictureCodingExtension(false), PictureCodingExtension(false),
                        PictureCodingExtension(true)}),
                   e});
      e.interlaced = -1;
      c.push_back(
          {"LastPictureCodingExtensionCountsInterlaced",
           Cat({PictureCodingExtension(true), kPictureStart, PictureCodingExtension(false)}), e});
    }
    {
      // Too short for their headers: nothing written, nothing printed.
      c.push_back({"SequenceHeaderWithSixBytes", SequenceHeader(720, 576, 3, 3, 9, 6), {}});
      c.push_back({"SequenceExtensionWithFiveBytes", SequenceExtension(1, 1, 1, 5), {}});
      c.push_back({"PictureCodingExtensionWithFourBytes", PictureCodingExtension(false, 4), {}});
      c.push_back({"ExtensionCodeAsLastByte", {0x00, 0x00, 0x01, 0xB5}, {}});
      c.push_back({"EndsWithSequenceHeaderCode", {0x12, 0x34, 0x00, 0x00, 0x01, 0xB3}, {}});
      c.push_back({"OnlySequenceHeaderCode", {0x00, 0x00, 0x01, 0xB3}, {}});
      c.push_back({"ThreeBytes", {0x00, 0x00, 0x01}, {}});
      c.push_back({"OneByte", {0xB3}, {}});
      Expected e = seq720;
      c.push_back(
          {"HeaderThenTruncatedExtension", Cat({kSeq720x576, SequenceExtension(1, 1, 1, 5)}), e});
      c.push_back({"HeaderThenTrailingSequenceHeaderCode",
                   Cat({kSeq720x576, {0x00, 0x00, 0x01, 0xB3}}), e});
    }
    {
      // Other start codes and other extensions carry nothing.
      c.push_back({"PictureGopSliceAndUserData",
                   Cat({kGop,
                        kPictureStart,
                        {0x00, 0x00, 0x01, 0x01, 0x13, 0xF8, 0x7D},
                        {0x00, 0x00, 0x01, 0xB2, 'k', 'e', 'l', 'm'},
                        {0x00, 0x00, 0x01, 0xB7}}),
                   {}});
      c.push_back({"SequenceDisplayExtension", kSequenceDisplayExtension, {}});
      c.push_back({"NoStartCode",
                   {0x00, 0x00, 0x02, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0x00, 0x02, 0x63},
                   {}});
    }
    {
      // Start codes right behind each other are all found.
      Expected e = seq720;
      c.push_back(
          {"PictureStartThenSequenceHeader", Cat({{0x00, 0x00, 0x01, 0x00}, kSeq720x576}), e});
      // Zero stuffing before a start code.
      c.push_back({"ZeroStuffing", Cat({{0x00, 0x00, 0x00, 0x00, 0x00}, kSeq720x576}), e});
      c.push_back({"LeadingGarbage", Cat({{0xFF, 0x01, 0x00, 0x02, 0x00}, kSeq720x576}), e});
      // A 00 00 01 that begins at the code byte of the previous start code is
      // not found.
      c.push_back(
          {"OverlappingStartCodeNotFound",
           {0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0x00, 0x02, 0x63},
           {}});
      // A header's own bytes are searched again: a sequence header whose
      // fields hold 00 00 01 B3 followed by seven bytes. The outer header
      // reads 0 x 1 with frame_rate_code 3 (from the inner code byte B3).
      Expected inner;
      inner.width = 0, inner.height = 0, inner.frameRate = 0.0, inner.aspectX = 4,
      inner.aspectY = 3;
      inner.fourCC = kMp1v, inner.bitRate = 0;
      inner.out = SeqLine(0, 1, "25.00", 0) + SeqLine(0, 0, "0.00", 0);
      c.push_back({"HeaderBytesSearchedAgain",
                   {0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0x00},
                   inner});
    }
    {
      // Later headers overwrite earlier ones; every one prints its line.
      Expected e;
      e.width = 352, e.height = 288, e.frameRate = 24000.0 / 1001.0, e.aspectX = 0, e.aspectY = 0;
      e.fourCC = kMp1v, e.bitRate = 1150000 / 400 * 400;
      e.out = SeqLine(720, 576, "25.00", 3) + ExtLine(720, 576, "25.00", 3) +
              SeqLine(352, 288, "23.98", 1150);
      c.push_back({"LastSequenceHeaderCounts",
                   Cat({kSeq720x576, SequenceExtension(0, 0, 0), kPictureStart,
                        SequenceHeader(352, 288, 1, 1, 1150000 / 400)}),
                   e});
    }
    {
      // Header fields are taken as read: frame_rate_code 0 and a size of 0.
      Expected e;
      e.width = 0, e.height = 0, e.frameRate = 0.0, e.aspectX = 4, e.aspectY = 3, e.fourCC = kMp1v;
      e.bitRate = 0;
      e.out = SeqLine(0, 0, "0.00", 0);
      c.push_back({"ZeroFieldsStoredAsRead", SequenceHeader(0, 0, 0, 0, 0), e});
    }
    return c;
  }();
  return cases;
}

class ProbeTable : public testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTable, WritesOnlyWhatItsHeadersCarry) {
  const ProbeCase& c = GetParam();
  for (uint8_t fill : kFills) {
    SCOPED_TRACE(testing::Message() << "fill 0x" << std::hex << int(fill));
    const ProbeRun run = RunProbe(c.payload, fill);
    ExpectProbeResult(run, c.expected, fill);
  }
}

TEST_P(ProbeTable, SameResultWhateverTheFormatHeldBefore) {
  // The probe never reads the record: two different fills give the same
  // written fields, the same bit rate and the same lines.
  const ProbeCase& c = GetParam();
  const ProbeRun a = RunProbe(c.payload, kFills[0]);
  const ProbeRun b = RunProbe(c.payload, kFills[1]);
  EXPECT_EQ(a.out, b.out);
  if (a.bitRate != BitRateFill(kFills[0]) || b.bitRate != BitRateFill(kFills[1])) {
    EXPECT_EQ(a.bitRate, b.bitRate);
  }
  for (size_t i = 0; i < sizeof(VideoFormat); ++i) {
    const uint8_t x = reinterpret_cast<const uint8_t*>(&a.format)[i];
    const uint8_t y = reinterpret_cast<const uint8_t*>(&b.format)[i];
    if (x == kFills[0] && y == kFills[1]) continue;  // left alone in both
    EXPECT_EQ(x, y) << "byte " << i;
  }
}

TEST_P(ProbeTable, NullBitRatePointerChangesNothingElse) {
  const ProbeCase& c = GetParam();
  const ProbeRun with = RunProbe(c.payload, kFills[0]);
  const ProbeRun without = RunProbe(c.payload, kFills[0], /*withBitRate=*/false);
  EXPECT_EQ(with.out, without.out);
  EXPECT_EQ(0, std::memcmp(&with.format, &without.format, sizeof(VideoFormat)));
}

TEST_P(ProbeTable, PayloadIsOnlyDataOffsetToSize) {
  // The same payload inside a larger block, between a sequence header that
  // lies before `offset` and one that begins at `size`: neither is read.
  const ProbeCase& c = GetParam();
  const Bytes before = SequenceHeader(1920, 1080, 1, 8, 1000);
  const Bytes after = SequenceHeader(64, 48, 1, 1, 1);
  const ProbeRun plain = RunProbe(c.payload, kFills[0]);
  const ProbeRun embedded = RunProbe(c.payload, kFills[0], true, before, after);
  EXPECT_EQ(plain.out, embedded.out);
  EXPECT_EQ(plain.bitRate, embedded.bitRate);
  EXPECT_EQ(0, std::memcmp(&plain.format, &embedded.format, sizeof(VideoFormat)));
}

INSTANTIATE_TEST_SUITE_P(HandMade, ProbeTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ProbeCase>& row) {
                           return row.param.name;
                         });

// ---------------------------------------------------------------------------
// The mapping tables, one row per code.

struct AspectRow {
  int code, x, y;
};

void PrintTo(const AspectRow& r, std::ostream* os) {
  *os << "code " << r.code << " -> " << r.x << ":" << r.y;
}

class AspectTable : public testing::TestWithParam<AspectRow> {};

TEST_P(AspectTable, MapsCode) {
  const AspectRow r = GetParam();
  const ProbeRun run = RunProbe(SequenceHeader(720, 576, r.code, 3, 9), kFills[0]);
  EXPECT_EQ(run.format.aspectX, r.x);
  EXPECT_EQ(run.format.aspectY, r.y);
}

INSTANTIATE_TEST_SUITE_P(AllCodes, AspectTable,
                         testing::Values(AspectRow{0, 4, 3}, AspectRow{1, 0, 0}, AspectRow{2, 4, 3},
                                         AspectRow{3, 16, 9}, AspectRow{4, 4, 3},
                                         AspectRow{5, 4, 3}, AspectRow{6, 4, 3}, AspectRow{7, 4, 3},
                                         AspectRow{8, 4, 3}, AspectRow{9, 4, 3},
                                         AspectRow{10, 4, 3}, AspectRow{11, 4, 3},
                                         AspectRow{12, 4, 3}, AspectRow{13, 4, 3},
                                         AspectRow{14, 4, 3}, AspectRow{15, 4, 3}));

struct FrameRateRow {
  int code;
  double numerator;
  const char* printed;
};

void PrintTo(const FrameRateRow& r, std::ostream* os) {
  *os << "code " << r.code << " -> " << r.numerator << "/1001 (" << r.printed << ")";
}

class FrameRateTable : public testing::TestWithParam<FrameRateRow> {};

TEST_P(FrameRateTable, MapsCode) {
  const FrameRateRow r = GetParam();
  const ProbeRun run = RunProbe(SequenceHeader(720, 480, 2, r.code, 2500), kFills[0]);
  EXPECT_EQ(run.format.frameRate, r.numerator / 1001.0);
  EXPECT_EQ(run.out, SeqLine(720, 480, r.printed, 1000));
  // The extension's line repeats the header's rate.
  const ProbeRun ext = RunProbe(
      Cat({SequenceHeader(720, 480, 2, r.code, 2500), SequenceExtension(0, 0, 0)}), kFills[0]);
  EXPECT_EQ(ext.out, SeqLine(720, 480, r.printed, 1000) + ExtLine(720, 480, r.printed, 1000));
}

INSTANTIATE_TEST_SUITE_P(
    AllCodes, FrameRateTable,
    testing::Values(FrameRateRow{0, 0, "0.00"}, FrameRateRow{1, 24000, "23.98"},
                    FrameRateRow{2, 24024, "24.00"}, FrameRateRow{3, 25025, "25.00"},
                    FrameRateRow{4, 30000, "29.97"}, FrameRateRow{5, 30030, "30.00"},
                    FrameRateRow{6, 50050, "50.00"}, FrameRateRow{7, 60000, "59.94"},
                    FrameRateRow{8, 60060, "60.00"}, FrameRateRow{9, 15015, "15.00"},
                    FrameRateRow{10, 5005, "5.00"}, FrameRateRow{11, 10010, "10.00"},
                    FrameRateRow{12, 12012, "12.00"}, FrameRateRow{13, 15015, "15.00"},
                    FrameRateRow{14, 25025, "25.00"}, FrameRateRow{15, 25025, "25.00"}));

// ---------------------------------------------------------------------------
// Null pointers and empty payloads.

TEST(ProbeStream, NullPacketOrFormatDoesNothing) {
  VideoFormat format;
  std::memset(&format, kFills[0], sizeof format);
  int32_t bitRate = BitRateFill(kFills[0]);
  const Bytes payload = kSeq720x576;
  MediaPacket packet{};
  packet.data = payload.data();
  packet.size = uint32_t(payload.size());

  testing::internal::CaptureStdout();
  ProbeStream(nullptr, nullptr, &format, &bitRate);
  ProbeStream(&packet, nullptr, nullptr, &bitRate);
  ProbeStream(nullptr, nullptr, nullptr, nullptr);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(bitRate, BitRateFill(kFills[0]));
  for (size_t i = 0; i < sizeof format; ++i)
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&format)[i], kFills[0]);
}

TEST(ProbeStream, IgnoredArgumentIsNotRead) {
  // Any value, even one that does not point anywhere, is fine.
  const Bytes payload = kSeq720x576;
  MediaPacket packet{};
  packet.data = payload.data();
  packet.size = uint32_t(payload.size());
  VideoFormat format{};
  testing::internal::CaptureStdout();
  ProbeStream(&packet, reinterpret_cast<const void*>(uintptr_t{16}), &format, nullptr);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), SeqLine(720, 576, "25.00", 3));
  EXPECT_EQ(format.width, 720);
}

struct BoundsRow {
  const char* name;
  uint32_t size, offset;
};

void PrintTo(const BoundsRow& r, std::ostream* os) {
  *os << r.name << " (size " << r.size << ", offset " << r.offset << ")";
}

class EmptyPayload : public testing::TestWithParam<BoundsRow> {};

TEST_P(EmptyPayload, ScansNothing) {
  // A block that holds a complete sequence header, with bounds that leave an
  // empty or negative payload.
  const Bytes block = Cat({kSeq720x576, kSeq720x576});
  MediaPacket packet{};
  packet.data = block.data();
  packet.size = GetParam().size;
  packet.offset = GetParam().offset;
  VideoFormat format;
  std::memset(&format, kFills[1], sizeof format);
  int32_t bitRate = BitRateFill(kFills[1]);
  testing::internal::CaptureStdout();
  ProbeStream(&packet, nullptr, &format, &bitRate);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(bitRate, BitRateFill(kFills[1]));
  for (size_t i = 0; i < sizeof format; ++i)
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&format)[i], kFills[1]);
}

INSTANTIATE_TEST_SUITE_P(Bounds, EmptyPayload,
                         testing::Values(BoundsRow{"SizeZero", 0, 0},
                                         BoundsRow{"OffsetEqualsSize", 11, 11},
                                         BoundsRow{"OffsetEqualsSizeMidBlock", 15, 15},
                                         BoundsRow{"OffsetBeyondSize", 11, 22},
                                         BoundsRow{"OffsetFarBeyondSize", 0, 0x7FFFFFFFu},
                                         // size - offset wraps to a small positive count.
                                         BoundsRow{"OffsetWrapsToPositive", 11, 0xFFFFFFF5u},
                                         BoundsRow{"OffsetWrapsToOne", 11, 0x8000000Cu}),
                         [](const testing::TestParamInfo<BoundsRow>& row) {
                           return row.param.name;
                         });

TEST(ProbeStream, PayloadStartsAtOffset) {
  // The second header of the block is the payload; the first lies before it.
  const Bytes block = Cat({SequenceHeader(1920, 1080, 3, 4, 100, 7), kSeq720x576});
  MediaPacket packet{};
  packet.data = block.data();
  packet.offset = 11;
  packet.size = uint32_t(block.size());
  VideoFormat format{};
  int32_t bitRate = 0;
  testing::internal::CaptureStdout();
  ProbeStream(&packet, nullptr, &format, &bitRate);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), SeqLine(720, 576, "25.00", 3));
  EXPECT_EQ(format.width, 720);
  EXPECT_EQ(bitRate, 3600);
}

TEST(ProbeStream, ExactlySizedBlockIsNotReadPastItsEnd) {
  // Each prefix of a full MPEG-2 start, copied into a block of exactly its
  // own size (a read past the end is caught by the address sanitizer build).
  const Bytes full = Cat({SequenceHeader(720, 576, 2, 3, 25000), SequenceExtension(0, 0, 0), kGop,
                          kPictureStart, PictureCodingExtension(false)});
  for (size_t n = 1; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    std::unique_ptr<uint8_t[]> block(new uint8_t[n]);
    std::memcpy(block.get(), full.data(), n);
    MediaPacket packet{};
    packet.data = block.get();
    packet.size = uint32_t(n);
    VideoFormat format{};
    testing::internal::CaptureStdout();
    ProbeStream(&packet, nullptr, &format, nullptr);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    // The header needs all 7 of its bytes, the extension all 6.
    EXPECT_EQ(out.empty(), n < 11);
    EXPECT_EQ(format.fourCC == kMp2v, n >= 22);
    EXPECT_EQ(format.interlaced == -1, n >= full.size());
  }
}

// ---------------------------------------------------------------------------
// The skipping search against a plain byte-by-byte one, over random payloads
// rich in 00 and 01 bytes and in headers.

TEST(ProbeStream, AgreesWithPlainSearchOnRandomPayloads) {
  std::mt19937 rng(20261222);
  const Bytes pieces[] = {kSeq720x576,
                          SequenceHeader(1920, 1088, 3, 4, 37500),
                          SequenceExtension(0, 0, 0),
                          SequenceExtension(1, 2, 3),
                          PictureCodingExtension(true),
                          PictureCodingExtension(false),
                          kPictureStart,
                          kGop,
                          {0x00, 0x00, 0x01},
                          {0x00, 0x00, 0x01, 0xB3},
                          {0x00, 0x00, 0x01, 0xB5},
                          {0x00, 0x00, 0x01, 0xB5, 0x1F},
                          {0x00, 0x00, 0x01, 0xB5, 0x8F},
                          {0x00, 0x00},
                          {0x00},
                          {0x01}};
  for (int round = 0; round < 3000; ++round) {
    Bytes payload;
    const int parts = int(rng() % 12);
    for (int i = 0; i < parts; ++i) {
      switch (rng() % 3) {
        case 0:
          for (int k = int(rng() % 6); k > 0; --k) payload.push_back(uint8_t(rng() % 3));
          break;
        case 1:
          for (int k = int(rng() % 6); k > 0; --k) payload.push_back(uint8_t(rng()));
          break;
        default: {
          const Bytes& p = pieces[rng() % (sizeof pieces / sizeof pieces[0])];
          payload.insert(payload.end(), p.begin(), p.end());
        }
      }
    }
    if (payload.empty()) continue;
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << Hex(payload));
    const ProbeRun run = RunProbe(payload, kFills[0]);
    const ProbeRun reference = RunReferenceProbe(payload, kFills[0]);
    ASSERT_EQ(run.out, reference.out);
    ASSERT_EQ(run.bitRate, reference.bitRate);
    ASSERT_EQ(0, std::memcmp(&run.format, &reference.format, sizeof(VideoFormat)));
  }
}

}  // namespace
}  // namespace kelm::test
