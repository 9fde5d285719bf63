// SPDX-License-Identifier: GPL-2.0-or-later
// A host that breaks every rule it can: null pointers on every slot of every
// registry entry, packets whose bounds make no sense, time codes at the ends
// of the range and running backwards, frame rates that are no rates,
// flushes anywhere, destruction in the middle of a stream, and packets that
// the input queue cannot take. The module is loaded as a host loads it. In
// every case nothing outside the host's blocks is touched (the sanitizer
// builds check that), every frame record keeps its contract, and the
// instance goes on decoding the pictures it would have decoded anyway.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decoder/MpegDecoder.h"
#include "tests/support/Fixtures.h"
#include "tests/robustness/HostileSession.h"
#include "tests/support/HostDriver.h"

namespace kelm::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr TimeCode kMin = std::numeric_limits<TimeCode>::min();
constexpr TimeCode kMax = std::numeric_limits<TimeCode>::max();

// The small stream most cases use: 176 x 144, 12 frames, a closed group of
// pictures that starts with backward-only B pictures.
const char kSmall[] = "mpeg2-closed-gop-leading-b.m2v";
// A byte offset in the first slice of its fifth picture (an intra picture).
constexpr size_t kInsideASlice = 2080;

class HostileHost : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Module::Get().Entries().size(), 4u) << "cannot load " << KELM_MODULE_PATH;
    ASSERT_FALSE(Baseline(kSmall).empty());
  }
};

// A VideoFormat and a bit rate filled with a pattern, to see what is written.
struct ProbeTarget {
  ProbeTarget() {
    std::memset(&format, 0xA5, sizeof format);
    std::memset(&rate, 0x5A, sizeof rate);
  }
  bool Untouched() const {
    ProbeTarget fresh;
    return std::memcmp(&format, &fresh.format, sizeof format) == 0 && rate == fresh.rate;
  }
  VideoFormat format;
  int32_t rate;
};

TEST_F(HostileHost, NullPointersOnEverySlotOfEveryEntry) {
  const Bytes stream = ReadFixture(kSmall);
  for (const DecoderInfo* entry : Module::Get().Entries()) {
    SCOPED_TRACE(entry->fourCC);
    const EntryPoints api = EntryPointsOf(*entry);
    MediaPacket packet = MakePacket(stream.data(), 512, 0);

    ProbeTarget target;
    entry->probe(nullptr, nullptr, &target.format, &target.rate);
    EXPECT_TRUE(target.Untouched()) << "null packet";
    entry->probe(&packet, nullptr, nullptr, &target.rate);
    EXPECT_TRUE(target.Untouched()) << "null format";
    MediaPacket noData = MakePacket(nullptr, 512, 0);
    entry->probe(&noData, nullptr, &target.format, &target.rate);
    EXPECT_TRUE(target.Untouched()) << "null data";
    entry->probe(&packet, nullptr, &target.format, nullptr);
    EXPECT_EQ(target.format.width, 176) << "null bit rate: the format is filled all the same";
    EXPECT_EQ(target.format.height, 144);

    EXPECT_EQ(api.create(nullptr), nullptr);
    EXPECT_EQ(api.push(nullptr, &packet), 0);
    EXPECT_EQ(api.pull(nullptr), nullptr);
    api.flush(nullptr);
    api.destroy(nullptr);

    // An instance that saw the same null pointers decodes as if it had not.
    Session session(api);
    EXPECT_EQ(api.push(session.handle(), nullptr), 0);
    EXPECT_EQ(api.push(session.handle(), &noData), 0);
    EXPECT_EQ(api.pull(session.handle()), nullptr);
    session.PushStream(stream, 4096);
    session.PushEnd();
    EXPECT_EQ(Digests(session.frames()), Digests(Baseline(kSmall)));
  }
}

