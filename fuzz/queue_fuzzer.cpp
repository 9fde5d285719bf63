// SPDX-License-Identifier: GPL-2.0-or-later
// The byte ring and the time-code queue under arbitrary sequences of
// operations, against a model: a vector of bytes, a list of entries and the
// block capacity that the growth rule gives. After every operation the
// ring's fields must satisfy its invariants and the list must equal the
// model's.
//
// Input: one byte that picks the capacity limit (most inputs get a lowered
// one, so that the limit is reached with small writes), then operations,
// each an opcode byte followed by its arguments.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <list>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "stream/TimeCodeBufferStream.h"

namespace {

using kelm::TimeCodeBufferStream;
using kelm::TimeCodeEntry;
using kelm::fuzz::InputReader;

// The queue with its fields opened up for checking.
class InspectedQueue : public TimeCodeBufferStream {
 public:
  explicit InspectedQueue(int32_t limit) : TimeCodeBufferStream(limit) {}
  int32_t Capacity() const { return capacity; }
  int32_t Count() const { return count; }
  int32_t ReadPos() const { return readPos; }
  int32_t WritePos() const { return writePos; }
  const std::list<TimeCodeEntry>& Entries() const { return entries; }
};

struct ModelEntry {
  TimeCode timeCode;
  int32_t byteCount;
};

class Model {
 public:
  explicit Model(int32_t limit) : limit_(limit) {}

  // Whether a write of n bytes fits or can grow within the limit; grows.
  bool Write(const std::vector<uint8_t>& bytes) {
    const int64_t n = static_cast<int64_t>(bytes.size());
    if (n <= 0) return false;
    if (n > capacity_ - Available()) {
      const int64_t grown = 3 * capacity_ + 2 * n + 1024;
      if (grown > limit_) return false;
      capacity_ = grown;
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return true;
  }
  // The oldest min(n, stored) bytes, removed.
  std::vector<uint8_t> Read(int32_t n) {
    const size_t m = n <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), bytes_.size() - head_);
    const auto from = bytes_.begin() + static_cast<ptrdiff_t>(head_);
    std::vector<uint8_t> out(from, from + static_cast<ptrdiff_t>(m));
    head_ += m;
    if (head_ * 2 > bytes_.size()) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(head_));
      head_ = 0;
    }
    return out;
  }
  int32_t Put(const std::vector<uint8_t>& bytes, TimeCode t) {
    const int32_t n = static_cast<int32_t>(bytes.size());
    if (n > 0 && !Write(bytes)) return 0;
    entries_.push_back({t, n});
    return n;
  }
  TimeCode Take(int32_t n) {
    if (entries_.empty()) return KELM_NO_TIME;
    const TimeCode result = entries_.front().timeCode;
    if (n <= 0) return result;
    entries_.front().timeCode = KELM_NO_TIME;
    int64_t sum = 0;
    while (!entries_.empty()) {
      sum += entries_.front().byteCount;
      if (sum >= n) {
        if (sum == n) {
          entries_.pop_front();
        } else {
          entries_.front().byteCount = static_cast<int32_t>(sum - n);
        }
        break;
      }
      entries_.pop_front();
    }
    return result;
  }
  void Reset() {
    bytes_.clear();
    head_ = 0;
    entries_.clear();
  }

  int32_t Available() const { return static_cast<int32_t>(bytes_.size() - head_); }
  int64_t Capacity() const { return capacity_; }
  const std::list<ModelEntry>& Entries() const { return entries_; }

 private:
  const int64_t limit_;
  int64_t capacity_ = 1024;
  std::vector<uint8_t> bytes_;  // the stored bytes from bytes_[head_] on
  size_t head_ = 0;
  std::list<ModelEntry> entries_;
};

void CheckSame(InspectedQueue& queue, const Model& model) {
  const int32_t capacity = queue.Capacity();
  const int32_t count = queue.Count();
  KELM_FUZZ_CHECK(capacity == model.Capacity());
  KELM_FUZZ_CHECK(count == model.Available());
  KELM_FUZZ_CHECK(queue.Available() == model.Available());
  KELM_FUZZ_CHECK(0 <= count && count <= capacity);
  KELM_FUZZ_CHECK(0 <= queue.ReadPos() && queue.ReadPos() < capacity);
  KELM_FUZZ_CHECK(0 <= queue.WritePos() && queue.WritePos() <= capacity);
  // The stored bytes lie between the positions, wrapping at most once.
  if (count > 0 && queue.WritePos() > queue.ReadPos()) {
    KELM_FUZZ_CHECK(queue.WritePos() - queue.ReadPos() == count);
  } else if (count > 0) {
    KELM_FUZZ_CHECK(capacity - queue.ReadPos() + queue.WritePos() == count);
  }
  const auto& entries = queue.Entries();
  KELM_FUZZ_CHECK(entries.size() == model.Entries().size());
  auto m = model.Entries().begin();
  for (const TimeCodeEntry& e : entries) {
    KELM_FUZZ_CHECK(e.timeCode == m->timeCode);
    KELM_FUZZ_CHECK(e.byteCount == m->byteCount);
    ++m;
  }
}

