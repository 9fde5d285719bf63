// SPDX-License-Identifier: GPL-2.0-or-later
// The decoders the benchmark times, each one function over a whole stream
// that returns the frames it delivered (or -1) and, when `out` is given,
// appends the digest of every frame:
//   (1)  the module, loaded as a host loads it and driven through its
//        registry entry;
//   (2)  a libmpeg2 driven directly, the whole stream in one block (also
//        Debian's, loaded, for (4c) and (4s));
//   (2b), (2c) diagnostics between (2) and (1);
//   (3)  FFmpeg's MPEG-2 decoder on one thread.
#ifndef KELM_BENCH_DECODERS_H
#define KELM_BENCH_DECODERS_H

#include <dlfcn.h>

#include <functional>
#include <string>

extern "C" {
#include "mpeg2.h"
}

#include "bench/BenchStream.h"
#include "host/HostRecords.h"

namespace kelm::bench {

struct Module {
  std::string label;
  std::string path;
  const DecoderInfo* entry = nullptr;  // the "MP2V" registry entry
};

bool LoadModule(const std::string& label, const std::string& path, Module* m);

// The probe writes two diagnostic lines to standard output; they are not
// part of the report.
VideoFormat Probe(const Module& m, const Stream& s);

// One instance from create to destroy: the stream in 64 KiB packets without
// time codes (as a host pushes an elementary stream), every frame pulled
// after each push, then the sequence end code.
int ModuleDecode(const DecoderInfo& e, const Stream& s, Digests* out);

// A libmpeg2 through function pointers, so that the linked build and the
// loaded ones run the same driver.
struct Mpeg2Api {
  decltype(&mpeg2_accel) accel = nullptr;
  decltype(&mpeg2_init) init = nullptr;
  decltype(&mpeg2_info) info = nullptr;
  decltype(&mpeg2_buffer) buffer = nullptr;
  decltype(&mpeg2_parse) parse = nullptr;
  decltype(&mpeg2_close) close = nullptr;
};

Mpeg2Api LinkedApi();

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(dlsym(handle, name));
  return *fn != nullptr;
}

bool ResolveApi(void* handle, Mpeg2Api* api);

// The whole stream in one block; every picture the library names for
// display counts as a frame.
int LibraryDecode(const Mpeg2Api& api, Stream& s, Digests* out);

// The same driver handing the library the stream in the module's 64 KiB
// packets (the end code in a block of its own), in place (2b), or, like the
// module, each packet first copied into a ring and from there into a scratch
// block (2c).
int LibraryDecodeBlocks(const Mpeg2Api& api, Stream& s, bool copy, Digests* out);

// FFmpeg's MPEG-2 decoder on one thread, fed by its own elementary stream
// parser, which splits the bytes into pictures.
int FfmpegDecode(const Stream& s, Digests* out);

// A decoder under comparison.
struct Decoder {
  std::string id;     // for --only and --decoders: "1", "2", "3", "4c", ... or a module label
  std::string label;  // in the table
  std::function<int(Stream&, Digests*)> decode;
  bool optional = false;  // timed only when --decoders names it
};

}  // namespace kelm::bench

#endif  // KELM_BENCH_DECODERS_H
