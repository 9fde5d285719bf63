// SPDX-License-Identifier: GPL-2.0-or-later
// The registry as a host sees it: the module loaded with dlopen, its table
// walked by its bytes, and instances created through any entry decoding
// MPEG-1 and MPEG-2 alike.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/Fixtures.h"
#include "tests/support/HostDriver.h"

namespace kelm::test {
namespace {

// Loads the module once for the whole suite and checks the table it exports in two ways: as raw
// bytes at fixed offsets, and as DecoderInfo records whose functions are called. The library
// handle and the table getter are static, so the tests share one loaded copy, and table pointers
// hold only until the suite's teardown closes it. Where entries are compared with each other,
// entry 0 supplies the reference.
class Module : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // RTLD_NOW resolves function symbols at load time, so a missing one fails here and not at a
    // later call.
    handle_ = dlopen(KELM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    get_ = reinterpret_cast<GetDecoderInfoArrayFn>(dlsym(handle_, "GetDecoderInfoArray"));
    ASSERT_NE(get_, nullptr);
  }
  static void TearDownTestSuite() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  static const uint8_t* Bytes() { return reinterpret_cast<const uint8_t*>(get_()); }
  static const DecoderInfo& Entry(int i) { return get_()[i]; }
  static inline void* handle_ = nullptr;
  static inline GetDecoderInfoArrayFn get_ = nullptr;
};

// Building the value from single bytes works at any alignment and host byte order. The casts come
// before the shifts so that a high top byte is not shifted into the sign bit of an int.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// The upper half is widened first, because shifting a 32-bit value by 32 is undefined.
uint64_t Le64(const uint8_t* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

TEST_F(Module, TableReadsBackByteForByte) {
  EXPECT_EQ(get_(), get_());
  const struct {
    const char* name;
    const char fourCC[5];
  } expected[] = {{"Mpeg2 Video Decoder", "MP2V"},
                  {"Mpeg1 Video Decoder", "MP1V"},
                  {"Mpeg1 Video Decoder", "MPG1"},
                  {"Mpeg2 Video Decoder", "MPG2"}};
  const uint8_t* table = Bytes();
  uint64_t slots[7] = {};
  for (int e = 0; e < 4; ++e) {
    // An entry takes 328 bytes: 256 of name, 4 of fourCC, three 32-bit values (12) and seven
    // 8-byte slots (56).
    const uint8_t* entry = table + 328 * e;
    const size_t length = std::strlen(expected[e].name);
    ASSERT_EQ(length, 19u);
    for (size_t i = 0; i < 128; ++i) {
      // Name units are 16 bits, low byte first: 'M' is 4D 00. Units 19 to 127 must be zero.
      const uint16_t unit = static_cast<uint16_t>(entry[2 * i] | entry[2 * i + 1] << 8);
      EXPECT_EQ(unit, i < length ? static_cast<uint16_t>(expected[e].name[i]) : 0) << "unit " << i;
    }
    EXPECT_EQ(std::memcmp(entry + 256, expected[e].fourCC, 4), 0);
    EXPECT_EQ(Le32(entry + 260), 2u);
    EXPECT_EQ(Le32(entry + 264), 3u);
    EXPECT_EQ(Le32(entry + 268), 0u);
    EXPECT_EQ(Le64(entry + 280), 0u) << "slot 2 is null";
    for (int s = 0; s < 7; ++s) {
      const uint64_t slot = Le64(entry + 272 + 8 * s);
      // Entry 0 sets the reference, so its own comparison passes trivially; entries 1 to 3 must
      // repeat its pointers.
      if (e == 0) slots[s] = slot;
      EXPECT_EQ(slot, slots[s]) << "entry " << e << " slot " << s + 1;
      if (s != 1) {
        EXPECT_NE(slot, 0u);
      }
    }
  }
  // The end entry covers bytes 1312 to 1639.
  for (int i = 0; i < 328; ++i) EXPECT_EQ(table[4 * 328 + i], 0) << "end entry byte " << i;
}

TEST_F(Module, ProbeFillsTheFormatThroughEveryEntryAlike) {
  const std::vector<uint8_t> stream = ReadFixture("mpeg2-interlaced-576.m2v");
  MediaPacket packet = MakePacket(stream.data(), 4096, KELM_NO_TIME);
  std::vector<uint8_t> first;
  for (int e = 0; e < 4; ++e) {
    VideoFormat format;
    // The fixed pattern gives bytes the probe leaves unwritten, padding included, the same value
    // in each round, so whole records can be compared.
    std::memset(&format, 0xab, sizeof format);
    int32_t bitRate = 0;
    testing::internal::CaptureStdout();
    Entry(e).probe(&packet, nullptr, &format, &bitRate);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(format.width, 720);
    EXPECT_EQ(format.height, 576);
    EXPECT_EQ(format.fourCC, KELM_FOURCC('M', 'P', '2', 'V'));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&format);
    if (e == 0) first.assign(bytes, bytes + sizeof format);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof format), first);
  }
}

TEST_F(Module, EveryEntryDecodesMpeg1AndMpeg2Alike) {
  for (const char* name : {"mpeg1-b.m1v", "mpeg2-interlaced-576.m2v"}) {
    const std::vector<uint8_t> stream = ReadFixture(name);
    const std::vector<FrameDigest> expected = PristineDigests(stream);
    for (int e = 0; e < 4; ++e) {
      EXPECT_EQ(Digests(DecodeStream(EntryPointsOf(Entry(e)), stream)), expected)
          << name << " through entry " << e;
    }
  }
}

TEST_F(Module, NullHandlesAreAnsweredWithoutEffect) {
  const DecoderInfo& entry = Entry(1);
  static const uint8_t kByte[1] = {0};
  MediaPacket packet = MakePacket(kByte, 1, 0);
  EXPECT_EQ(entry.create(nullptr), nullptr);
  // The packet is valid here, leaving the null handle as the sole reason for the 0.
  EXPECT_EQ(entry.push(nullptr, &packet), 0);
  EXPECT_EQ(entry.pull(nullptr), nullptr);
  entry.flush(nullptr);
  entry.destroy(nullptr);
  VideoFormat format;
  std::memset(&format, 0x5a, sizeof format);
  entry.probe(nullptr, nullptr, &format, nullptr);
  entry.probe(&packet, nullptr, nullptr, nullptr);
  for (size_t i = 0; i < sizeof format; ++i) {
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&format)[i], 0x5a);
  }
}

}  // namespace
}  // namespace kelm::test
