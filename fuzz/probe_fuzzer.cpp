// SPDX-License-Identifier: GPL-2.0-or-later
// ProbeStream on arbitrary payloads, checked against a small model of its
// contract: which VideoFormat fields and which bit rate each header writes,
// and that nothing else of the host's records is touched.
//
// Input: one flag byte, two 16-bit numbers that place the payload inside
// the buffer (its offset, and how many buffer bytes lie behind its end),
// then the buffer. The buffer is copied into a heap block of exactly its
// size; under AddressSanitizer the bytes in front of the payload and behind
// it are poisoned, so that a read outside the payload is caught.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "host/HostRecords.h"
#include "probe/ProbeStream.h"

namespace {

using kelm::fuzz::InputReader;

// Poisons (or unpoisons) [begin, begin + n) where the sanitizer is present.
void Poison(const uint8_t* begin, size_t n, bool poison) {
#ifdef KELM_FUZZ_ASAN
  if (poison) {
    ASAN_POISON_MEMORY_REGION(begin, n);
  } else {
    ASAN_UNPOISON_MEMORY_REGION(begin, n);
  }
#else
  (void)begin;
  (void)n;
  (void)poison;
#endif
}

constexpr double kNumerators[16] = {0,     24000, 24024, 25025, 30000, 30030, 50050, 60000,
                                    60060, 15015, 5005,  10010, 12012, 15015, 25025, 25025};

// What the probe is to leave in the host's records, computed by a plain
// scan: every 00 00 01 whose code byte lies inside the payload, each search
// starting right behind the previous code byte.
void Model(const uint8_t* payload, int32_t length, VideoFormat* format, int32_t* bitRate) {
  int32_t width = 0;
  int32_t height = 0;
  double numerator = 0;
  uint32_t rate = 0;
  int32_t i = 0;
  while (i + 3 < length) {
    if (payload[i] != 0 || payload[i + 1] != 0 || payload[i + 2] != 1) {
      ++i;
      continue;
    }
    const uint8_t code = payload[i + 3];
    const uint8_t* b = payload + i + 4;
    const int32_t remaining = length - (i + 4);
    if (code == 0xB3 && remaining >= 7) {
      width = b[0] << 4 | b[1] >> 4;
      height = (b[1] & 0x0F) << 8 | b[2];
      format->width = width;
      format->height = height;
      const int aspect = b[3] >> 4;
      format->aspectX = aspect == 1 ? 0 : aspect == 3 ? 16 : 4;
      format->aspectY = aspect == 1 ? 0 : aspect == 3 ? 9 : 3;
      numerator = kNumerators[b[3] & 0x0F];
      format->frameRate = numerator / 1001.0;
      rate = (uint32_t{b[4]} << 10 | uint32_t{b[5]} << 2 | uint32_t{b[6]} >> 6) * 400u;
      if (bitRate != nullptr) *bitRate = static_cast<int32_t>(rate);
      format->fourCC = KELM_FOURCC('M', 'P', '1', 'V');
    } else if (code == 0xB5 && remaining >= 6 && b[0] >> 4 == 1) {
      width |= ((b[1] & 1) << 1 | b[2] >> 7) << 12;
      height |= ((b[2] >> 5) & 3) << 12;
      format->width = width;
      format->height = height;
      rate += ((uint32_t{b[2]} & 0x1F) << 7 | uint32_t{b[3]} >> 1) * (400u << 18);
      if (bitRate != nullptr) *bitRate = static_cast<int32_t>(rate);
      format->fourCC = KELM_FOURCC('M', 'P', '2', 'V');
    } else if (code == 0xB5 && remaining >= 5 && b[0] >> 4 == 8) {
      format->interlaced = (b[4] & 0x80) != 0 ? 0 : -1;
    }
    i += 4;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // The probe's diagnostic lines, thousands a second, are of no use here.
  kelm::fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader in(data, size);
  const uint8_t flags = in.Byte();
  const uint16_t offsetSeed = in.U16();
  const uint16_t tailSeed = in.U16();
  const size_t n = in.RestSize();
  if (n > 1u << 20) return 0;

  // The payload is block[offset, end) of an exactly sized block; `front`
  // spare bytes before the block align the payload's start to 8 bytes, so
  // that poisoning in front of it is exact at the sanitizer's granularity.
  const uint32_t end = static_cast<uint32_t>(n - tailSeed % (n + 1));
  uint32_t offset = static_cast<uint32_t>(offsetSeed % (end + 1u));
  // Now and then an offset beyond the size, which the host's contract
  // excludes: nothing is scanned, whether the 32-bit difference is negative
  // or, 2 GiB and more beyond the size, wraps to a positive length.
  const bool offsetBeyond = (flags & 0x06) == 0x06;
  if (offsetBeyond) {
    offset = end + 1u + offsetSeed;
    if ((flags & 0x20) != 0) offset = 0x80000000u + end + offsetSeed;
    if ((flags & 0x40) != 0) offset = 0xFFFFFFFFu - offsetSeed;
    if (offset <= end) offset = end + 1u;
  }
  const size_t front = offsetBeyond ? 0 : (8 - offset % 8) % 8;
  std::vector<uint8_t> storage(front + n);
  uint8_t* const block = storage.data() + front;
  if (n > 0) std::memcpy(block, in.Rest(), n);
  if (!offsetBeyond) Poison(storage.data(), front + offset, true);
  Poison(block + end, n - end, true);

  MediaPacket packet;
  std::memset(&packet, 0x5C, sizeof packet);
  packet.data = n > 0 ? block : reinterpret_cast<const uint8_t*>(&packet);
  packet.size = end;
  packet.offset = offset;
  packet.timeCode = -1;

  // The host's records before the call: a pattern, so that a stray write
  // shows. The format and the bit rate are exactly sized heap objects.
  auto* format = new VideoFormat;
  auto* rate = new int32_t;
  uint8_t* const formatBytes = reinterpret_cast<uint8_t*>(format);
  for (size_t i = 0; i < sizeof *format; ++i) {
    formatBytes[i] = static_cast<uint8_t>(0xA5 ^ (i * 37));
  }
  *rate = 0x5A5A5A5A;
  VideoFormat expected;
  std::memcpy(&expected, format, sizeof expected);
  int32_t expectedRate = *rate;

  const bool nullRate = (flags & 1) != 0;
  const bool nullFormat = (flags & 0x18) == 0x18;
  const MediaPacket packetCopy = packet;
  ProbeStream(&packet, nullptr, nullFormat ? nullptr : format, nullRate ? nullptr : rate);

  const int32_t length = static_cast<int32_t>(end - offset);
  if (!nullFormat && !offsetBeyond && length > 0) {
    Model(block + offset, length, &expected, nullRate ? nullptr : &expectedRate);
  }
  // Bytes 16-19 and 32-35 are the host's; every other byte holds what the
  // model wrote or what the host stored.
  KELM_FUZZ_CHECK(std::memcmp(formatBytes + 16, reinterpret_cast<uint8_t*>(&expected) + 16, 4) ==
                  0);
  KELM_FUZZ_CHECK(std::memcmp(formatBytes + 32, reinterpret_cast<uint8_t*>(&expected) + 32, 4) ==
                  0);
  KELM_FUZZ_CHECK(format->width == expected.width);
  KELM_FUZZ_CHECK(format->height == expected.height);
  KELM_FUZZ_CHECK(std::memcmp(&format->frameRate, &expected.frameRate, sizeof(double)) == 0);
  KELM_FUZZ_CHECK(format->aspectX == expected.aspectX);
  KELM_FUZZ_CHECK(format->aspectY == expected.aspectY);
  KELM_FUZZ_CHECK(format->fourCC == expected.fourCC);
  KELM_FUZZ_CHECK(format->interlaced == expected.interlaced);
  KELM_FUZZ_CHECK(*rate == expectedRate);
  // The packet is read, never written.
  KELM_FUZZ_CHECK(std::memcmp(&packet, &packetCopy, sizeof packet) == 0);

  if (!offsetBeyond) Poison(storage.data(), front + offset, false);
  Poison(block + end, n - end, false);
  delete format;
  delete rate;
  return 0;
}
