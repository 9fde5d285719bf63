// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers shared by the fuzz targets: a reader that takes values from the
// front of an input, and a check that reports and aborts.
#ifndef KELM_FUZZ_FUZZSUPPORT_H
#define KELM_FUZZ_FUZZSUPPORT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// KELM_FUZZ_ASAN is set where AddressSanitizer is present (clang or gcc),
// so that the targets may poison memory the code under test must not read.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELM_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KELM_FUZZ_ASAN 1
#endif
#ifdef KELM_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

// Marks a helper of the harness itself (a scan, a pixel read) as not worth
// coverage feedback: its compares would cost time and guide nothing.
#if defined(__clang__)
#define KELM_FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define KELM_FUZZ_NO_COVERAGE
#endif

namespace kelm::fuzz {

// Sends standard output to the null device (the probe prints a line for
// every sequence header it meets).
inline void SilenceStdout() {
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    std::fflush(stdout);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
}

// Consumes an input from the front; once it is used up every value is 0.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | static_cast<uint32_t>(U16()) << 16; }
  uint64_t U64() { return static_cast<uint64_t>(U32()) | static_cast<uint64_t>(U32()) << 32; }
  // A value in [0, n), n > 0.
  uint32_t Below(uint32_t n) { return U32() % n; }

  // Everything not consumed yet.
  const uint8_t* Rest() const { return data_ + pos_; }
  size_t RestSize() const { return size_ - pos_; }
  bool Empty() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A small deterministic generator, for choices that an input seeds.
class SplitMix {
 public:
  explicit SplitMix(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A value in [0, n), n > 0.
  uint64_t Below(uint64_t n) { return Next() % n; }

 private:
  uint64_t state_;
};

[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kelm::fuzz

// Aborts with the failed condition; libFuzzer then keeps the input.
#define KELM_FUZZ_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::kelm::fuzz::Fail(__FILE__, __LINE__, #cond))

#endif  // KELM_FUZZ_FUZZSUPPORT_H
