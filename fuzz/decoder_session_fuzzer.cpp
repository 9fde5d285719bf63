// SPDX-License-Identifier: GPL-2.0-or-later
// A whole decoder session, the way a host drives one, with the input
// choosing how: the first 16 bytes pick the packetisation, the time codes,
// the flush points, the pull pattern and the format; the rest is the
// elementary stream. Every frame returned is checked against the frame
// record's contract, and every visible sample of it is read, with the
// library's picture buffers allocated at their exact sizes so that a plane
// reaching outside its buffer is caught (AddressSanitizer, and a range check
// against the live buffers). Under libFuzzer a custom mutator rewrites a
// header field of the stream now and then, besides the byte mutations.
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <vector>

#include "decoder/DecoderEntryPoints.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/HeaderMutator.h"
#include "host/HostRecords.h"
#include "probe/ProbeStream.h"
#include "tools/FrameRows.h"

extern "C" {
#include <inttypes.h>

#include "mpeg2.h"
}

namespace {

using kelm::fuzz::InputReader;

// KELM_FUZZ_TRACE=1 in the environment prints every call the session makes,
// for replaying a finding by hand.
bool tracing = false;
#define TRACE(...) (tracing ? std::fprintf(stderr, __VA_ARGS__) : 0)
using kelm::fuzz::SplitMix;

// Larger pictures are skipped: they cost memory and time and find nothing
// that smaller ones do not.
constexpr int32_t kMaxPictureSide = 1024;
constexpr size_t kMaxStream = 1u << 20;

// ---- The library's allocations, exactly sized and remembered.

struct Allocation {
  size_t size;
  mpeg2_alloc_t reason;
};
std::map<uintptr_t, Allocation>& Live() {
  static auto* live = new std::map<uintptr_t, Allocation>;
  return *live;
}

void* Allocate(unsigned size, mpeg2_alloc_t reason) {
  void* p = nullptr;
  // The library wants 64-byte alignment, as its own allocator gives.
  if (posix_memalign(&p, 64, size == 0 ? 1 : size) != 0) return nullptr;
  Live()[reinterpret_cast<uintptr_t>(p)] = {size, reason};
  return p;
}

int Release(void* p) {
  auto it = Live().find(reinterpret_cast<uintptr_t>(p));
  if (it == Live().end()) return 0;
  Live().erase(it);
  free(p);
  return 1;
}

// Whether [p, p + n) lies inside one live picture buffer.
KELM_FUZZ_NO_COVERAGE bool InsidePictureBuffer(const uint8_t* p, size_t n) {
  const auto address = reinterpret_cast<uintptr_t>(p);
  auto it = Live().upper_bound(address);
  if (it == Live().begin()) return false;
  --it;
  return it->second.reason == MPEG2_ALLOC_YUV && address >= it->first &&
         address - it->first + n <= it->second.size;
}

// Whether [p, p + n) overlaps none of the library's live allocations: the
// 4:2:0 chroma planes that an instance converts 4:2:2 and 4:4:4 pictures
// into are its own (their rows are read below, which AddressSanitizer
// checks against their bounds).
KELM_FUZZ_NO_COVERAGE bool OutsideLibraryMemory(const uint8_t* p, size_t n) {
  const auto address = reinterpret_cast<uintptr_t>(p);
  auto it = Live().lower_bound(address + n);
  if (it == Live().begin()) return true;
  --it;
  return it->first + it->second.size <= address;
}

// ---- Stream screening.

// The largest picture side any sequence header or extension in the bytes
// asks for, wherever a start code may lie.
KELM_FUZZ_NO_COVERAGE int32_t LargestSide(const uint8_t* s, size_t n) {
  int32_t largest = 0;
  for (size_t i = 0; i + 4 < n; ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    const uint8_t* b = s + i + 4;
    const size_t left = n - (i + 4);
    if (s[i + 3] == 0xB3 && left >= 3) {
      largest = std::max({largest, b[0] << 4 | b[1] >> 4, (b[1] & 0x0F) << 8 | b[2]});
    } else if (s[i + 3] == 0xB5 && left >= 3 && b[0] >> 4 == 1 &&
               ((b[1] & 1) != 0 || (b[2] & 0xE0) != 0)) {
      largest = std::max(largest, 4096);  // the size extension bits count 4096s
    }
  }
  return largest;
}

// ---- The session's choices.

constexpr double kFrameRates[8] = {25.0,
                                   0.0,
                                   -25.0,
                                   std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   30000.0 / 1001.0,
                                   1e-300,
                                   1e300};
constexpr int32_t kWidths[4] = {-1, 0, std::numeric_limits<int32_t>::max(),
                                std::numeric_limits<int32_t>::min()};
constexpr size_t kPacketSizes[8] = {1, 3, 7, 64, 188, 2048, 65536, kMaxStream};
constexpr TimeCode kSpecialTimes[8] = {-1,
                                       0,
                                       -2,
                                       std::numeric_limits<int64_t>::min(),
                                       std::numeric_limits<int64_t>::max(),
                                       std::numeric_limits<int64_t>::max() - 1,
                                       std::numeric_limits<int64_t>::min() + 1,
                                       400000};

struct Session {
  uint64_t seed;
  uint8_t packets;  // low 2 bits: mode; next 3: size index
  uint8_t times;    // low 3 bits: mode; bit 3: only some packets carry one
  uint8_t flushes;  // low 6 bits: chance per packet; bit 6: twice; bit 7: before the first push
  uint8_t pulls;    // low 2 bits: mode; bits 2-3: a count; bit 4: destroy undrained
  uint8_t format;   // low 3 bits: frame rate; bit 3: probe; bits 4-5: width
  uint8_t ending;   // bit 0: end code; bit 1: twice; bit 2: flush and decode again
  uint8_t offsets;  // bytes in front of each payload
  uint8_t extra;    // low 2 bits: extra pulls after a null; bit 2: empty packets
};

class Host {
 public:
  Host(const Session& session, const uint8_t* stream, size_t size)
      : s_(session), rng_(session.seed), stream_(stream), size_(size) {}

