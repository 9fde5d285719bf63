// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench/Measure.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>

#include "bench/Machine.h"

namespace kelm::bench {

namespace {

// Produces the benchmark's figures in stages that depend on one another. CheckOutputs has to come
// first, because it stores in each stream the pass count that TimeDecoders uses as its number of
// rounds and as a divisor. MeasureScaling then derives its own pass counts from the wall times
// TimeDecoders returned. Peak memory takes a separate path: MeasurePeakMemory has MeasureChild
// fork and re-execute this program, and MemoryChild's printed number comes back through a pipe.
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    // The colon must follow directly, so a field whose name merely begins with `field` does not
    // match.
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      // atol skips the blanks after the colon and stops at the unit behind the number.
      return std::atol(line.c_str() + n + 1);
    }
  }
  return -1;
}

// The parent's side: runs the child and reads its figure.
bool MeasureChild(const std::string& modulePath, const Stream& s, bool decode, long* kib) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // From here the child's standard output is the pipe, and this survives execv, so what
    // MemoryChild prints reaches the parent.
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::string args[] = {"kelm-decode-bench", "--memory-child", modulePath, s.path,
                          decode ? "1" : "0"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(),
                    args[3].data(), args[4].data(), nullptr};
    // A fresh image of the same program: the parent's heap and earlier peak do not enter the
    // child's figures. execv returns only on failure, and _exit then leaves without running the
    // parent's exit handlers in the copy.
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  // The parent's write end has to go before the read; while it is open, a child that dies without
  // printing would leave the read waiting forever.
  close(fds[1]);
  char text[64] = {0};
  const ssize_t r = read(fds[0], text, sizeof text - 1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A number counts only when the child also exited with 0; otherwise *kib stays untouched.
  if (r <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  *kib = std::atol(text);
  return true;
}

// One timed start of N threads: wall seconds from their release until the last is joined, and the
// frames of all of them together.
struct ScalingRun {
  double seconds = 0.0;
  long frames = 0;
};

// `decode` runs on N threads at once, thread i on copies[i], `passes` times.
ScalingRun RunInstances(const std::function<int(Stream&)>& decode, std::vector<Stream>& copies,
                        int passes) {
  const size_t n = copies.size();
  std::atomic<size_t> ready{0};
  std::atomic<bool> go{false};
  // Each thread writes only its own slot, once, and the slots are summed after the joins, so they
  // need no lock.
  std::vector<long> frames(n, 0);
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      long total = 0;
      for (int p = 0; p < passes; ++p) total += decode(copies[i]);
      frames[i] = total;
    });
  }
  while (ready.load() < n) std::this_thread::yield();
  // The clock starts once every thread is waiting at the gate, which keeps thread creation out of
  // the time.
  const double start = WallSeconds();
  go.store(true, std::memory_order_release);
  for (auto& t : threads) t.join();
  ScalingRun run;
  run.seconds = WallSeconds() - start;
  for (long f : frames) run.frames += f;
  return run;
}

}  // namespace

int MemoryChild(const std::string& modulePath, const std::string& path, bool decode) {
  Module module;
  Stream stream;
  if (!LoadModule("module", modulePath, &module) || !LoadStream("memory", path, &stream)) return 1;
  stream.format = Probe(module, stream);
  // Writing 5 resets the peak resident size to the current one, so the peak reached while loading
  // the module and stream is not counted.
  const int clear = open("/proc/self/clear_refs", O_WRONLY);
  if (clear < 0 || write(clear, "5", 1) != 1) return 1;
  close(clear);
  const long before = StatusKiB("VmRSS");
  if (decode && ModuleDecode(*module.entry, stream, nullptr) <= 0) return 1;
  std::printf("%ld\n", StatusKiB("VmHWM") - before);
  return 0;
}