// Each case is pushed in the middle of a stream, between its halves; a
// packet that queued any byte would put picture start codes into a slice.
TEST_F(HostileHost, PacketsWithoutAPayloadQueueNothingAndProbeNothing) {
  constexpr uint32_t kBlock = 64;
  std::unique_ptr<uint8_t[]> block(new uint8_t[kBlock]);
  for (uint32_t i = 0; i < kBlock; ++i) block[i] = "\x00\x00\x01\x00"[i % 4];
  const struct {
    const char* what;
    bool data;
    uint32_t size, offset;
    int32_t result;
  } cases[] = {
      {"size 0, null data", false, 0, 0, 1},
      {"size 0, null data, an offset", false, 0, 77, 1},
      {"size 0 with data", true, 0, 0, 1},
      {"offset at the size", true, kBlock, kBlock, 0},
      {"offset one beyond the size", true, kBlock, kBlock + 1, 0},
      {"offset at the top of the range", true, kBlock, 0xFFFFFFFFu, 0},
      {"offset 2 GiB and more beyond the size", true, kBlock, 0x90000000u, 0},
      {"null data with a size", false, kBlock, 0, 0},
      {"a size of 2 GiB", true, 0x80000000u, 0, 0},
      {"a size of 4 GiB - 1", true, 0xFFFFFFFFu, 0, 0},
  };
  const Bytes stream = ReadFixture(kSmall);
  const Bytes front(stream.begin(), stream.begin() + kInsideASlice);
  const Bytes back(stream.begin() + kInsideASlice, stream.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MediaPacket packet = MakePacket(c.data ? block.get() : nullptr, c.size, 1000);
    packet.offset = c.offset;
    ProbeTarget target;
    Module::Get().Entries().front()->probe(&packet, nullptr, &target.format, &target.rate);
    EXPECT_TRUE(target.Untouched());

    const EntryPoints api = Module::Get().Api();
    Session session(api);
    session.PushStream(front, 4096);
    EXPECT_EQ(api.push(session.handle(), &packet), c.result);
    session.Drain();
    session.PushStream(back, 4096);
    session.PushEnd();
    EXPECT_EQ(Digests(session.frames()), Digests(Baseline(kSmall)));
  }
}

// The probe takes a payload's length as the 32-bit difference of size and
// offset; an offset beyond the size by 2 GiB or more, or close to 4 GiB,
// makes that difference positive again (64 - 0xFFFFFFFF is 65), and still
// nothing outside the packet's block may be read.
TEST_F(HostileHost, ProbeReadsNothingForAnOffsetBeyondTheSize) {
  constexpr uint32_t kBlock = 64;
  std::unique_ptr<uint8_t[]> block(new uint8_t[kBlock]());
  for (const uint32_t offset : {kBlock + 1, 0x80000000u, 0x90000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(offset);
    MediaPacket packet = MakePacket(block.get(), kBlock, 0);
    packet.offset = offset;
    for (const DecoderInfo* entry : Module::Get().Entries()) {
      ProbeTarget target;
      entry->probe(&packet, nullptr, &target.format, &target.rate);
      EXPECT_TRUE(target.Untouched());
    }
  }
}

struct TimeCase {
  const char* what;
  TimeFn time;
};

TEST_F(HostileHost, TimeCodesAnywhereInTheRangeChangeNoPixel) {
  const TimeCase cases[] = {
      {"INT64_MIN", [](size_t) { return kMin; }},
      {"INT64_MAX", [](size_t) { return kMax; }},
      {"-2", [](size_t) { return TimeCode{-2}; }},
      {"0", [](size_t) { return TimeCode{0}; }},
      {"rising across INT64_MAX",
       [](size_t i) { return static_cast<TimeCode>(uint64_t{kMax} - 2000000 + i * 400000); }},
      {"falling across INT64_MIN",
       [](size_t i) { return static_cast<TimeCode>(uint64_t(kMin) + 2000000 - i * 400000); }},
      {"always backwards", [](size_t i) { return TimeCode{100000000} - TimeCode(i) * 1000; }},
      {"backwards runs of three, then forwards",
       [](size_t i) { return TimeCode(i / 3) * 10000000 - TimeCode(i % 3) * 400000; }},
      {"alternating extremes", [](size_t i) { return i % 2 == 0 ? kMax : kMin; }},
      {"some packets only", [](size_t i) { return i % 3 == 1 ? TimeCode(i) * 400000 : -1; }},
  };
  for (const char* fixture : {kSmall, "mpeg2-telecine.m2v", "mpeg1-b.m1v"}) {
    const Bytes stream = ReadFixture(fixture);
    for (const TimeCase& c : cases) {
      SCOPED_TRACE(std::string(fixture) + ": " + c.what);
      Session session(Module::Get().Api());
      session.PushStream(stream, 1500, c.time);
      session.PushEnd();
      EXPECT_EQ(Digests(session.frames()), Digests(Baseline(fixture)));
      // The first frame's bytes begin in the first packet.
      if (c.time(0) != KELM_NO_TIME && !session.frames().empty()) {
        EXPECT_EQ(session.frames().front().startTime, c.time(0));
      }
    }
  }
}

TEST_F(HostileHost, FormatsThatDescribeNothingChangeNoFrame) {
  const double kInf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    int32_t width, height;
    double frameRate;
  } cases[] = {
      {"rate 0", 176, 144, 0.0},
      {"negative rate", 176, 144, -25.0},
      {"infinite rate", 176, 144, kInf},
      {"negative infinite rate", 176, 144, -kInf},
      {"NaN rate", 176, 144, std::nan("")},
      {"tiny rate", 176, 144, 1e-300},
      {"denormal rate", 176, 144, std::numeric_limits<double>::denorm_min()},
      {"huge rate", 176, 144, std::numeric_limits<double>::max()},
      {"largest width", std::numeric_limits<int32_t>::max(), 144, 25.0},
      {"smallest width", std::numeric_limits<int32_t>::min(), -1, 25.0},
      {"negative size", -176, -144, 25.0},
  };
  const Bytes stream = ReadFixture(kSmall);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session session(Module::Get().Api(), MakeFormat(c.width, c.height, c.frameRate));
    ASSERT_NE(session.handle(), nullptr);
    EXPECT_EQ(Module::Get().Api().pull(session.handle()), nullptr);
    session.PushStream(stream, 4096);
    session.PushEnd();
    ASSERT_EQ(Digests(session.frames()), Digests(Baseline(kSmall)));
    // The stream's own frame period (25 frames per second) replaces
    // whatever the format said before the first frame.
    for (const Delivered& d : session.frames()) EXPECT_EQ(d.duration, 400000);
    EXPECT_EQ(session.frames().front().strides[0], 176);
  }
}

