// SPDX-License-Identifier: GPL-2.0-or-later
// A first-in, first-out ring of bytes that grows when a write does not fit.
#ifndef KELM_STREAM_BUFFERSTREAM_H
#define KELM_STREAM_BUFFERSTREAM_H

#include <cstdint>

#include "stream/CriticalSection.h"

namespace kelm {

// Every operation (Available, Read, Write, and Reset of the derived queue)
// holds `lock` from its first access to the fields to its last, so any mix of
// them may run on different threads and each is atomic with respect to the
// others. Bytes are moved with block copies only: at most two per read, two
// per append and two per growth. The block only grows, at least tripling each
// time; it is freed by the destructor.
//
// Feed and drain:
//   BufferStream ring;
//   ring.Write(packet, packetSize);           // packetSize, or 0 if it could not grow
//   int32_t got = ring.Read(block, ring.Available());
class BufferStream {
 public:
  // The largest block the ring ever asks for: all its sizes are signed 32-bit.
  static constexpr int32_t kMaxCapacity = INT32_MAX;

  // An empty ring with a block of 1,024 bytes. `capacityLimit` caps the size
  // of the block a growth may ask for (lowered by tests, so that they need not
  // allocate gigabytes to reach the cap).
  explicit BufferStream(int32_t capacityLimit = kMaxCapacity);
  virtual ~BufferStream();

  BufferStream(const BufferStream&) = delete;
  BufferStream& operator=(const BufferStream&) = delete;

  // The number of bytes stored.
  virtual int32_t Available();

  // Copies up to `n` of the oldest stored bytes to `dst` and removes them;
  // returns how many it copied (0 for `n` of 0 or less, or an empty ring).
  int32_t Read(void* dst, int32_t n);

  // Appends the `n` bytes at `src`, growing the block first when they do not
  // fit, to 3 x capacity + 2 x n + 1,024 bytes. Returns `n`; returns 0 and
  // leaves the ring unchanged for `n` of 0 or less, and when the grown block
  // would exceed the capacity limit or cannot be allocated.
  int32_t Write(const void* src, int32_t n);

 protected:
  // The fields in this order, and the virtual functions' order, are the
  // binary layout this module keeps.
  uint8_t* data;          // the ring's storage, `capacity` bytes
  int32_t capacity;       // size of `data`
  int32_t count;          // number of bytes stored
  CRITICAL_SECTION lock;  // serialises every operation on these fields
  int32_t readPos;        // index of the oldest stored byte
  int32_t writePos;       // index for the next byte; may equal `capacity`

 private:
  const int32_t capacityLimit;  // no growth beyond this many bytes
};

}  // namespace kelm

#endif  // KELM_STREAM_BUFFERSTREAM_H