// Takes a copy because sorting reorders it. An even count averages the middle two: {4, 1, 3, 2}
// gives 2.5. Empty input gives NaN.
double Median(std::vector<double> v) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// (max - min) / median, in percent: how far the runs spread.
double SpreadPercent(const std::vector<double>& v) {
  if (v.size() < 2) return 0.0;
  const auto mm = std::minmax_element(v.begin(), v.end());
  return 100.0 * (*mm.second - *mm.first) / Median(v);
}

OutputCheck CheckOutputs(const Options& options, const std::vector<Decoder>& decoders,
                         std::vector<Stream>* streams) {
  OutputCheck check;
  for (Stream& s : *streams) {
    std::vector<Digests> digests(decoders.size());
    for (size_t i = 0; i < decoders.size(); ++i) decoders[i].decode(s, &digests[i]);
    s.frames = static_cast<int>(digests[kDirect].size());
    // A second pass without digests is the one timed, so hashing does not inflate the estimate of
    // a pass.
    const double start = WallSeconds();
    decoders[kDirect].decode(s, nullptr);
    check.push_back(std::move(digests));
    const double once = std::max(WallSeconds() - start, 1e-6);
    // With minTime 2 and a pass of 0.3 s this is ceil(6.67) = 7 rounds, unless minRounds is
    // larger. The floor on `once` keeps the division finite.
    s.passes = std::max(options.minRounds, static_cast<int>(std::ceil(options.minTime / once)));
  }
  return check;
}

Timings TimeDecoders(const Options& options, const std::vector<Decoder>& decoders,
                     std::vector<Stream>& streams) {
  Timings timings;
  const size_t count = decoders.size();
  for (Stream& s : streams) {
    std::vector<Timing>& t = timings[s.label];
    t.resize(count);
    for (int run = 0; run < options.runs; ++run) {
      std::vector<double> wall(count, 0.0);
      std::vector<double> cpu(count, 0.0);
      std::vector<long> frames(count, 0);
      std::vector<long> faults(count, 0);
      std::vector<std::vector<double>> ratios(count);
      std::vector<std::vector<double>> cpuRatios(count);
      for (int round = 0; round < s.passes; ++round) {
        std::vector<double> w(count);
        std::vector<double> c(count);
        for (size_t k = 0; k < count; ++k) {
          // With three decoders, round 0 of run 0 goes 0, 1, 2 and round 1 goes 1, 2, 0. Adding
          // `run` shifts the starting decoder between runs too.
          const size_t i = (k + static_cast<size_t>(run + round)) % count;
          const long f0 = ThreadMinorFaults();
          const double w0 = WallSeconds();
          const double c0 = ThreadCpuSeconds();
          frames[i] += decoders[i].decode(s, nullptr);
          c[i] = ThreadCpuSeconds() - c0;
          w[i] = WallSeconds() - w0;
          faults[i] += ThreadMinorFaults() - f0;
        }
        // Ratios wait until the whole round is done, since the rotation may put kDirect last. If
        // kDirect took 3 ms and this decoder 2 ms, the ratio is 1.5: above 1 is faster.
        for (size_t i = 0; i < count; ++i) {
          wall[i] += w[i];
          cpu[i] += c[i];
          // Speed on the same bytes: how much longer (2) took than this one.
          ratios[i].push_back(w[kDirect] / w[i]);
          cpuRatios[i].push_back(c[kDirect] / c[i]);
        }
      }
      for (size_t i = 0; i < count; ++i) {
        t[i].wall.push_back(wall[i]);
        t[i].cpu.push_back(cpu[i]);
        // Frame rate comes from the run's totals, so one disturbed round shifts it, while the
        // median ratio below barely moves.
        t[i].fps.push_back(static_cast<double>(frames[i]) / wall[i]);
        t[i].faults.push_back(static_cast<double>(faults[i]) / s.passes);
        t[i].ratio.push_back(Median(ratios[i]));
        t[i].cpuRatio.push_back(Median(cpuRatios[i]));
      }
    }
  }
  return timings;
}

