// SPDX-License-Identifier: GPL-2.0-or-later
// kelm-decode-bench: decoding speed and memory of the plug-in module, side by
// side with the same libmpeg2 build driven directly, FFmpeg's MPEG-2 decoder,
// and the libmpeg2 that Debian ships.
//
// Decoders compared on the same bytes (the stream followed by a sequence end
// code):
//   (1)  the module, loaded with dlopen and driven through its registry as a
//        host drives it: 64 KiB packets, pull until null after every push;
//   (2)  the same libmpeg2 build (kelm::mpeg2, linked in) driven directly:
//        the whole stream in one mpeg2_buffer, mpeg2_parse until it asks for
//        more; no queue, no time codes. Every ratio is taken against it;
//   (3)  FFmpeg's MPEG-2 decoder, one thread, behind its elementary stream
//        parser;
//   (4c) Debian's libmpeg2.so forced onto its C code (mpeg2_accel(0)),
//        loaded with dlopen(RTLD_LOCAL) so that its symbols never meet ours;
//   (4s) the same file in a dynamic-linker namespace of its own (dlmopen),
//        left to pick its SIMD code;
//   (1a) the same module file loaded a second time under another name: an
//        A/A control whose distance from (1) shows the noise of a ratio;
//   plus any --module LABEL=PATH, another build of the module (for instance
//   with other compiler options for the library), driven like (1), and on
//   request the diagnostics (2b) and (2c) between (2) and (1).
// Before timing, every decoder decodes each stream once and hashes the
// visible samples of every frame, so that the report can say which outputs
// are bit-identical to (2).
//
// Machines are shared and noisy: within a run the decoders take turns on the
// same stream (in an order that rotates from run to run), each for the same
// number of passes, and the report gives medians over runs of frames per
// second and of the per-run ratio to (2).
//
// Also measured: aggregate throughput of N instances of the module on N
// threads, and the peak memory of one instance (in a forked child, against a
// child that does everything but decode).

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/BenchOptions.h"
#include "bench/DecoderSet.h"
#include "bench/Machine.h"
#include "bench/Measure.h"
#include "bench/Report.h"

int main(int argc, char** argv) {
  using namespace kelm::bench;
  if (argc == 5 && std::strcmp(argv[1], "--memory-child") == 0) {
    return MemoryChild(argv[2], argv[3], std::strcmp(argv[4], "1") == 0);
  }
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 2;
  if (options.keepMemory) KeepFreedMemory(&mallopt);

  DecoderSet set;
  if (!LoadDecoders(options, &set)) return 1;
  std::vector<Stream> streams;
  if (!LoadStreams(options, set.module, &streams)) return 1;
  if (!options.only.empty()) return DecodeOnly(options, set, streams);

  const MachineFacts machine = ReadMachine();
  PrintHeader(options, machine, set);
  const OutputCheck check = CheckOutputs(options, set.list, &streams);
  PrintOutputCheck(set.list, streams, check);
  const Timings timings = TimeDecoders(options, set.list, streams);
  PrintThroughput(options, set.list, streams, timings);
  if (options.memory) PrintPeakMemory(MeasurePeakMemory(set.module.path, streams));
  Scaling scaling;
  if (options.scaling) {
    scaling = MeasureScaling(options, set, streams, timings, machine.hardware);
    PrintScaling(options, scaling);
  }
  std::printf("load average at end: %s\n\n", ReadFirstLine("/proc/loadavg").c_str());
  PrintTargets(set.list, streams, check, timings, scaling);
  return 0;
}
