// SPDX-License-Identifier: GPL-2.0-or-later
// Test access to the ring's and the queue's protected fields.
#ifndef KELM_TESTS_STREAM_RINGPEER_H
#define KELM_TESTS_STREAM_RINGPEER_H

#include <cstdint>
#include <list>
#include <numeric>
#include <thread>
#include <vector>

#include "stream/BufferStream.h"
#include "stream/TimeCodeBufferStream.h"

namespace kelm::test {

using Bytes = std::vector<uint8_t>;

// Bytes 0, 1, 2, ... starting at `first`, so that order is visible.
inline Bytes Counting(size_t n, uint8_t first = 0) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

inline Bytes ReadAll(BufferStream& ring, int32_t n) {
  Bytes out(static_cast<size_t>(n > 0 ? n : 0));
  const int32_t got = ring.Read(out.data(), n);
  out.resize(size_t(got));
  return out;
}

// Reads the fields without the lock: for single-threaded tests only.
template <typename Base>
class Peer : public Base {
 public:
  using Base::Base;

  int32_t Capacity() const { return this->capacity; }
  int32_t Count() const { return this->count; }
  int32_t ReadPos() const { return this->readPos; }
  int32_t WritePos() const { return this->writePos; }
  const uint8_t* Data() const { return this->data; }
  CRITICAL_SECTION* Lock() { return &this->lock; }

  // The addresses of the fields, in declaration order.
  std::vector<const void*> FieldAddresses() const {
    return {&this->data, &this->capacity, &this->count,
            &this->lock, &this->readPos,  &this->writePos};
  }

  // The ring's documented invariants.
  bool Consistent() const {
    return this->capacity > 0 && 0 <= this->count && this->count <= this->capacity &&
           0 <= this->readPos && this->readPos < this->capacity && 0 <= this->writePos &&
           this->writePos <= this->capacity &&
           (this->count == 0 || this->count == this->capacity ||
            (this->writePos - this->readPos + this->capacity) % this->capacity ==
                this->count % this->capacity) &&
           (this->count != 0 || this->readPos == this->writePos) &&
           (this->count != this->capacity || this->writePos == this->readPos ||
            (this->readPos == 0 && this->writePos == this->capacity));
  }
};

using RingPeer = Peer<BufferStream>;

class QueuePeer : public Peer<TimeCodeBufferStream> {
 public:
  using Peer<TimeCodeBufferStream>::Peer;
  std::list<TimeCodeEntry>& Entries() { return entries; }
};

// True when a thread other than the caller can enter `section` at once.
inline bool FreeForOtherThreads(CRITICAL_SECTION* section) {
  bool free = false;
  std::thread([&] {
    if (pthread_mutex_trylock(&section->mutex) == 0) {
      free = true;
      pthread_mutex_unlock(&section->mutex);
    }
  }).join();
  return free;
}

}  // namespace kelm::test

#endif  // KELM_TESTS_STREAM_RINGPEER_H
