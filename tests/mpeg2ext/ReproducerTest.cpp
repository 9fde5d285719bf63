// SPDX-License-Identifier: GPL-2.0-or-later
// Streams that showed faults of the patched library on hostile input, read
// from the reproducers' folder beside the project (KELM_REPRO_DIR chooses
// another; without it the cases skip with a message). Each must decode to
// the same pictures whatever the memory the library allocates held before,
// and the ones whose pictures are invalid must have them refused.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/FrameHash.h"
#include "tests/support/LibraryDriver.h"

// The patched library's allocation hook (its reason is the library's
// mpeg2_alloc_t).
extern "C" void mpeg2_malloc_hooks(void* (*allocate)(unsigned, int), int (*release)(void*));

namespace kelm::test {
namespace {

std::string ReproDir() {
  const char* env = std::getenv("KELM_REPRO_DIR");
  return env != nullptr && *env != '\0' ? env : KELM_REPRO_DIR;
}

// The whole file, gunzipped when its name ends in .gz; empty when missing.
std::vector<uint8_t> ReadStream(const std::string& path) {
  std::vector<uint8_t> out;
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return out;
  uint8_t buffer[65536];
  int n;
  while ((n = gzread(file, buffer, sizeof(buffer))) > 0) out.insert(out.end(), buffer, buffer + n);
  gzclose(file);
  return out;
}

// Every block the library allocates, in its own layout (64-byte aligned,
// the malloc pointer just before, so that its mpeg2_free releases it),
// filled with one byte: what it reads before writing shows up as pictures
// that change with the byte.
unsigned char allocationFill = 0;

void* FilledAllocation(unsigned size, int /*reason*/) {
  if (size == 0) return nullptr;
  char* raw = static_cast<char*>(std::malloc(size + 63 + sizeof(void*)));
  if (raw == nullptr) return nullptr;
  char* aligned = raw + 63 + sizeof(void*);
  aligned -= reinterpret_cast<uintptr_t>(aligned) & 63;
  reinterpret_cast<void**>(aligned)[-1] = raw;
  std::memset(aligned, allocationFill, size);
  return aligned;
}

std::vector<std::string> DecodeWithAllocationsFilled(const std::vector<uint8_t>& stream,
                                                     unsigned char fill) {
  allocationFill = fill;
  mpeg2_malloc_hooks(FilledAllocation, nullptr);
  const std::vector<FrameDigest> frames = PatchedDigests(stream);
  mpeg2_malloc_hooks(nullptr, nullptr);
  std::vector<std::string> digests;
  for (const FrameDigest& f : frames) digests.push_back(ToString(f));
  return digests;
}

struct ReproCase {
  const char* file;
  size_t frames;  // pictures shown
};

void PrintTo(const ReproCase& c, std::ostream* out) { *out << c.file; }

const ReproCase kCases[] = {
    // MPEG-1 slices leave gaps next to damaged slices: the fill must not take
    // vectors from notes that no slice of the picture wrote.
    {"conceal-uninit-mpeg1-gap.m1v", 0},
    // Pictures whose vectors use the f_code 15 decode as with f_code 9 (and
    // UndefinedBehaviorSanitizer sees no shift by 32).
    {"reserved-f-code-15.m2v.gz", 0},
};

class ReproducerTest : public testing::TestWithParam<ReproCase> {};

TEST_P(ReproducerTest, DecodesTheSameWhateverTheMemoryHeld) {
  const ReproCase& c = GetParam();
  const std::string path = ReproDir() + "/" + c.file;
  const std::vector<uint8_t> stream = ReadStream(path);
  if (stream.empty()) GTEST_SKIP() << "no reproducer " << path << " (set KELM_REPRO_DIR)";
  const std::vector<std::string> zeros = DecodeWithAllocationsFilled(stream, 0x00);
  if (c.frames != 0) {
    EXPECT_EQ(zeros.size(), c.frames);
  }
  EXPECT_FALSE(zeros.empty());
  for (const int fill : {0xff, 0x5a, 0xa5}) {
    EXPECT_EQ(DecodeWithAllocationsFilled(stream, static_cast<unsigned char>(fill)), zeros)
        << "fill " << fill;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, ReproducerTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReproCase>& param) {
                           std::string name;
                           for (const char* p = param.param.file; *p != '\0' && *p != '.'; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

// Blocks handed out by ReusingAllocation, by address, with their sizes; the
// freed ones wait in `freed` (reused at once when `reuse` is set, else
// only released after the decode).
struct Pool {
  bool reuse = false;
  std::vector<std::pair<void*, unsigned>> live, freed;
};
Pool pool;

void* PooledAllocation(unsigned size, int /*reason*/) {
  if (size == 0) return nullptr;
  if (pool.reuse) {
    for (size_t i = pool.freed.size(); i-- > 0;) {
      if (pool.freed[i].second != size) continue;
      void* block = pool.freed[i].first;
      pool.freed.erase(pool.freed.begin() + static_cast<ptrdiff_t>(i));
      pool.live.emplace_back(block, size);
      return block;
    }
  }
  // 64-byte aligned, as the library's own blocks are (its kernels rely on it).
  void* block = std::aligned_alloc(64, (size + 63u) & ~63u);
  if (block != nullptr) pool.live.emplace_back(block, size);
  return block;
}

int PooledRelease(void* block) {
  if (block == nullptr) return 1;
  for (size_t i = 0; i < pool.live.size(); ++i) {
    if (pool.live[i].first != block) continue;
    pool.freed.push_back(pool.live[i]);
    pool.live.erase(pool.live.begin() + static_cast<ptrdiff_t>(i));
    return 1;
  }
  return 0;
}

std::vector<std::string> DecodeWithReuse(const std::vector<uint8_t>& stream, bool reuse) {
  pool = Pool();
  pool.reuse = reuse;
  mpeg2_malloc_hooks(PooledAllocation, PooledRelease);
  const std::vector<FrameDigest> frames = PatchedDigests(stream);
  mpeg2_malloc_hooks(nullptr, nullptr);
  for (const auto& block : pool.freed) std::free(block.first);
  for (const auto& block : pool.live) std::free(block.first);
  pool = Pool();
  std::vector<std::string> digests;
  for (const FrameDigest& f : frames) digests.push_back(ToString(f));
  return digests;
}

// A damaged stream that changes its picture size: the library frees its frame
// buffers and makes new ones, which an allocator may put where the freed ones
// were. The pictures must not depend on whether it does (concealment once
// knew its references by their buffers' addresses alone). The stream is the
// session fuzzer's kept input without its 16 control bytes.
TEST(ReproducerTest, DecodesTheSameWhereverTheFrameBuffersLie) {
  const std::string path = std::string(KELM_SOURCE_DIR) +
                           "/fuzz/regressions/decoder_session_fuzzer/size-change-flush-picture";
  std::vector<uint8_t> stream = ReadStream(path);
  ASSERT_GT(stream.size(), 16u) << path;
  stream.erase(stream.begin(), stream.begin() + 16);
  const std::vector<std::string> fresh = DecodeWithReuse(stream, false);
  EXPECT_FALSE(fresh.empty());
  EXPECT_EQ(DecodeWithReuse(stream, true), fresh);
}

}  // namespace
}  // namespace kelm::test