  void Run() {
    MediaFormat format;
    std::memset(&format, 0, sizeof format);
    format.majorType = 2;
    format.video.frameRate = kFrameRates[s_.format & 7];
    format.video.width = (s_.format & 0x30) == 0 ? 0 : kWidths[(s_.format >> 4) & 3];
    format.video.height = 576;
    if ((s_.format & 8) != 0 && size_ > 0) {
      // As a host does: describe the stream from its first bytes.
      MediaPacket first = Packet(stream_, std::min<size_t>(size_, 4096), KELM_NO_TIME);
      int32_t bitRate = 0;
      ProbeStream(&first, nullptr, &format.video, &bitRate);
    }
    TRACE("create %dx%d at %g fps\n", format.video.width, format.video.height,
          format.video.frameRate);
    handle_ = CreateDecoder(&format);
    KELM_FUZZ_CHECK(handle_ != nullptr);
    if ((s_.flushes & 0x80) != 0) Flush();

    PushStream();
    if ((s_.ending & 4) != 0) {
      // Decoding resumes after a flush, from the stream's start.
      Flush();
      if ((s_.flushes & 0x40) != 0) Flush();
      PushStream();
    }
    if ((s_.pulls & 0x10) == 0) Drain(std::numeric_limits<int>::max());
    TRACE("destroy\n");
    DestroyDecoder(handle_);
  }

 private:
  void PushStream() {
    size_t packetIndex = 0;
    for (size_t pos = 0; pos < size_;) {
      const size_t n = std::min(NextPacketSize(), size_ - pos);
      if ((s_.extra & 4) != 0 && rng_.Below(8) == 0) {
        // A packet of size 0 is answered with 1, data unread.
        MediaPacket empty = Packet(nullptr, 0, KELM_NO_TIME);
        KELM_FUZZ_CHECK(PushPacket(handle_, &empty) == 1);
      }
      Push(stream_ + pos, n, NextTimeCode());
      pos += n;
      ++packetIndex;
      Pull(packetIndex);
      const uint32_t chance = s_.flushes & 0x3F;
      if (chance != 0 && rng_.Below(256) < chance) {
        Flush();
        if ((s_.flushes & 0x40) != 0) Flush();
      }
    }
    if ((s_.ending & 1) != 0) {
      static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
      Push(kEnd, 4, KELM_NO_TIME);
      if ((s_.ending & 2) != 0) Push(kEnd, 4, KELM_NO_TIME);
      Pull(++packetIndex);
    }
  }

  void Flush() {
    TRACE("flush\n");
    FlushDecoder(handle_);
  }

