// SPDX-License-Identifier: GPL-2.0-or-later
// The machine the benchmark runs on: clocks, what it reports about its
// processors, the allocator setting, and a register-only workload that
// measures how much of a core each of N threads really gets.
#ifndef KELM_BENCH_MACHINE_H
#define KELM_BENCH_MACHINE_H

#include <cstdint>
#include <string>

namespace kelm::bench {

double WallSeconds();
double ThreadCpuSeconds();
// Minor page faults of the calling thread so far.
long ThreadMinorFaults();

struct MachineFacts {
  std::string cpuModel;
  unsigned hardware = 0;  // std::thread::hardware_concurrency
  int affinity = -1;      // CPUs in this process's affinity mask
  double quota = 0.0;     // the cgroup's CPU quota in CPUs; 0 when there is none
};
MachineFacts ReadMachine();

// The first line of a text file, trimmed; empty when it cannot be read.
std::string ReadFirstLine(const char* path);

// Keeps freed memory in the heap of the C library whose mallopt this is.
void KeepFreedMemory(int (*mallopt_fn)(int, int));

// Seconds that N threads need for `iterations` of the register-only
// workload each.
double RunAlu(int n, uint64_t iterations);
// Iterations that take about `seconds` on one thread.
uint64_t CalibrateAlu(double seconds);

}  // namespace kelm::bench

#endif  // KELM_BENCH_MACHINE_H
