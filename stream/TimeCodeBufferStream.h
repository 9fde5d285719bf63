// SPDX-License-Identifier: GPL-2.0-or-later
// The input queue of a decoder instance: the byte ring plus a list that ties
// each pushed packet's time code to its bytes.
#ifndef KELM_STREAM_TIMECODEBUFFERSTREAM_H
#define KELM_STREAM_TIMECODEBUFFERSTREAM_H

#include <cstdint>
#include <list>

#include "host/HostRecords.h"
#include "stream/BufferStream.h"

namespace kelm {

// One pushed packet.
struct TimeCodeEntry {
  TimeCode timeCode;  // the packet's time code; -1 when it had none or was handed out
  int32_t byteCount;  // bytes of the packet not yet accounted to a frame
};

// The ring and the list advance independently: the ring is drained with Read
// as the decoding library asks for data, the list with Take as frames are
// delivered, by the byte counts the caller supplies. Only the ring's
// operations take the lock; Put's list append, Take and Reset's list half are
// unguarded, so calls that touch the list are made one at a time.
//
//   queue.Put(payload, size, timeCode);        // size, or 0: packet dropped
//   ... queue.Read(block, queue.Available()) ...
//   TimeCode start = queue.Take(consumedBytes); // oldest time code, handed out once
//   TimeCode next = queue.PeekTimeCode();       // Take(0): changes nothing
class TimeCodeBufferStream : public BufferStream {
 public:
  explicit TimeCodeBufferStream(int32_t capacityLimit = kMaxCapacity);
  ~TimeCodeBufferStream() override;

  // Empties the ring (keeping its block) and the list.
  virtual void Reset();

  // Writes the `n` bytes at `src` into the ring and appends the entry
  // (`timeCode`, `n`); returns `n`. An `n` of 0 appends its entry all the
  // same. When the ring cannot take the bytes (it cannot grow), nothing is
  // queued, no entry is appended and the result is 0; a negative `n` also
  // queues nothing and returns 0.
  int32_t Put(const void* src, int32_t n, TimeCode timeCode);

  // With `n` > 0: returns the oldest entry's time code, marks that entry as
  // handed out (-1) and retires `n` bytes' worth of entries from the front;
  // an entry only partly consumed keeps the rest of its byte count. With `n`
  // of 0 or less: returns the oldest time code and changes nothing. Returns
  // -1 when the list is empty.
  TimeCode Take(int32_t n);
  // The oldest time code, -1 when the list is empty; changes nothing.
  TimeCode PeekTimeCode() { return Take(0); }

 protected:
  std::list<TimeCodeEntry> entries;  // in push order, oldest first
};

}  // namespace kelm

#endif  // KELM_STREAM_TIMECODEBUFFERSTREAM_H