  size_t NextPacketSize() {
    const size_t fixed = kPacketSizes[(s_.packets >> 2) & 7];
    switch (s_.packets & 3) {
      case 0:
        return fixed;
      case 1:
        return 1 + rng_.Below(std::min<size_t>(fixed, 8192) + 1);
      case 2:
        return kMaxStream;
      default:
        return kPacketSizes[rng_.Below(8)];
    }
  }

  TimeCode NextTimeCode() {
    if ((s_.times & 8) != 0 && rng_.Below(2) == 0) return KELM_NO_TIME;
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    switch (s_.times & 7) {
      case 0:
        return KELM_NO_TIME;
      case 1:  // increasing
        time_ = static_cast<TimeCode>(static_cast<uint64_t>(time_) + 400000);
        return time_;
      case 2:
        return std::numeric_limits<int64_t>::min();
      case 3:
        return kMax;
      case 4:
        return -2;
      case 5:  // runs that go backwards, then jump forwards
        if (rng_.Below(6) == 0) {
          time_ = static_cast<TimeCode>(static_cast<uint64_t>(time_) + rng_.Below(1u << 30));
        } else {
          time_ = static_cast<TimeCode>(static_cast<uint64_t>(time_) - rng_.Below(1000000));
        }
        return time_;
      case 6:
        return rng_.Below(2) == 0 ? kSpecialTimes[rng_.Below(8)]
                                  : static_cast<TimeCode>(rng_.Next());
      default:  // increasing across the top of the range
        if (time_ == 0) time_ = kMax - 1000000;
        time_ = static_cast<TimeCode>(static_cast<uint64_t>(time_) + 333667);
        return time_;
    }
  }

  MediaPacket Packet(const uint8_t* data, size_t n, TimeCode t) {
    MediaPacket packet;
    std::memset(&packet, 0xC3, sizeof packet);
    packet.timeCode = t;
    packet.data = data;
    packet.size = static_cast<uint32_t>(n);
    packet.offset = 0;
    return packet;
  }

  // Pushes a copy of the bytes in an exactly sized block, behind `offsets`
  // bytes that are not the payload's (poisoned where the sanitizer is).
  void Push(const uint8_t* bytes, size_t n, TimeCode t) {
    const size_t front = s_.offsets % 64;
    std::vector<uint8_t> block(front + n, 0x00);
    std::memcpy(block.data() + front, bytes, n);
#ifdef KELM_FUZZ_ASAN
    // Whole granules only, so the bytes right in front of the payload may
    // stay readable.
    ASAN_POISON_MEMORY_REGION(block.data(), front & ~size_t{7});
#endif
    MediaPacket packet = Packet(block.data(), front + n, t);
    packet.offset = static_cast<uint32_t>(front);
    const MediaPacket before = packet;
    TRACE("push %zu bytes at %lld\n", n, static_cast<long long>(t));
    KELM_FUZZ_CHECK(PushPacket(handle_, &packet) == 0);
    KELM_FUZZ_CHECK(std::memcmp(&packet, &before, sizeof packet) == 0);
#ifdef KELM_FUZZ_ASAN
    ASAN_UNPOISON_MEMORY_REGION(block.data(), front);
#endif
  }

  void Pull(size_t packetIndex) {
    const int count = 1 + ((s_.pulls >> 2) & 3);
    switch (s_.pulls & 3) {
      case 0:
        Drain(std::numeric_limits<int>::max());
        break;
      case 1:
        Drain(count);
        break;
      case 2:
        if (packetIndex % static_cast<size_t>(count + 1) == 0)
          Drain(std::numeric_limits<int>::max());
        break;
      default:
        break;  // only at the end
    }
  }

  void Drain(int most) {
    for (int i = 0; i < most; ++i) {
      VideoFrame* frame = PullFrame(handle_);
      if (frame == nullptr) {
        for (int extra = 0; extra < (s_.extra & 3); ++extra) {
          frame = PullFrame(handle_);
          if (frame != nullptr) break;
        }
        if (frame == nullptr) {
          TRACE("pull: none\n");
          return;
        }
      }
      TRACE("pull: %dx%d at %lld for %d\n", frame->width, frame->height,
            static_cast<long long>(frame->startTime), frame->duration);
      Check(*frame);
    }
  }

