// SPDX-License-Identifier: GPL-2.0-or-later
// The benchmark's report on standard output: the machine, the output check,
// the throughput tables, peak memory, scaling and the targets.
#ifndef KELM_BENCH_REPORT_H
#define KELM_BENCH_REPORT_H

#include <vector>

#include "bench/BenchOptions.h"
#include "bench/DecoderSet.h"
#include "bench/Machine.h"
#include "bench/Measure.h"

namespace kelm::bench {

void PrintHeader(const Options& options, const MachineFacts& machine, const DecoderSet& set);
void PrintOutputCheck(const std::vector<Decoder>& decoders, const std::vector<Stream>& streams,
                      const OutputCheck& check);
void PrintThroughput(const Options& options, const std::vector<Decoder>& decoders,
                     const std::vector<Stream>& streams, const Timings& timings);
void PrintPeakMemory(const std::vector<PeakMemory>& peaks);
void PrintScaling(const Options& options, const Scaling& scaling);
void PrintTargets(const std::vector<Decoder>& decoders, const std::vector<Stream>& streams,
                  const OutputCheck& check, const Timings& timings, const Scaling& scaling);

}  // namespace kelm::bench

#endif  // KELM_BENCH_REPORT_H