// After any pattern of flushes, the stream pushed again from its start
// decodes to every picture a host that never flushed gets.
TEST_F(HostileHost, DecodingResumesAfterFlushesAnywhere) {
  const struct {
    const char* what;
    int before;           // flushes before anything is pushed
    int afterEachPacket;  // flushes after each packet of a first pass
    bool halfPass;        // the first pass stops in the middle, then a flush
  } cases[] = {
      {"before anything", 1, 0, false},    {"twice before anything", 2, 0, false},
      {"after every packet", 0, 1, false}, {"twice after every packet", 0, 2, false},
      {"in the middle", 0, 0, true},
  };
  for (const std::string& fixture : StreamFixtures()) {
    const Bytes stream = ReadFixture(fixture);
    for (const auto& c : cases) {
      SCOPED_TRACE(fixture + ": " + c.what);
      Session session(Module::Get().Api());
      for (int i = 0; i < c.before; ++i) session.Flush();
      if (c.afterEachPacket > 0) {
        session.PushStream(stream, 3000, nullptr, [&] {
          for (int i = 0; i < c.afterEachPacket; ++i) session.Flush();
        });
      }
      if (c.halfPass) {
        session.PushStream(Bytes(stream.begin(), stream.begin() + stream.size() / 2), 3000);
        session.Flush();
      }
      session.Forget();
      session.PushStream(stream, 4096);
      session.PushEnd();
      EXPECT_EQ(Digests(session.frames()), Digests(Baseline(fixture)));
    }
  }
}

// A seek right after a sequence header that makes the pictures larger: a
// host that takes one frame at a time flushes after the frame that the
// size change released, before the decoder has parsed any further (the
// library then has the new sequence's geometry and still the old, smaller
// frame buffers). The pictures of the new size that follow come out whole.
TEST_F(HostileHost, AFlushRightAfterASizeChangeDecodesTheNewSize) {
  const Bytes both = ReadFixture("mpeg2-size-change.m2v");
  constexpr size_t kSecondSequence = 16530;  // 176 x 144
  constexpr size_t kFirstGop = 22;           // behind the 352 x 288 sequence header
  const Bytes small(both.begin() + kSecondSequence, both.end() - 4);
  const Bytes big(both.begin(), both.begin() + kSecondSequence);
  Bytes stream = small;
  stream.insert(stream.end(), big.begin(), big.end());

  const EntryPoints api = Module::Get().Api();
  Session session(api);
  size_t smallFrames = 0;
  for (size_t pos = 0; pos < stream.size() && smallFrames < 8; pos += 512) {
    session.Push(stream.data() + pos, std::min<size_t>(512, stream.size() - pos), KELM_NO_TIME);
    // One frame per pushed packet at most, as some hosts do.
    if (api.pull(session.handle()) != nullptr) ++smallFrames;
  }
  ASSERT_EQ(smallFrames, 8u);
  session.Flush();
  session.PushStream(Bytes(big.begin() + kFirstGop, big.end()), 4096);
  session.PushEnd();
  const std::vector<Delivered>& all = Baseline("mpeg2-size-change.m2v");
  ASSERT_GE(all.size(), 8u);
  EXPECT_EQ(Digests(session.frames()),
            Digests(std::vector<Delivered>(all.begin(), all.begin() + 8)));
}

