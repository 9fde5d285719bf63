// SPDX-License-Identifier: GPL-2.0-or-later
// The non-intra block parsers' 64-bit bit reader: handed the position by
// the 32-bit reader and handing it back, it reads the same bits; near the
// end of its buffer it reads nothing past it and takes zeros.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "tests/mpeg2ext/BitReaderPeek.h"

namespace kelm::test {
namespace {

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Field widths as the block parsers take them: mostly short codes, some
// escapes' 6 and 12 bits, a few of the longest codes.
std::vector<int> RandomWidths(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<int> widths(n);
  for (auto& w : widths) w = 1 + static_cast<int>(random() % 16);
  return widths;
}

std::vector<uint32_t> Read(const std::vector<uint8_t>& stream, const uint8_t* end,
                           const std::vector<int>& widths, size_t from, size_t to) {
  std::vector<uint32_t> values(widths.size());
  KelmPeekReadFields(stream.data(), end, widths.data(), widths.size(), from, to, values.data());
  return values;
}

// Every stretch [from, to) handed to the 64-bit reader, at every offset,
// gives the same fields as the 32-bit reader alone: the position comes
// back right whatever the 64-bit reader read ahead.
TEST(BitReader, HandsThePositionOverAndBack) {
  for (uint32_t seed = 1; seed <= 20; seed++) {
    const std::vector<int> widths = RandomWidths(40, seed);
    // 40 fields take at most 80 bytes; the 32-bit reader reads 4 ahead,
    // the 64-bit one 8.
    const std::vector<uint8_t> stream = RandomBytes(96, seed);
    const uint8_t* end = stream.data() + stream.size();
    const std::vector<uint32_t> expected = Read(stream, end, widths, 0, 0);
    for (size_t from = 0; from <= widths.size(); from++) {
      for (size_t to = from + 1; to <= widths.size(); to++) {
        ASSERT_EQ(Read(stream, end, widths, from, to), expected)
            << "seed " << seed << ", fields " << from << " to " << to;
      }
    }
  }
}

// A stream that ends inside the 64-bit reader's stretch: the bits past
// the end read as zeros, and no byte past it is loaded (the buffer is a
// heap block of exactly that size: AddressSanitizer builds see any load).
TEST(BitReader, ReadsZerosPastTheEndOfItsBuffer) {
  for (size_t size = 8; size <= 16; size++) {
    const std::vector<uint8_t> bytes = RandomBytes(size, static_cast<uint32_t>(size));
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    std::vector<uint8_t> padded = bytes;
    padded.resize(size + 32, 0);
    const std::vector<int> widths = RandomWidths(24, static_cast<uint32_t>(size));
    // The first two fields (at most 32 bits) through the 32-bit reader,
    // which reads at most 6 bytes for them; then up to 24 * 16 bits, past
    // the end, through the 64-bit one.
    std::vector<uint32_t> values(widths.size());
    KelmPeekReadFields(exact.get(), exact.get() + size, widths.data(), widths.size(), 2,
                       widths.size(), values.data());
    EXPECT_EQ(values, Read(padded, padded.data() + padded.size(), widths, 0, 0)) << size;
  }
}

TEST(BitReader, RefillWordTakesZerosPastTheEnd) {
  const uint8_t bytes[8] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
  const uint8_t* end = bytes + 8;
  EXPECT_EQ(KelmPeekRefillWord(bytes, end), 0x123456789abcdef0u);
  EXPECT_EQ(KelmPeekRefillWord(bytes + 1, end), 0x3456789abcdef000u);
  EXPECT_EQ(KelmPeekRefillWord(bytes + 7, end), 0xf000000000000000u);
  EXPECT_EQ(KelmPeekRefillWord(end, end), 0u);
}

}  // namespace
}  // namespace kelm::test
