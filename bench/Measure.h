// SPDX-License-Identifier: GPL-2.0-or-later
// The measurements: the output check, the timed runs, the peak memory of one
// instance and the scaling over threads. Each returns its figures; the
// report prints them.
#ifndef KELM_BENCH_MEASURE_H
#define KELM_BENCH_MEASURE_H

#include <map>
#include <string>
#include <vector>

#include "bench/BenchOptions.h"
#include "bench/BenchStream.h"
#include "bench/DecoderSet.h"

namespace kelm::bench {

double Median(std::vector<double> v);
// (max - min) / median, in percent: how far the runs spread.
double SpreadPercent(const std::vector<double>& v);

// Every decoder once on every stream, the digests of every frame, by stream
// and decoder. It also warms the caches and sets each stream's frames (what
// (2) delivers) and passes per run (at least --min-time of (2)).
using OutputCheck = std::vector<std::vector<Digests>>;
OutputCheck CheckOutputs(const Options& options, const std::vector<Decoder>& decoders,
                         std::vector<Stream>* streams);

struct Timing {
  std::vector<double> fps;
  std::vector<double> ratio;     // to (2), per run, wall clock
  std::vector<double> cpuRatio;  // the same on thread CPU time
  std::vector<double> wall;
  std::vector<double> cpu;
  std::vector<double> faults;  // minor page faults per pass
};
using Timings = std::map<std::string, std::vector<Timing>>;  // stream label -> per decoder

// Timed runs. A run is `passes` rounds; in every round each decoder decodes
// the stream once, in an order that rotates from round to round, so that
// load from elsewhere on the machine falls on all of them alike. A
// decoder's ratio in a run is the median of its per-round ratios.
Timings TimeDecoders(const Options& options, const std::vector<Decoder>& decoders,
                     std::vector<Stream>& streams);

// Peak memory of one instance, create to destroy, in KiB: VmHWM growth in a
// fresh child process, minus that of a child that does not decode, three
// times. `failed`: a child failed (the figures before it are kept).
struct PeakMemory {
  const Stream* stream = nullptr;
  std::vector<double> kib;
  bool failed = false;
};
std::vector<PeakMemory> MeasurePeakMemory(const std::string& modulePath,
                                          const std::vector<Stream>& streams);
// The child's side, run as `kelm-decode-bench --memory-child MODULE STREAM 0|1`:
// prints the growth of its peak resident size in KiB.
int MemoryChild(const std::string& modulePath, const std::string& path, bool decode);

// Aggregate throughput of N instances on N threads, beside the library
// itself on N threads (what the module adds to it) and the same number of
// threads of pure arithmetic (the share of the cores that the machine
// really gives us at that moment, without memory traffic). Per stream and
// thread count, one figure per run.
struct ScalingFigures {
  std::string label;
  int passes = 1;
  std::vector<std::vector<double>> fps;     // module instances
  std::vector<std::vector<double>> direct;  // (2) on N threads
  std::vector<std::vector<double>> alu;     // arithmetic
};
struct Scaling {
  std::vector<int> counts;  // thread counts, 1 first
  std::vector<ScalingFigures> streams;
};
Scaling MeasureScaling(const Options& options, const DecoderSet& set,
                       const std::vector<Stream>& streams, const Timings& timings,
                       unsigned hardware);

}  // namespace kelm::bench

#endif  // KELM_BENCH_MEASURE_H
