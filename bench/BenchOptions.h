// SPDX-License-Identifier: GPL-2.0-or-later
// kelm-decode-bench's command line.
#ifndef KELM_BENCH_BENCHOPTIONS_H
#define KELM_BENCH_BENCHOPTIONS_H

#include <string>
#include <utility>
#include <vector>

namespace kelm::bench {

struct Options {
  int runs = 5;
  double minTime = 0.3;      // seconds of (2) per stream and run
  double scalingTime = 0.5;  // seconds of one instance per scaling run
  std::string module = KELM_BENCH_MODULE;
  std::vector<std::pair<std::string, std::string>> extraModules;  // label, path
  std::string debianLibrary = KELM_BENCH_DEBIAN_LIBMPEG2;
  std::string longStream = std::string(KELM_BENCH_SOURCE_DIR) + "/.cache/bench/1080-long.m2v";
  std::string scalingStreams = "1080-long,576i";  // labels, comma-separated
  std::vector<int> threads;                       // empty: 1, 2, 4, ... and the core count
  bool scaling = true;
  bool memory = true;
  // Keep freed memory in the process (see KeepFreedMemory).
  bool keepMemory = true;
  bool control = true;  // time a second copy of the module, as a noise gauge
  int minRounds = 3;
  std::string decoders;  // ids to time besides (1) and (2); empty: all
  // --only: decode one stream with one decoder, untimed apart from a total,
  // for profilers (valgrind --tool=callgrind).
  std::string only;
  std::string onlyStream;
  int onlyPasses = 1;
};

// Parses the command line into *o; false (after a message) for a bad one.
// --help prints the usage and exits.
bool ParseOptions(int argc, char** argv, Options* o);

}  // namespace kelm::bench

#endif  // KELM_BENCH_BENCHOPTIONS_H
