// SPDX-License-Identifier: GPL-2.0-or-later
// Drives the patched library directly and records what it reports, for the
// tests of its faults.
#ifndef KELM_TESTS_LIBFAULTS_LIBRARYTRACE_H
#define KELM_TESTS_LIBFAULTS_LIBRARYTRACE_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/FrameHash.h"

extern "C" {
#include "mpeg2.h"
}

namespace kelm::test {

inline void PrintTo(const FrameDigest& digest, std::ostream* out) { *out << ToString(digest); }

struct LibraryTrace {
  // One line per state other than STATE_BUFFER, with the header values the
  // library published at that state.
  std::vector<std::string> events;
  // The pictures released for display, and their coding types (1 I, 2 P,
  // 3 B). Only buffers that the library decoded into are read: at a
  // sequence end code that follows no decoded picture it names a frame
  // buffer that was never allocated.
  std::vector<FrameDigest> frames;
  std::vector<int> frameTypes;
  int invalidStates = 0;  // STATE_INVALID
};

// Decodes `stream`, handing it to the library in blocks of `chunk` bytes
// (0: all at once).
LibraryTrace TraceDecode(const std::vector<uint8_t>& stream, size_t chunk = 0);

// Installs allocation hooks for the patched library and removes them on
// destruction.
class ScopedMallocHooks {
 public:
  ScopedMallocHooks(void* (*allocate)(unsigned, mpeg2_alloc_t), int (*release)(void*));
  ~ScopedMallocHooks();
  ScopedMallocHooks(const ScopedMallocHooks&) = delete;
  ScopedMallocHooks& operator=(const ScopedMallocHooks&) = delete;
};

}  // namespace kelm::test

#endif  // KELM_TESTS_LIBFAULTS_LIBRARYTRACE_H
