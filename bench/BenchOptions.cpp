// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench/BenchOptions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace kelm::bench {

namespace {

// Turns argv into an Options record and prints the help text. ParseOptions walks the arguments
// once, left to right, writing over the defaults that the caller's Options already holds, so the
// last of a repeated single-valued option wins, while --threads and --module add to their lists. A
// missing value ends the process with status 2 from inside the parser; an unknown option or a
// malformed --module returns false and leaves the exit to the caller.
void Usage() {
  // The three %s take the arguments in order: module, Debian library, long stream. The temporary
  // string behind the last one lives until printf returns.
  std::printf(
      "usage: kelm-decode-bench [options]\n"
      "  --runs N            timed runs per figure (default 5); medians are reported\n"
      "  --min-time S        seconds of decoder (2) per stream and run (default 0.3)\n"
      "  --scaling-time S    seconds of one instance per scaling run (default 0.5)\n"
      "  --threads A,B,...   instance counts for the scaling test (default 1,2,4,..,cores)\n"
      "  --scaling-streams L,M,...  streams of the scaling test (default 1080-long,576i)\n"
      "  --no-scaling        skip the scaling test\n"
      "  --no-memory         skip the peak-memory test\n"
      "  --no-control        skip the A/A control (a second copy of the module)\n"
      "  --min-rounds N      at least N rounds per run (default 3)\n"
      "  --decoders A,B,...  time only these besides (1) and (2): 1a, 3, 4c, 4s, module\n"
      "                      labels, and the diagnostics 2b and 2c (only when named)\n"
      "  --allocator-default leave malloc's trimming on: every pass then pays the page\n"
      "                      faults of fresh picture buffers, in some decoders more than others\n"
      "  --plugin PATH       the module (default %s)\n"
      "  --module LABEL=PATH another build of the module, timed and checked like (1)\n"
      "  --debian PATH       Debian's libmpeg2 (default %s)\n"
      "  --long PATH         the long 1080-line stream (default %s)\n"
      "  --only D --stream L [--passes K]\n"
      "                      decode stream L (576i, 1080, 1080-long or a file) K times with\n"
      "                      decoder D only (1, 1a, 2, 3, 4c, 4s or a --module label) and\n"
      "                      print the total; for profilers and training runs\n",
      KELM_BENCH_MODULE, KELM_BENCH_DEBIAN_LIBMPEG2,
      (std::string(KELM_BENCH_SOURCE_DIR) + "/.cache/bench/1080-long.m2v").c_str());
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances i past the value, so the loop goes on with the argument after it. The value is
    // taken whatever it looks like: "--runs --no-memory" consumes both words.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kelm-decode-bench: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--runs") {
      // atoi yields 0 for text without a number; the lower bound turns that and negative counts
      // into 1, so there is a run to take medians over.
      o->runs = std::max(1, std::atoi(value("--runs")));
    } else if (a == "--min-time") {
      o->minTime = std::atof(value("--min-time"));
    } else if (a == "--scaling-time") {
      o->scalingTime = std::atof(value("--scaling-time"));
    } else if (a == "--threads") {
      std::stringstream list(value("--threads"));
      std::string item;
      while (std::getline(list, item, ',')) {
        // Items that convert to zero or less are dropped: "1,,x,4" leaves 1 and 4. If none
        // remains, the list stays empty and the default counts apply.
        if (std::atoi(item.c_str()) > 0) o->threads.push_back(std::atoi(item.c_str()));
      }
    } else if (a == "--scaling-streams") {
      o->scalingStreams = value("--scaling-streams");
    } else if (a == "--no-scaling") {
      o->scaling = false;
    } else if (a == "--no-memory") {
      o->memory = false;
    } else if (a == "--no-control") {
      o->control = false;
    } else if (a == "--decoders") {
      // Kept as text; LoadDecoders searches it for ",id,", so a space after a comma hides the id
      // that follows.
      o->decoders = value("--decoders");
    } else if (a == "--min-rounds") {
      o->minRounds = std::max(1, std::atoi(value("--min-rounds")));
    } else if (a == "--allocator-default") {
      o->keepMemory = false;
    } else if (a == "--plugin") {
      o->module = value("--plugin");
    } else if (a == "--module") {
      const std::string v = value("--module");
      // Splits at the first '=', so a path may contain more of them: "a=/x/b=c.so" gives label "a"
      // and path "/x/b=c.so".
      const size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "kelm-decode-bench: --module wants LABEL=PATH\n");
        return false;
      }
      o->extraModules.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--debian") {
      o->debianLibrary = value("--debian");
    } else if (a == "--long") {
      o->longStream = value("--long");
    } else if (a == "--only") {
      // A non-empty value makes main call DecodeOnly and skip the report.
      o->only = value("--only");
    } else if (a == "--stream") {
      o->onlyStream = value("--stream");
    } else if (a == "--passes") {
      o->onlyPasses = std::max(1, std::atoi(value("--passes")));
    } else if (a == "--help" || a == "-h") {
      Usage();
      std::exit(0);
    } else {
      std::fprintf(stderr, "kelm-decode-bench: unknown option %s\n", a.c_str());
      Usage();
      return false;
    }
  }
  return true;
}

}  // namespace kelm::bench
