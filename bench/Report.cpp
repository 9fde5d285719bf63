// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench/Report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/avutil.h>
}

namespace kelm::bench {

namespace {

// Turns finished benchmark measurements into a plain-text report on standard output and judges
// them against fixed limits. Decoders, digests and timings are matched by position: index i must
// mean the same decoder in each list, and the one at kDirect, printed as (2), is the reference.
// The helpers in the unnamed namespace reduce digests and throughput samples to figures, and the
// target section reuses the efficiency calculation of the scaling table. No state is kept between
// calls, so their order decides only the order of the text.
const char* Verdict(bool ok) { return ok ? "met" : "NOT met"; }

std::string CompareDigests(const Digests& a, const Digests& reference) {
  char text[160];
  if (a == reference) {
    std::snprintf(text, sizeof text, "bit-identical (%zu frames)", a.size());
    return text;
  }
  // Frames that match at the same position, for decoders whose output
  // differs (other IDCTs round differently).
  size_t same = 0;
  // Adds 1 for each equal pair. Positions are not realigned, so one frame dropped early makes the
  // shifted frames after it count as different.
  for (size_t i = 0; i < std::min(a.size(), reference.size()); ++i) same += a[i] == reference[i];
  // The longer sequence is the denominator, so missing or surplus frames count as differences: 90
  // matches between 98 and 100 frames give "90 of 100".
  std::snprintf(text, sizeof text, "differs: %zu of %zu frames identical (%zu vs %zu frames)", same,
                std::max(a.size(), reference.size()), a.size(), reference.size());
  return text;
}

// Aggregate throughput over N times that of one instance, per run.
std::vector<double> Efficiency(const std::vector<std::vector<double>>& fps, size_t c, int count) {
  std::vector<double> efficiency;
  // Row 0 is the baseline, so the first count must be one instance, and it needs a sample for
  // every run in row c. Dividing within the same run cancels drift between runs: 380 fps on 4
  // threads against 100 fps alone gives 380 / (4 * 100) = 0.95.
  for (size_t r = 0; r < fps[c].size(); ++r) efficiency.push_back(fps[c][r] / (count * fps[0][r]));
  return efficiency;
}

// Whether decoder `id`'s output matched (2)'s on every stream; `checked`
// false when there is no such decoder.
bool IdenticalToDirect(const std::vector<Decoder>& decoders, const OutputCheck& check,
                       const std::string& id, bool* checked) {
  // Stays true when no decoder has this id, so only `checked` tells a match from a comparison that
  // never took place.
  bool identical = true;
  *checked = false;
  for (const std::vector<Digests>& digests : check) {
    for (size_t i = 0; i < decoders.size(); ++i) {
      // The reference is skipped even if its id fits: compared with itself it would match
      // trivially and set `checked`.
      if (i == kDirect || decoders[i].id != id) continue;
      identical = identical && digests[i] == digests[kDirect];
      *checked = true;
    }
  }
  return identical;
}

}  // namespace

void PrintHeader(const Options& options, const MachineFacts& machine, const DecoderSet& set) {
  std::printf("kelm-decode-bench\n");
  char quotaText[32] = "none";
  // A quota of zero or below leaves the text at "none".
  if (machine.quota > 0.0) {
    std::snprintf(quotaText, sizeof quotaText, "%.2f CPUs", machine.quota);
  }
  std::printf("machine: %s; hardware_concurrency %u, CPUs in affinity mask %d, cgroup quota %s\n",
              machine.cpuModel.c_str(), machine.hardware, machine.affinity, quotaText);
  // Read at the moment of printing, so the header has to come before the measurements for the
  // figure to describe the start.
  std::printf("load average at start: %s\n", ReadFirstLine("/proc/loadavg").c_str());
  std::printf("module: %s\n", set.module.path.c_str());
  for (const Module& m : set.extras)
    std::printf("module %s: %s\n", m.label.c_str(), m.path.c_str());
  if (set.haveControl)
    std::printf("(1a): a copy of the module loaded a second time (A/A control)\n");
  std::printf("Debian libmpeg2: %s; (4s) accelerations detected: 0x%08" PRIx32 "\n",
              options.debianLibrary.c_str(), set.simdAccel);
  std::printf("FFmpeg: libavcodec %s\n", av_version_info());
  std::printf("runs: %d (medians), >= %.2f s of (2) per stream and run\n", options.runs,
              options.minTime);
  std::printf("allocator: %s\n\n", options.keepMemory
                                       ? "freed memory kept in the heap (--allocator-default: not)"
                                       : "glibc defaults (trims freed memory)");
}

void PrintOutputCheck(const std::vector<Decoder>& decoders, const std::vector<Stream>& streams,
                      const OutputCheck& check) {
  std::printf("output check against (2), visible samples of every frame:\n");
  for (size_t k = 0; k < streams.size(); ++k) {
    const Stream& s = streams[k];
    // The check is indexed in the order of the streams, and each entry in the order of the
    // decoders.
    const std::vector<Digests>& digests = check[k];
    std::printf("  %s (%s, %dx%d, %zu bytes): (2) delivers %d frames\n", s.label.c_str(),
                s.path.c_str(), s.format.width, s.format.height, s.fileSize, s.frames);
    for (size_t i = 0; i < decoders.size(); ++i) {
      if (i == kDirect) continue;
      std::printf("    %-30s %s\n", decoders[i].label.c_str(),
                  CompareDigests(digests[i], digests[kDirect]).c_str());
    }
  }
  std::printf("\n");
}

void PrintThroughput(const Options& options, const std::vector<Decoder>& decoders,
                     const std::vector<Stream>& streams, const Timings& timings) {
  std::printf("throughput, single thread: median of %d runs (spread = (max-min)/median of fps)\n",
              options.runs);
  std::printf(
      "ratio = time of (2) / time of the decoder, on the same bytes in the same round;\n"
      "median over the rounds of a run, then over runs (above 1: faster than (2))\n");
  for (const Stream& s : streams) {
    std::printf("\n  %s: %dx%d, %d frames per pass, %d rounds per run\n", s.label.c_str(),
                s.format.width, s.format.height, s.frames, s.passes);
    std::printf("  %-30s %9s %7s %9s %9s %12s\n", "decoder", "fps", "spread", "ratio", "cpu ratio",
                "faults/pass");
    // Looked up by label, not by position, so two streams with the same label would show the same
    // figures.
    const std::vector<Timing>& t = timings.at(s.label);
    for (size_t i = 0; i < decoders.size(); ++i) {
      // Each column is a median of its own samples, so the ratio need not equal the quotient of
      // two fps medians.
      std::printf("  %-30s %9.1f %6.1f%% %9.3f %9.3f %12.0f\n", decoders[i].label.c_str(),
                  Median(t[i].fps), SpreadPercent(t[i].fps), Median(t[i].ratio),
                  Median(t[i].cpuRatio), Median(t[i].faults));
    }
  }
  std::printf("\n");
}

void PrintPeakMemory(const std::vector<PeakMemory>& peaks) {
  std::printf(
      "peak memory of one module instance, create to destroy (VmHWM growth in a fresh\n"
      "child process, minus that of a child that does not decode; median of 3):\n");
  for (const PeakMemory& peak : peaks) {
    const Stream& s = *peak.stream;
    if (peak.failed) std::printf("  %s: measurement failed\n", s.label.c_str());
    // Some runs may have failed while others left samples: then both the failure line and a median
    // of the remaining samples appear.
    if (peak.kib.empty()) continue;
    std::printf("  %-10s %4dx%-4d %8.0f KiB (%.1f MiB)\n", s.label.c_str(), s.format.width,
                s.format.height, Median(peak.kib), Median(peak.kib) / 1024.0);
  }
  std::printf("\n");
}

void PrintScaling(const Options& options, const Scaling& scaling) {
  const std::vector<int>& counts = scaling.counts;
  for (const ScalingFigures& f : scaling.streams) {
    std::printf(
        "N module instances on N threads, each decoding its own copy of %s (%d pass(es)\n"
        "each); efficiency = aggregate / (N x one instance in the same run). Beside it the\n"
        "same for (2), the library driven directly on N threads, and for N threads of\n"
        "register-only arithmetic (ALU: the share of N cores the machine gave at that\n"
        "moment; cores = N x ALU). Medians of %d runs:\n",
        f.label.c_str(), f.passes, options.runs);
    std::printf("  %4s %14s %7s %11s %11s %8s %7s\n", "N", "aggregate fps", "spread", "efficiency",
                "(2) direct", "ALU", "cores");
    for (size_t c = 0; c < counts.size(); ++c) {
      // The median is taken over per-run efficiencies, not computed from median throughputs, which
      // keeps each run paired with its own baseline.
      const double e = Median(Efficiency(f.fps, c, counts[c]));
      const double a = Median(Efficiency(f.alu, c, counts[c]));
      // The last column scales the ALU share back to cores: a share of 0.9 at N = 4 prints 3.6.
      std::printf("  %4d %14.1f %6.1f%% %10.1f%% %10.1f%% %7.1f%% %7.1f\n", counts[c],
                  Median(f.fps[c]), SpreadPercent(f.fps[c]), 100.0 * e,
                  100.0 * Median(Efficiency(f.direct, c, counts[c])), 100.0 * a, counts[c] * a);
    }
    std::printf("\n");
  }
}

void PrintTargets(const std::vector<Decoder>& decoders, const std::vector<Stream>& streams,
                  const OutputCheck& check, const Timings& timings, const Scaling& scaling) {
  std::printf("targets:\n");
  for (const Stream& s : streams) {
    const std::vector<Timing>& t = timings.at(s.label);
    // Entry 0 must be decoder (1). Its ratio is time of (2) over time of (1), so the inverse minus
    // one is the extra time: 0.98 gives 1 / 0.98 - 1, about 2.04%, just over the limit.
    const double overhead = 1.0 / Median(t[0].ratio) - 1.0;
    const double cpuOverhead = 1.0 / Median(t[0].cpuRatio) - 1.0;
    // The verdict rests on wall time alone; the cpu figure is informative. It tests the unrounded
    // value, so 2.004% prints as +2.00% and is still not met.
    std::printf("  (1)/(2) overhead on %-9s %+6.2f%% wall, %+6.2f%% cpu (at most 2%%): %s\n",
                s.label.c_str(), 100.0 * overhead, 100.0 * cpuOverhead, Verdict(overhead <= 0.02));
    for (size_t i = 0; i < decoders.size(); ++i) {
      if (decoders[i].id != "4c") continue;
      // Inverted to express the speed of (2) relative to (4c): a ratio of 0.8 becomes x1.250.
      const double speed = 1.0 / Median(t[i].ratio);
      std::printf("  (2) vs (4c) speed on %-9s x%.3f (at least x1.000): %s\n", s.label.c_str(),
                  speed, Verdict(speed >= 1.0));
    }
  }
  bool checkedModule = false;
  bool checkedDebianC = false;
  const bool identicalModule = IdenticalToDirect(decoders, check, "1", &checkedModule);
  // Equality is symmetric, so comparing (4c) with the reference also answers whether (2) matches
  // (4c).
  const bool identicalDebianC = IdenticalToDirect(decoders, check, "4c", &checkedDebianC);
  std::printf("  (1) output identical to (2): %s\n", identicalModule ? "yes" : "NO");
  std::printf("  (2) output identical to (4c): %s\n",
              checkedDebianC ? Verdict(identicalDebianC) : "not checked");
  const std::vector<int>& counts = scaling.counts;
  for (const ScalingFigures& f : scaling.streams) {
    std::vector<double> efficiency;  // per count, N > 1
    for (size_t c = 0; c < counts.size(); ++c) {
      // One instance is its own baseline and would score 100% by construction, so it is left out.
      if (counts[c] > 1) efficiency.push_back(Median(Efficiency(f.fps, c, counts[c])));
    }
    // With no count above 1 there is nothing to judge, and min_element would return an end
    // iterator that must not be dereferenced.
    if (efficiency.empty()) continue;
    const double worst = *std::min_element(efficiency.begin(), efficiency.end());
    // The last count is named as the upper limit, which relies on ascending counts. Medians of
    // 0.97, 0.93 and 0.88 give a worst of 88.0%, not met.
    std::printf("  scaling on %s, worst efficiency up to %d threads: %.1f%% (at least 90%%): %s\n",
                f.label.c_str(), counts.back(), 100.0 * worst, Verdict(worst >= 0.9));
  }
}

}  // namespace kelm::bench