// Destruction with input queued, frames undelivered, a repeat owed, a
// sequence half parsed: nothing leaks and nothing is touched afterwards
// (LeakSanitizer and AddressSanitizer check that in their build).
TEST_F(HostileHost, DestroyInTheMiddleOfAStream) {
  const struct {
    const char* fixture;
    size_t bytes;  // pushed before the destruction
    bool pull;     // pulled after each packet
  } cases[] = {
      {kSmall, 0, false},
      {kSmall, 13, false},
      {kSmall, 2000, false},
      {kSmall, 2000, true},
      {"mpeg2-telecine.m2v", 9000, true},
      {"mpeg1-b.m1v", 39381, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " after " + std::to_string(c.bytes) + " bytes");
    const Bytes stream = ReadFixture(c.fixture);
    const EntryPoints api = Module::Get().Api();
    Session session(api);
    const Bytes part(stream.begin(), stream.begin() + std::min(c.bytes, stream.size()));
    for (size_t pos = 0; pos < part.size(); pos += 1000) {
      session.Push(part.data() + pos, std::min<size_t>(1000, part.size() - pos),
                   static_cast<TimeCode>(pos) * 1000);
      if (c.pull) api.pull(session.handle());  // one frame, maybe leaving one owed
    }
    session.Destroy();
  }
}

// A packet too large for the input queue (its ring would outgrow its
// signed 32-bit limit) is dropped whole, its time code with it; the stream
// around it decodes as if it had never been pushed. The packet's bytes are
// an untouched reserved mapping, so that this costs no memory.
TEST_F(HostileHost, APacketTheQueueCannotTakeIsDroppedWhole) {
  constexpr size_t kHuge = (size_t{1} << 30) + 4096;
  void* mapping =
      mmap(nullptr, kHuge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  const Bytes stream = ReadFixture(kSmall);
  const Bytes front(stream.begin(), stream.begin() + kInsideASlice);
  const Bytes back(stream.begin() + kInsideASlice, stream.end());
  const TimeFn time = [](size_t i) { return TimeCode(i + 1) * 400000; };

  Session plain(Module::Get().Api());
  plain.PushStream(front, 1000, time);
  plain.PushStream(back, 1000, [&](size_t i) { return time(i + 2); });
  plain.PushEnd();

  Session session(Module::Get().Api());
  session.PushStream(front, 1000, time);
  // Its time code, had it been taken, would make the filter drop the later ones.
  MediaPacket huge = MakePacket(static_cast<const uint8_t*>(mapping), kHuge, TimeCode{1} << 50);
  EXPECT_EQ(Module::Get().Api().push(session.handle(), &huge), 0);
  session.Drain();
  session.PushStream(back, 1000, [&](size_t i) { return time(i + 2); });
  session.PushEnd();
  munmap(mapping, kHuge);

  ASSERT_EQ(Digests(session.frames()), Digests(plain.frames()));
  for (size_t i = 0; i < plain.frames().size(); ++i) {
    EXPECT_EQ(session.frames()[i].startTime, plain.frames()[i].startTime) << "frame " << i;
    EXPECT_EQ(session.frames()[i].duration, plain.frames()[i].duration) << "frame " << i;
  }
}

// Pushing without pulling until the queue's ring reaches its limit, then
// going on. The instance's limit is the ring's signed 32-bit size (about
// 2 GB); it is lowered to 64 MiB here so that the test needs little memory.
TEST(HostileHostLarge, PushingWithoutPullingUpToTheQueueLimitThenGoingOn) {
  const Bytes stream = ReadFixture(kSmall);
  Bytes chunk;
  while (chunk.size() < (size_t{8} << 20)) chunk.insert(chunk.end(), stream.begin(), stream.end());
  MpegDecoder decoder(64 << 20);
  decoder.Open(MakeFormat(0, 0, 25.0));
  int32_t queued = 0;
  for (;;) {
    MediaPacket packet = MakePacket(chunk.data(), static_cast<uint32_t>(chunk.size()), -1);
    decoder.Push(packet);
    const int32_t now = decoder.Inspect().queuedBytes;
    if (now == queued) break;  // dropped: the ring is at its limit
    queued = now;
  }
  std::printf("queued %d bytes before the ring's limit\n", queued);
  EXPECT_GE(queued, 16 << 20);
  decoder.Flush();
  EXPECT_EQ(decoder.Inspect().queuedBytes, 0);

  std::vector<FrameDigest> digests;
  const auto drain = [&] {
    while (VideoFrame* f = decoder.NextFrame()) {
      digests.push_back({f->width, f->height, HashFrame(*f)});
    }
  };
  for (size_t pos = 0; pos < stream.size(); pos += 4096) {
    const size_t n = std::min<size_t>(4096, stream.size() - pos);
    decoder.Push(MakePacket(stream.data() + pos, static_cast<uint32_t>(n), -1));
    drain();
  }
  static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
  decoder.Push(MakePacket(kEnd, 4, -1));
  drain();
  EXPECT_EQ(digests, Digests(Baseline(kSmall)));
}

}  // namespace
}  // namespace kelm::test
