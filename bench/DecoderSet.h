// SPDX-License-Identifier: GPL-2.0-or-later
// What one benchmark run decodes: the decoders chosen by the options, in the
// order they are timed ((1) first, (2) second: every ratio refers to them),
// and the streams.
#ifndef KELM_BENCH_DECODERSET_H
#define KELM_BENCH_DECODERSET_H

#include <cstdint>
#include <vector>

#include "bench/BenchOptions.h"
#include "bench/BenchStream.h"
#include "bench/Decoders.h"

namespace kelm::bench {

// The decoders' `decode` functions refer to the set's members: a set is
// filled in place and never copied or moved.
struct DecoderSet {
  DecoderSet() = default;
  DecoderSet(const DecoderSet&) = delete;
  DecoderSet& operator=(const DecoderSet&) = delete;

  Module module;
  Module control;  // (1a), when haveControl
  bool haveControl = false;
  std::vector<Module> extras;  // --module
  Mpeg2Api linked;
  Mpeg2Api debianC;
  Mpeg2Api debianSimd;
  bool haveDebianC = false;
  bool haveDebianSimd = false;
  uint32_t simdAccel = 0;  // what (4s) detected
  std::vector<Decoder> list;
};

// The index of (2) in DecoderSet::list.
constexpr size_t kDirect = 1;

// Loads the module (and its A/A copy, the extra modules, Debian's library)
// and lists the decoders to time. False when the module cannot be loaded.
bool LoadDecoders(const Options& options, DecoderSet* set);

// The streams to time, each probed through the module. False when a fixture
// cannot be read (the long stream is skipped with a hint instead).
bool LoadStreams(const Options& options, const Module& module, std::vector<Stream>* streams);

// --only: one decoder on one stream, untimed apart from a total. Returns the
// exit code.
int DecodeOnly(const Options& options, const DecoderSet& set, std::vector<Stream>& streams);

}  // namespace kelm::bench

#endif  // KELM_BENCH_DECODERSET_H