  void Check(const VideoFrame& f) {
    if (record_ == nullptr) record_ = &f;
    KELM_FUZZ_CHECK(&f == record_);
    KELM_FUZZ_CHECK(f.header0 == 2 && f.header1 == 1 && f.header2 == 2);
    KELM_FUZZ_CHECK(f.planes[0] != nullptr && f.planes[1] != nullptr && f.planes[2] != nullptr);
    KELM_FUZZ_CHECK(f.width > 0 && f.width <= 4096);
    KELM_FUZZ_CHECK(f.height > 0 && f.height <= 4096);
    KELM_FUZZ_CHECK(static_cast<int64_t>(f.width) * 5 >= f.height);
    KELM_FUZZ_CHECK(f.strides[0] >= f.width);
    KELM_FUZZ_CHECK(f.strides[1] == (f.strides[0] + 1) / 2 && f.strides[2] == f.strides[1]);
    KELM_FUZZ_CHECK(f.displayTime == f.startTime);
    KELM_FUZZ_CHECK(f.reserved == 0);
    KELM_FUZZ_CHECK(f.keyFrame == 0 || f.keyFrame == 1);
    // No time codes pushed: no frame has a time.
    if ((s_.times & 7) == 0) KELM_FUZZ_CHECK(f.startTime == KELM_NO_TIME);

    for (const kelm::tools::VisiblePlane& plane : kelm::tools::VisiblePlanesOf(f).planes) {
      const size_t span =
          static_cast<size_t>(plane.height - 1) * static_cast<size_t>(plane.stride) +
          static_cast<size_t>(plane.width);
      KELM_FUZZ_CHECK(InsidePictureBuffer(plane.data, span) ||
                      (plane.data != f.planes[0] && OutsideLibraryMemory(plane.data, span)));
      sink_ = sink_ + SumPlane(plane);
    }
  }

  // Reads every visible sample of a plane, a row at a time with memcpy
  // (whose sanitizer check covers the whole row exactly); the row's copy
  // feeds a sum, so that the reads happen.
  KELM_FUZZ_NO_COVERAGE unsigned SumPlane(const kelm::tools::VisiblePlane& plane) {
    row_.resize(static_cast<size_t>(plane.width));
    unsigned sum = 0;
    for (int32_t r = 0; r < plane.height; ++r) {
      std::memcpy(row_.data(), plane.Row(r).data, row_.size());
      sum += row_.front() + row_.back() + row_[row_.size() / 2];
    }
    return sum;
  }

  const Session s_;
  SplitMix rng_;
  const uint8_t* const stream_;
  const size_t size_;
  DecoderHandle handle_ = nullptr;
  const VideoFrame* record_ = nullptr;
  TimeCode time_ = 0;
  std::vector<uint8_t> row_;
  volatile unsigned sink_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // The probe's diagnostic lines are of no use here.
  kelm::fuzz::SilenceStdout();
  mpeg2_malloc_hooks(Allocate, Release);
  tracing = std::getenv("KELM_FUZZ_TRACE") != nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16 || size - 16 > kMaxStream) return 0;
  InputReader in(data, size);
  Session session;
  session.seed = in.U64();
  session.packets = in.Byte();
  session.times = in.Byte();
  session.flushes = in.Byte();
  session.pulls = in.Byte();
  session.format = in.Byte();
  session.ending = in.Byte();
  session.offsets = in.Byte();
  session.extra = in.Byte();
  if (LargestSide(in.Rest(), in.RestSize()) > kMaxPictureSide) return 0;
  Host(session, in.Rest(), in.RestSize()).Run();
  // Every buffer the library took is given back with its decoder.
  KELM_FUZZ_CHECK(Live().empty());
  return 0;
}

#ifdef KELM_FUZZ_LIBFUZZER
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// One mutation in four rewrites a header field of the stream behind the 16
// control bytes (sizes, chroma format, picture structure, f_codes, a slice's
// quantiser code, ...: HeaderMutator.h), chosen from the seed libFuzzer
// passes, so that a run with the same -seed mutates alike; the rest are
// libFuzzer's own byte mutations, which seldom make a reserved value of a
// header field that the slice parser then meets.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  SplitMix rng(seed);
  if (size > 16 && rng.Below(4) == 0 &&
      !kelm::fuzz::MutateHeaderField(data + 16, size - 16, rng).empty()) {
    return size;
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}
#endif
