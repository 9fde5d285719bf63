// SPDX-License-Identifier: GPL-2.0-or-later
#include "stream/BufferStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "stream/CSingleLock.h"

namespace kelm {

namespace {

constexpr int32_t kInitialCapacity = 1024;

}  // namespace

// The stored bytes, oldest first, are data[readPos] to data[writePos - 1]
// when writePos > readPos; otherwise (when count > 0) data[readPos] to
// data[capacity - 1] followed by data[0] to data[writePos - 1]. A full ring
// that has wrapped has readPos == writePos.

BufferStream::BufferStream(int32_t limit)
    : data(new uint8_t[kInitialCapacity]),
      capacity(kInitialCapacity),
      count(0),
      readPos(0),
      writePos(0),
      capacityLimit(limit) {
  InitializeCriticalSection(&lock);
}

BufferStream::~BufferStream() {
  delete[] data;
  data = nullptr;
  capacity = 0;
  count = 0;
  DeleteCriticalSection(&lock);
}

int32_t BufferStream::Available() {
  CSingleLock hold(&lock);
  return count;
}

int32_t BufferStream::Read(void* dst, int32_t n) {
  if (n <= 0) return 0;
  CSingleLock hold(&lock);
  uint8_t* const out = static_cast<uint8_t*>(dst);
  const int32_t m = std::min(n, count);
  if (writePos > readPos) {
    // In one piece.
    std::memcpy(out, data + readPos, static_cast<size_t>(m));
    readPos += m;
    // Emptied a ring whose bytes ended exactly at the end of the block.
    if (readPos == capacity) readPos = writePos = 0;
  } else {
    const int32_t tail = capacity - readPos;
    if (tail >= m) {
      std::memcpy(out, data + readPos, static_cast<size_t>(m));
      readPos += m;
      if (readPos == capacity) readPos = 0;
    } else {
      std::memcpy(out, data + readPos, static_cast<size_t>(tail));
      std::memcpy(out + tail, data, static_cast<size_t>(m - tail));
      readPos = m - tail;
    }
  }
  count -= m;
  return m;
}

int32_t BufferStream::Write(const void* src, int32_t n) {
  if (n <= 0) return 0;
  CSingleLock hold(&lock);
  const uint8_t* const in = static_cast<const uint8_t*>(src);

  if (n > capacity - count) {
    // 64-bit, since three times a large ring overflows 32 bits.
    const int64_t grown = 3 * int64_t{capacity} + 2 * int64_t{n} + 1024;
    if (grown > capacityLimit) return 0;
    uint8_t* const block = new (std::nothrow) uint8_t[static_cast<size_t>(grown)];
    if (block == nullptr) return 0;
    // Oldest first to the start of the new block.
    if (count > 0) {
      if (writePos > readPos) {
        std::memcpy(block, data + readPos, static_cast<size_t>(count));
      } else {
        const int32_t tail = capacity - readPos;
        std::memcpy(block, data + readPos, static_cast<size_t>(tail));
        std::memcpy(block + tail, data, static_cast<size_t>(writePos));
      }
    }
    readPos = 0;
    writePos = count;
    delete[] data;
    data = block;
    capacity = static_cast<int32_t>(grown);
  }

  const int32_t room = capacity - writePos;
  if (room >= n) {
    std::memcpy(data + writePos, in, static_cast<size_t>(n));
    writePos += n;  // may become capacity
  } else {
    std::memcpy(data + writePos, in, static_cast<size_t>(room));
    std::memcpy(data, in + room, static_cast<size_t>(n - room));
    writePos = n - room;
  }
  count += n;
  return n;
}

}  // namespace kelm