// n bytes of a pattern that never repeats within a short span, so that a
// byte out of order shows.
KELM_FUZZ_NO_COVERAGE void Fill(std::vector<uint8_t>* bytes, size_t n, uint32_t* next) {
  bytes->resize(n);
  for (uint8_t& b : *bytes) b = static_cast<uint8_t>((*next)++ * 2654435761u >> 24);
}

// Time codes worth trying: the edges of the range and of "no time".
TimeCode PickTimeCode(InputReader& in) {
  static constexpr TimeCode kSpecial[] = {-1, 0, 1, -2, INT64_MIN, INT64_MAX, INT64_MAX - 1};
  const uint8_t kind = in.Byte();
  if (kind < 7) return kSpecial[kind];
  return static_cast<TimeCode>(in.U64());
}

// A byte count: mostly small, sometimes past a growth, sometimes odd ones.
int32_t PickCount(InputReader& in) {
  const uint8_t kind = in.Byte();
  switch (kind & 3) {
    case 0:
      return kind >> 2;
    case 1:
      return in.U16() % 4096;
    case 2:
      return static_cast<int32_t>(in.U32() % (1u << 18));
    default:
      return kind & 4 ? -static_cast<int32_t>(in.U16()) : INT32_MIN + in.U16();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader in(data, size);
  const uint8_t limitKind = in.Byte();
  // Mostly a low limit; every eighth input the real one, with the bytes
  // queued at any time bounded by the total a fuzz input can write.
  const int32_t limit = (limitKind & 7) == 7 ? kelm::BufferStream::kMaxCapacity
                                             : 1024 + static_cast<int32_t>(limitKind) * 997;
  InspectedQueue queue(limit);
  Model model(limit);
  uint32_t nextByte = 0;
  size_t totalWritten = 0;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> got;
  while (!in.Empty()) {
    const uint8_t op = in.Byte();
    switch (op % 7) {
      case 0:    // Write
      case 1: {  // Put
        const int32_t n = PickCount(in);
        const TimeCode t = op % 7 == 1 ? PickTimeCode(in) : KELM_NO_TIME;
        if (n > 0 && totalWritten + static_cast<size_t>(n) > (4u << 20)) break;
        Fill(&bytes, n > 0 ? static_cast<size_t>(n) : 0, &nextByte);
        if (n > 0) totalWritten += static_cast<size_t>(n);
        if (op % 7 == 0) {
          const bool fits = model.Write(bytes);
          const int32_t result = queue.Write(bytes.data(), n);
          KELM_FUZZ_CHECK(result == (fits ? n : 0));
        } else if (n < 0) {
          // Refused: nothing queued and no entry.
          KELM_FUZZ_CHECK(queue.Put(bytes.data(), n, t) == 0);
        } else {
          const int32_t expected = model.Put(bytes, t);
          KELM_FUZZ_CHECK(queue.Put(bytes.data(), n, t) == expected);
        }
        break;
      }
      case 2: {  // Read
        const int32_t n = PickCount(in);
        const std::vector<uint8_t> want = model.Read(n);
        static const uint8_t kUntouched[16] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                               0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        got.assign(want.size() + 16, 0xEE);
        KELM_FUZZ_CHECK(queue.Read(got.data(), n) == static_cast<int32_t>(want.size()));
        KELM_FUZZ_CHECK(want.empty() || std::memcmp(want.data(), got.data(), want.size()) == 0);
        // Nothing written behind what was read.
        KELM_FUZZ_CHECK(std::memcmp(got.data() + want.size(), kUntouched, 16) == 0);
        break;
      }
      case 3: {  // Take, of any count
        const int32_t n = PickCount(in);
        KELM_FUZZ_CHECK(queue.Take(n) == model.Take(n));
        break;
      }
      case 4:  // Take(0), the peek
        KELM_FUZZ_CHECK(queue.Take(0) == model.Take(0));
        break;
      case 5:
        queue.Reset();
        model.Reset();
        break;
      default:
        KELM_FUZZ_CHECK(queue.Available() == model.Available());
        break;
    }
    CheckSame(queue, model);
  }
  return 0;
}
