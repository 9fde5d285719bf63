// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/probe/ProbeTestSupport.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "probe/ProbeStream.h"

namespace kelm::test {

// Runs ProbeStream on a payload in a fully known environment and judges what it leaves behind.
// RunProbe prefills the record and the bit rate with one byte value, calls the probe with standard
// output captured, and returns everything in a ProbeRun. RunReferenceProbe builds the same kind of
// result from its own search and arithmetic, so the two can be compared directly.
// ExpectProbeResult relies on the prefill: a field without an expected value must still show it.
int32_t BitRateFill(uint8_t fill) {
  int32_t v;
  std::memset(&v, fill, sizeof v);
  return v;
}

ProbeRun RunProbe(const std::vector<uint8_t>& payload, uint8_t fill, bool withBitRate,
                  const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  const size_t total = before.size() + payload.size() + after.size();
  // The block ends exactly with the last byte, so an overrun leaves the allocation and a memory
  // checker can see it.
  std::unique_ptr<uint8_t[]> block(new uint8_t[total == 0 ? 1 : total]);
  if (!before.empty()) std::memcpy(block.get(), before.data(), before.size());
  if (!payload.empty()) std::memcpy(block.get() + before.size(), payload.data(), payload.size());
  if (!after.empty())
    std::memcpy(block.get() + before.size() + payload.size(), after.data(), after.size());

  MediaPacket packet;
  std::memset(&packet, 0xEE, sizeof packet);  // the host's bytes hold anything
  packet.data = block.get();
  packet.offset = uint32_t(before.size());
  // `size` is an end position counted from the block's start, not a length: 12 bytes before an
  // 11-byte payload give offset 12 and size 23.
  packet.size = uint32_t(before.size() + payload.size());

  ProbeRun run;
  std::memset(&run.format, fill, sizeof run.format);
  run.bitRate = BitRateFill(fill);
  // Flushed first, or text still buffered from earlier output would land in the capture.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  ProbeStream(&packet, nullptr, &run.format, withBitRate ? &run.bitRate : nullptr);
  std::fflush(stdout);
  run.out = testing::internal::GetCapturedStdout();
  return run;
}

namespace {

// Numerators over 1001, indexed by the low four bits of a header's fourth byte: 25025 / 1001 is
// 25, 30000 / 1001 is about 29.97.
const double kNumerators[16] = {0,     24000, 24024, 25025, 30000, 30030, 50050, 60000,
                                60060, 15015, 5005,  10010, 12012, 15015, 25025, 25025};

std::string Line(const char* name, int32_t w, int32_t h, double fps, uint64_t bitRate) {
  char text[128];
  // The low 32 bits are read as signed before dividing: 2,202,013,200 becomes -2,092,954,096 and
  // prints as -2092954.
  const int32_t signedRate = int32_t(uint32_t(bitRate & 0xFFFFFFFFu));
  std::snprintf(text, sizeof text, "%s %" PRId32 "x%" PRId32 ", %.2f, %" PRId32 " kbps\r\n", name,
                w, h, fps, signedRate / 1000);
  return text;
}

}  // namespace

ProbeRun RunReferenceProbe(const std::vector<uint8_t>& p, uint8_t fill) {
  ProbeRun run;
  std::memset(&run.format, fill, sizeof run.format);
  run.bitRate = BitRateFill(fill);
  VideoFormat& f = run.format;
  // These outlive each start code, so an extension builds on the last sequence header, or on zeros
  // if there was none.
  int32_t width = 0, height = 0;
  double numerator = 0;
  uint64_t bitRate = 0;  // modulo 2^32 when stored
  const size_t n = p.size();
  size_t pos = 0;
  for (;;) {
    size_t code = n;
    // A match needs its code byte inside the payload; adding to `i` also avoids the unsigned wrap
    // that `n - 3` would have on short input.
    for (size_t i = pos; i + 3 < n; ++i) {
      if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
        code = i + 3;
        break;
      }
    }
    if (code == n) break;
    // Resumes right behind the code byte even after a parsed header, so header bytes are searched
    // again.
    pos = code + 1;
    const size_t remaining = n - pos;
    const uint8_t* b = p.data() + pos;
    if (p[code] == 0xB3 && remaining >= 7) {
      // For 2D 02 40: 45 * 16 + 0 = 720, and 2 * 256 + 64 = 576.
      width = b[0] * 16 + b[1] / 16;
      height = (b[1] % 16) * 256 + b[2];
      f.width = width;
      f.height = height;
      const int aspect = b[3] / 16;
      f.aspectX = aspect == 1 ? 0 : aspect == 3 ? 16 : 4;
      f.aspectY = aspect == 1 ? 0 : aspect == 3 ? 9 : 3;
      numerator = kNumerators[b[3] % 16];
      f.frameRate = numerator / 1001.0;
      bitRate = (uint64_t(b[4]) * 1024 + uint64_t(b[5]) * 4 + b[6] / 64) * 400;
      run.bitRate = int32_t(uint32_t(bitRate & 0xFFFFFFFFu));
      f.fourCC = kMp1v;
      run.out += Line("SEQ_START_CODE", width, height, numerator / 1001.0, bitRate);
    } else if (p[code] == 0xB5 && remaining >= 6 && b[0] / 16 == 1) {
      width |= ((b[1] % 2) * 2 + b[2] / 128) * 4096;
      height |= ((b[2] / 32) % 4) * 4096;
      f.width = width;
      f.height = height;
      // Added, not OR-ed like the size, so a repeated extension raises the rate again.
      bitRate += (uint64_t(b[2] % 32) * 128 + b[3] / 2) * 400 * 262144;
      run.bitRate = int32_t(uint32_t(bitRate & 0xFFFFFFFFu));
      f.fourCC = kMp2v;
      run.out += Line("EXT_START_CODE", width, height, numerator / 1001.0, bitRate);
    } else if (p[code] == 0xB5 && remaining >= 5 && b[0] / 16 == 8) {
      f.interlaced = b[4] >= 128 ? 0 : -1;
    }
  }
  return run;
}

