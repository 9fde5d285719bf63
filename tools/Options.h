// SPDX-License-Identifier: GPL-2.0-or-later
// kelm-decode's command line: the options, their help text and their
// validation.
#ifndef KELM_TOOLS_OPTIONS_H
#define KELM_TOOLS_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelm::tools {

enum ExitCode {
  kExitOk = 0,
  kExitBadOptions = 1,
  kExitUnreadableInput = 2,
  kExitNoVideo = 3,
  kExitModule = 4,
  kExitOutput = 5,
};

struct Options {
  std::string input;
  std::vector<std::string> outputs;  // -o
  std::string frameMd5;
  std::string timings;
  std::vector<std::string> snapshots;
  std::string muxer;   // -f: the format of every -o output; empty: by extension
  int64_t skip = 0;    // frames decoded but not written, from the first
  int64_t limit = -1;  // frames written at most; -1: all
  std::string plugin;  // empty: the module beside the executable
  std::string fourCC;  // empty: what the probe reports
  size_t packetSize = 65536;
  int64_t randomSeed = -1;  // -1: packets of packetSize
  int seekTest = 0;
  std::string timestamps = "display";
  bool noDrain = false;
  bool info = false;
  bool quiet = false;
  bool summary = false;

  // How many outputs write to standard output ("-").
  int StandardOutputCount() const;
  // Whether any output (-o, --framemd5, --timings, --snapshot) is asked for.
  bool AnyOutput() const;
};

// The output module for -o PATH: `muxer` when given, else by the path's
// extension: "y4m" (also for "-"), "yuv", or empty for none.
std::string OutputKindOf(const std::string& path, const std::string& muxer = "");

// Parses and checks the command line into *options. Returns -1 to go on,
// else the exit code (kExitOk after --help, kExitBadOptions after a message
// on standard error).
int ParseOptions(int argc, char** argv, Options* options);

}  // namespace kelm::tools

#endif  // KELM_TOOLS_OPTIONS_H
