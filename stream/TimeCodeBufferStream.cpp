// SPDX-License-Identifier: GPL-2.0-or-later
#include "stream/TimeCodeBufferStream.h"

#include "stream/CSingleLock.h"

namespace kelm {

TimeCodeBufferStream::TimeCodeBufferStream(int32_t limit) : BufferStream(limit) {}

TimeCodeBufferStream::~TimeCodeBufferStream() { entries.clear(); }

void TimeCodeBufferStream::Reset() {
  {
    CSingleLock hold(&lock);
    count = 0;
    readPos = 0;
    writePos = 0;
  }
  entries.clear();
}

int32_t TimeCodeBufferStream::Put(const void* src, int32_t n, TimeCode timeCode) {
  if (n < 0) return 0;
  // The list node is made first, so that a failing allocation leaves both
  // the ring and the list as they were.
  std::list<TimeCodeEntry> entry(1, TimeCodeEntry{timeCode, n});
  // Bytes the ring could not take were never queued: no entry for them.
  if (n > 0 && Write(src, n) == 0) return 0;
  entries.splice(entries.end(), entry);
  return n;
}

TimeCode TimeCodeBufferStream::Take(int32_t n) {
  if (entries.empty()) return KELM_NO_TIME;
  TimeCodeEntry& oldest = entries.front();
  if (n <= 0) return oldest.timeCode;

  const TimeCode result = oldest.timeCode;
  oldest.timeCode = KELM_NO_TIME;  // handed out at most once
  // 64-bit: many entries' byte counts together may exceed 32 bits.
  int64_t sum = 0;
  for (auto it = entries.begin(); it != entries.end();) {
    sum += it->byteCount;
    if (sum >= n) {
      if (sum == n) {
        entries.erase(it);
      } else {
        // Less than this entry's own count, so it fits.
        it->byteCount = static_cast<int32_t>(sum - n);
      }
      break;
    }
    it = entries.erase(it);
  }
  return result;
}

}  // namespace kelm
