// SPDX-License-Identifier: GPL-2.0-or-later
// CreateDecoder returns null, leaking nothing, when the library cannot
// start a decoder (mpeg2_init finds no memory for the decoder or for its
// chunk buffer).
// The library's allocations are made to fail through malloc itself
// (tests/support/FailingMalloc.h).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <new>

#include "decoder/DecoderEntryPoints.h"
#include "tests/support/FailingMalloc.h"
#include "tests/support/HostDriver.h"

extern "C" {
#include <inttypes.h>

#include "mpeg2.h"
}

namespace {
long liveNews = 0;  // operator new allocations not deleted yet
}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  ++liveNews;
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) ++liveNews;
  return p;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  if (p != nullptr) --liveNews;
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace kelm::test {
namespace {

// The library's allocations, served here so that those not freed show.
mpeg2_alloc_t failReason;
std::map<void*, mpeg2_alloc_t>* libraryLive = nullptr;

void* Allocate(unsigned size, mpeg2_alloc_t reason) {
  if (reason == failReason) {
    failNextMalloc = true;
    return nullptr;
  }
  void* buffer = std::aligned_alloc(64, (size + 63u) / 64u * 64u);
  if (buffer != nullptr) (*libraryLive)[buffer] = reason;
  return buffer;
}

int Release(void* buffer) {
  const auto it = libraryLive->find(buffer);
  if (it == libraryLive->end()) return 0;
  libraryLive->erase(it);
  std::free(buffer);
  return 1;
}

TEST(LibraryStartFailure, CreateDecoderReturnsNullAndLeaksNothing) {
  // Set up the library's process-wide tables first: they are made once.
  MediaFormat format = MakeFormat(720, 576, 25.0);
  DestroyDecoder(CreateDecoder(&format));
  for (mpeg2_alloc_t reason : {MPEG2_ALLOC_MPEG2DEC, MPEG2_ALLOC_CHUNK}) {
    std::map<void*, mpeg2_alloc_t> live;
    libraryLive = &live;
    failReason = reason;
    const long newsBefore = liveNews;
    mpeg2_malloc_hooks(Allocate, Release);
    DecoderHandle handle = CreateDecoder(&format);
    mpeg2_malloc_hooks(nullptr, nullptr);
    failNextMalloc = false;
    EXPECT_EQ(handle, nullptr) << "allocation " << reason;
    EXPECT_TRUE(live.empty()) << "allocation " << reason;
    EXPECT_EQ(liveNews, newsBefore) << "allocation " << reason;
    DestroyDecoder(handle);
  }
  libraryLive = nullptr;
  // With memory back, an instance is created again.
  DecoderHandle handle = CreateDecoder(&format);
  EXPECT_NE(handle, nullptr);
  DestroyDecoder(handle);
}

}  // namespace
}  // namespace kelm::test
