// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench/Machine.h"

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

namespace kelm::bench {

namespace {

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) return Trim(line.substr(colon + 1));
    }
  }
  return "unknown";
}

int AffinityCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  return CPU_COUNT(&set);
}

// The CPU quota of this process's cgroup (v2 cpu.max "quota period"), in
// CPUs; 0 when there is none.
double CgroupCpus() {
  const std::string line = ReadFirstLine("/sys/fs/cgroup/cpu.max");
  double quota = 0.0;
  double period = 0.0;
  if (std::sscanf(line.c_str(), "%lf %lf", &quota, &period) == 2 && period > 0.0) {
    return quota / period;
  }
  return 0.0;
}

// Four independent chains of integer arithmetic that stay in registers:
// enough parallel work to keep a core's arithmetic units busy (so that two
// threads sharing one physical core would show), and no memory traffic. A
// measure of how much of a core each of N threads gets.
uint64_t AluWork(uint64_t iterations) {
  uint64_t x[4] = {0x9e3779b97f4a7c15ull, 0xbf58476d1ce4e5b9ull, 0x94d049bb133111ebull,
                   0x2545f4914f6cdd1dull};
  for (uint64_t i = 0; i < iterations; ++i) {
    for (uint64_t& v : x) {
      v ^= v << 13;
      v ^= v >> 7;
      v ^= v << 17;
    }
  }
  return x[0] ^ x[1] ^ x[2] ^ x[3];
}

}  // namespace

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Minor page faults of the calling thread so far.
long ThreadMinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

std::string ReadFirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return Trim(line);
}

MachineFacts ReadMachine() {
  MachineFacts facts;
  facts.cpuModel = CpuModel();
  facts.hardware = std::thread::hardware_concurrency();
  facts.affinity = AffinityCpus();
  facts.quota = CgroupCpus();
  return facts;
}

// Every pass creates and destroys a decoder, whose picture buffers (9 MiB at
// 1080 lines) glibc's malloc returns to the system when they are freed at the
// top of the heap, and faults in afresh at the next pass: about 2,000 page
// faults a pass, which on a 10-picture stream weigh as much as a tenth of the
// decoding, and which differ between decoders with the allocator's state
// (the copy of the C library in (4s)'s own namespace never trims). A host
// that keeps decoding has these pages resident; so do we: freed blocks stay
// in the heap and large ones come from it too.
void KeepFreedMemory(int (*mallopt_fn)(int, int)) {
  mallopt_fn(M_MMAP_THRESHOLD, 32 << 20);
  mallopt_fn(M_TRIM_THRESHOLD, 1 << 30);
}

// Seconds that N threads need for `iterations` each.
double RunAlu(int n, uint64_t iterations) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<uint64_t> sink{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      sink.fetch_xor(AluWork(iterations));
    });
  }
  while (ready.load() < n) std::this_thread::yield();
  const double start = WallSeconds();
  go.store(true, std::memory_order_release);
  for (auto& t : threads) t.join();
  return WallSeconds() - start;
}

// Iterations that take about `seconds` on one thread.
uint64_t CalibrateAlu(double seconds) {
  uint64_t iterations = 1u << 20;
  for (;;) {
    const double t = RunAlu(1, iterations);
    if (t > 0.05) return static_cast<uint64_t>(static_cast<double>(iterations) * seconds / t);
    iterations *= 4;
  }
}

}  // namespace kelm::bench