namespace {

template <typename T>
void ExpectField(const char* name, const VideoFormat& f, size_t offset,
                 const std::optional<T>& want, uint8_t fill) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&f) + offset;
  if (want) {
    T got;
    std::memcpy(&got, bytes, sizeof got);
    EXPECT_EQ(got, *want) << name;
  } else {
    // Byte by byte, so even a partial write shows, unless the byte written equals the fill.
    for (size_t i = 0; i < sizeof(T); ++i) EXPECT_EQ(bytes[i], fill) << name << " was written";
  }
}

}  // namespace

void ExpectProbeResult(const ProbeRun& run, const Expected& e, uint8_t fill) {
  const VideoFormat& f = run.format;
  ExpectField("width", f, offsetof(VideoFormat, width), e.width, fill);
  ExpectField("height", f, offsetof(VideoFormat, height), e.height, fill);
  ExpectField("frameRate", f, offsetof(VideoFormat, frameRate), e.frameRate, fill);
  ExpectField("aspectX", f, offsetof(VideoFormat, aspectX), e.aspectX, fill);
  ExpectField("aspectY", f, offsetof(VideoFormat, aspectY), e.aspectY, fill);
  ExpectField("fourCC", f, offsetof(VideoFormat, fourCC), e.fourCC, fill);
  ExpectField("interlaced", f, offsetof(VideoFormat, interlaced), e.interlaced, fill);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&f);
  // These positions are fixed numbers, unlike the offsetof checks above, and depend on the layout
  // of VideoFormat.
  for (size_t i : {16, 17, 18, 19, 32, 33, 34, 35}) EXPECT_EQ(bytes[i], fill) << "host byte " << i;
  if (e.bitRate) {
    EXPECT_EQ(run.bitRate, *e.bitRate);
  } else {
    EXPECT_EQ(run.bitRate, BitRateFill(fill)) << "bit rate was written";
  }
  EXPECT_EQ(run.out, e.out);
}

std::string SeqLine(int width, int height, const char* fps, int kbps) {
  return "SEQ_START_CODE " + std::to_string(width) + "x" + std::to_string(height) + ", " + fps +
         ", " + std::to_string(kbps) + " kbps\r\n";
}

std::string ExtLine(int width, int height, const char* fps, int kbps) {
  return "EXT_START_CODE " + std::to_string(width) + "x" + std::to_string(height) + ", " + fps +
         ", " + std::to_string(kbps) + " kbps\r\n";
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  // Two digits, a space and the terminator.
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x ", v);
    s += b;
  }
  return s;
}

}  // namespace kelm::test