std::vector<PeakMemory> MeasurePeakMemory(const std::string& modulePath,
                                          const std::vector<Stream>& streams) {
  std::vector<PeakMemory> peaks;
  for (const Stream& s : streams) {
    PeakMemory peak;
    // Points into the caller's vector, which must outlive the result and not reallocate.
    peak.stream = &s;
    for (int r = 0; r < 3; ++r) {
      long base = 0;
      long used = 0;
      if (!MeasureChild(modulePath, s, false, &base) || !MeasureChild(modulePath, s, true, &used)) {
        peak.failed = true;
        break;
      }
      // What the decoding child grew beyond the idle one: 9500 against 300 gives 9200 KiB.
      peak.kib.push_back(static_cast<double>(used - base));
    }
    peaks.push_back(std::move(peak));
  }
  return peaks;
}

Scaling MeasureScaling(const Options& options, const DecoderSet& set,
                       const std::vector<Stream>& streams, const Timings& timings,
                       unsigned hardware) {
  Scaling scaling;
  std::vector<int>& counts = scaling.counts;
  counts = options.threads;
  if (counts.empty()) {
    // hardware_concurrency may report 0, hence the floor of 1. Six cores give 1, 2, 4, 6; eight
    // give 1, 2, 4, 8.
    const int cores = static_cast<int>(std::max(1u, hardware));
    for (int n = 1; n < cores; n *= 2) counts.push_back(n);
    counts.push_back(cores);
  }
  if (counts.front() != 1) counts.insert(counts.begin(), 1);
  std::vector<std::string> wantedLabels;
  std::stringstream list(options.scalingStreams);
  for (std::string item; std::getline(list, item, ',');) wantedLabels.push_back(item);
  // Calibrated once, so each thread does the same arithmetic at every thread count.
  const uint64_t aluIterations = CalibrateAlu(0.25);
  const std::function<int(Stream&)> throughModule = [&set](Stream& s) {
    return ModuleDecode(*set.module.entry, s, nullptr);
  };
  const std::function<int(Stream&)> throughLibrary = [&set](Stream& s) {
    return LibraryDecode(set.linked, s, nullptr);
  };
  for (const std::string& want : wantedLabels) {
    const Stream* source = nullptr;
    // Labels must match exactly; if several streams share one, the last is taken. A name that
    // matches none is skipped.
    for (const Stream& s : streams) source = s.label == want ? &s : source;
    if (source == nullptr) continue;
    ScalingFigures figures;
    figures.label = source->label;
    // Seconds of one pass through the module, from the timed runs.
    const double once = Median(timings.at(source->label)[0].wall) / source->passes;
    figures.passes = std::max(1, static_cast<int>(std::ceil(options.scalingTime / once)));
    figures.fps.resize(counts.size());
    figures.direct.resize(counts.size());
    figures.alu.resize(counts.size());
    std::vector<std::vector<Stream>> copies(counts.size());
    for (size_t c = 0; c < counts.size(); ++c) {
      // One copy per thread, because decoding takes a non-const Stream.
      copies[c].assign(static_cast<size_t>(counts[c]), *source);
    }
    // Thread counts vary inside each run, so a slow drift of the machine touches all counts rather
    // than just the later ones.
    for (int r = 0; r < options.runs; ++r) {
      for (size_t c = 0; c < counts.size(); ++c) {
        ScalingRun run = RunInstances(throughModule, copies[c], figures.passes);
        figures.fps[c].push_back(static_cast<double>(run.frames) / run.seconds);
        run = RunInstances(throughLibrary, copies[c], figures.passes);
        figures.direct[c].push_back(static_cast<double>(run.frames) / run.seconds);
        // Workloads finished per second: at about 0.25 s each, one thread gives about 4, and four
        // threads about 16 if each has a full core.
        figures.alu[c].push_back(counts[c] / RunAlu(counts[c], aluIterations));
      }
    }
    scaling.streams.push_back(std::move(figures));
  }
  return scaling;
}
}  // namespace kelm::bench
