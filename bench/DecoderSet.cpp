// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench/DecoderSet.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

#include "bench/Machine.h"

namespace kelm::bench {

bool LoadDecoders(const Options& options, DecoderSet* set) {
  if (!LoadModule("module", options.module, &set->module)) return false;
  // The A/A control: the same module file copied under another name, so
  // that it is loaded a second time and timed like any other decoder. Its
  // ratio to (1) shows how far this machine's noise moves a ratio.
  if (options.control) {
    char dir[] = "/tmp/kelm-decode-bench-XXXXXX";
    if (mkdtemp(dir) != nullptr) {
      const std::string copy = std::string(dir) + "/kelmMpeg-copy.so";
      std::ifstream from(options.module, std::ios::binary);
      std::ofstream to(copy, std::ios::binary);
      to << from.rdbuf();
      to.close();
      set->haveControl = to.good() && LoadModule("A/A", copy, &set->control);
      // Loaded modules stay mapped; the files are not needed any more.
      std::remove(copy.c_str());
      rmdir(dir);
    }
  }
  set->extras.resize(options.extraModules.size());
  for (size_t i = 0; i < set->extras.size(); ++i) {
    if (!LoadModule(options.extraModules[i].first, options.extraModules[i].second,
                    &set->extras[i])) {
      return false;
    }
  }
  set->linked = LinkedApi();

  // Debian's library, twice: once with dlopen, forced onto its C code before
  // its first decoder exists (the choice is process-wide inside it), and
  // once in a linker namespace of its own, where it detects the processor.
  if (void* h = dlopen(options.debianLibrary.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    set->haveDebianC = ResolveApi(h, &set->debianC);
    if (set->haveDebianC) set->debianC.accel(0);
  } else {
    std::fprintf(stderr, "kelm-decode-bench: (4c) unavailable: %s\n", dlerror());
  }
  if (void* h = dlmopen(LM_ID_NEWLM, options.debianLibrary.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    set->haveDebianSimd = ResolveApi(h, &set->debianSimd);
    if (set->haveDebianSimd) set->simdAccel = set->debianSimd.accel(MPEG2_ACCEL_DETECT);
    // The C library of that namespace has an allocator of its own.
    int (*namespaceMallopt)(int, int) = nullptr;
    if (options.keepMemory && Resolve(h, "mallopt", &namespaceMallopt)) {
      KeepFreedMemory(namespaceMallopt);
    }
  } else {
    std::fprintf(stderr, "kelm-decode-bench: (4s) unavailable: %s\n", dlerror());
  }

  set->list.push_back({"1", "(1) module, host-style", [set](Stream& s, Digests* d) {
                         return ModuleDecode(*set->module.entry, s, d);
                       }});
  set->list.push_back({"2", "(2) kelm::mpeg2 direct",
                       [set](Stream& s, Digests* d) { return LibraryDecode(set->linked, s, d); }});
  set->list.push_back(
      {"2b", "(2b) direct, 64 KiB blocks",
       [set](Stream& s, Digests* d) { return LibraryDecodeBlocks(set->linked, s, false, d); },
       true});
  set->list.push_back(
      {"2c", "(2c) direct, blocks copied 2x",
       [set](Stream& s, Digests* d) { return LibraryDecodeBlocks(set->linked, s, true, d); },
       true});
  set->list.push_back(
      {"3", "(3) FFmpeg, 1 thread", [](Stream& s, Digests* d) { return FfmpegDecode(s, d); }});
  if (set->haveDebianC) {
    set->list.push_back({"4c", "(4c) Debian libmpeg2, C", [set](Stream& s, Digests* d) {
                           return LibraryDecode(set->debianC, s, d);
                         }});
  }
  if (set->haveDebianSimd) {
    set->list.push_back({"4s", "(4s) Debian libmpeg2, SIMD", [set](Stream& s, Digests* d) {
                           return LibraryDecode(set->debianSimd, s, d);
                         }});
  }
  if (set->haveControl) {
    set->list.push_back({"1a", "(1a) module again (A/A)", [set](Stream& s, Digests* d) {
                           return ModuleDecode(*set->control.entry, s, d);
                         }});
  }
  for (const Module& m : set->extras) {
    set->list.push_back({m.label, "(1') module " + m.label,
                         [&m](Stream& s, Digests* d) { return ModuleDecode(*m.entry, s, d); }});
  }
  {
    // (1) and (2) always stay: every ratio and target refers to them.
    const std::string wantedIds = "," + options.decoders + ",";
    std::vector<Decoder> kept;
    for (Decoder& d : set->list) {
      const bool named = wantedIds.find("," + d.id + ",") != std::string::npos;
      const bool byDefault = options.decoders.empty() && (!d.optional || !options.only.empty());
      if (d.id == "1" || d.id == "2" || named || byDefault) {
        kept.push_back(std::move(d));
      }
    }
    set->list = std::move(kept);
  }
  return true;
}

bool LoadStreams(const Options& options, const Module& module, std::vector<Stream>* streams) {
  const std::string data = std::string(KELM_BENCH_SOURCE_DIR) + "/tests/data/";
  const std::pair<std::string, std::string> wanted[] = {
      {"576i", data + "mpeg2-interlaced-576.m2v"},
      {"1080", data + "mpeg2-1080.m2v"},
      {"1080-long", options.longStream},
  };
  for (const auto& w : wanted) {
    Stream s;
    if (!LoadStream(w.first, w.second, &s)) {
      std::fprintf(stderr, "kelm-decode-bench: cannot read %s%s\n", w.second.c_str(),
                   w.first == "1080-long" ? " (make it with scripts/make-bench-stream)" : "");
      if (w.first == "1080-long") continue;
      return false;
    }
    s.format = Probe(module, s);
    streams->push_back(std::move(s));
  }
  return true;
}

int DecodeOnly(const Options& options, const DecoderSet& set, std::vector<Stream>& streams) {
  // One decoder, one stream, no comparison: for profilers.
  const Decoder* d = nullptr;
  for (const Decoder& c : set.list) d = c.id == options.only ? &c : d;
  Stream* s = nullptr;
  for (Stream& c : streams) s = c.label == options.onlyStream ? &c : s;
  Stream file;
  if (s == nullptr && LoadStream(options.onlyStream, options.onlyStream, &file)) {
    file.format = Probe(set.module, file);
    s = &file;
  }
  if (d == nullptr || s == nullptr) {
    std::fprintf(stderr, "kelm-decode-bench: no decoder '%s' or stream '%s'\n",
                 options.only.c_str(), options.onlyStream.c_str());
    return 2;
  }
  const double start = WallSeconds();
  long frames = 0;
  for (int p = 0; p < options.onlyPasses; ++p) frames += d->decode(*s, nullptr);
  const double seconds = WallSeconds() - start;
  std::printf("%s on %s: %ld frames in %.3f s, %.1f fps\n", d->label.c_str(), s->label.c_str(),
              frames, seconds, static_cast<double>(frames) / seconds);
  return 0;
}

}  // namespace kelm::bench
