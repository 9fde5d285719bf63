// SPDX-License-Identifier: GPL-2.0-or-later
// The corruption campaign's driver: decodes thousands of corrupted copies of
// the fixtures through the plug-in module, each in a child process with a
// time bound, and counts crashes, hangs and peak memory.
//
//   corrupt_campaign --module build/default/kelmMpeg.so --fixtures tests/data
//                    [--per-fixture 300] [--seed 1] [--timeout-ms 10000]
//                    [--jobs 8] [--findings DIR] [--memory-limit-mb 4096]
//                    [--mutations any|headers] [--digests FILE]
//   corrupt_campaign --module ... --replay FILE [--seed S]   (one stream, in process)
//   corrupt_campaign --fixtures tests/data --write DIR [--per-fixture N] [--seed S]
//                    (writes the streams the campaign would decode, decodes none)
//
// Each stream is a fixture with one to three corruptions: bit flips, runs
// of bytes overwritten, truncation, a splice with another fixture, picture
// sizes and other header fields rewritten, pieces between start codes
// repeated or cut out. The child decodes it like a host: random packet
// sizes and time codes, a flush now and then, every frame pulled and every
// visible sample of it read. A child that dies of a signal or exits with
// another status than 0 is a crash; one that outlives the time bound is
// killed and counted as a hang. Inputs of both are written to the findings
// folder with the seed that replays them. --mutations headers makes every
// corruption a rewritten header field (HeaderMutator.h). --digests writes
// one line per stream: its number, fixture, frames and a digest of every
// frame's size and visible samples, for comparing two runs.
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fuzz/CampaignDecode.h"
#include "fuzz/CampaignStreams.h"
#include "fuzz/FuzzSupport.h"
#include "host/HostRecords.h"

namespace {

using kelm::fuzz::Bytes;
using kelm::fuzz::CampaignStream;
using kelm::fuzz::DecodeLikeAHost;
using kelm::fuzz::DecodeStats;
using kelm::fuzz::Fixture;
using kelm::fuzz::LoadFixtures;
using kelm::fuzz::ReadAll;
using kelm::fuzz::StreamSeed;

struct Options {
  std::string module;
  std::string fixtures = "tests/data";
  std::string findings;
  std::string replay;
  std::string write;
  std::string digests;
  kelm::fuzz::Mutations mutations = kelm::fuzz::Mutations::kAny;
  int perFixture = 300;
  uint64_t seed = 1;
  int timeoutMs = 10000;
  int jobs = 8;
  long memoryLimitMb = 4096;
};

int Usage() {
  std::fprintf(stderr,
               "usage: corrupt_campaign --module PATH [--fixtures DIR] [--per-fixture N]\n"
               "       [--seed S] [--timeout-ms T] [--jobs J] [--findings DIR]\n"
               "       [--memory-limit-mb M] [--mutations any|headers] [--digests FILE]\n"
               "       | --module PATH --replay FILE [--seed S]\n"
               "       | [--fixtures DIR] --write DIR [--per-fixture N] [--seed S]\n");
  return 2;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (arg == "--module") {
      o->module = value;
    } else if (arg == "--fixtures") {
      o->fixtures = value;
    } else if (arg == "--findings") {
      o->findings = value;
    } else if (arg == "--replay") {
      o->replay = value;
    } else if (arg == "--write") {
      o->write = value;
    } else if (arg == "--per-fixture") {
      o->perFixture = std::atoi(value);
    } else if (arg == "--seed") {
      o->seed = std::strtoull(value, nullptr, 0);
    } else if (arg == "--timeout-ms") {
      o->timeoutMs = std::atoi(value);
    } else if (arg == "--jobs") {
      o->jobs = std::max(1, std::atoi(value));
    } else if (arg == "--memory-limit-mb") {
      o->memoryLimitMb = std::atol(value);
    } else if (arg == "--digests") {
      o->digests = value;
    } else if (arg == "--mutations") {
      const std::string m = value;
      if (m != "any" && m != "headers") return false;
      o->mutations = m == "any" ? kelm::fuzz::Mutations::kAny : kelm::fuzz::Mutations::kHeaders;
    } else {
      return false;
    }
  }
  return !o->module.empty() || !o->write.empty();
}

// The module's first registry entry (every entry decodes alike); null when
// the module cannot be loaded or lacks the export.
const DecoderInfo* LoadEntry(const std::string& path) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    return nullptr;
  }
  auto get = reinterpret_cast<GetDecoderInfoArrayFn>(dlsym(module, "GetDecoderInfoArray"));
  return get != nullptr ? &get()[0] : nullptr;
}

// --write: the campaign's streams, in its order and with its seeds, as
// files DIR/NNNNN-FIXTURE for other programs to decode.
int WriteStreams(const Options& o, const std::vector<Fixture>& fixtures) {
  mkdir(o.write.c_str(), 0755);
  const size_t total = fixtures.size() * static_cast<size_t>(std::max(o.perFixture, 0));
  for (size_t index = 0; index < total; ++index) {
    std::string what;
    const Bytes s = CampaignStream(fixtures, o.seed, index, &what, o.mutations);
    char number[32];
    std::snprintf(number, sizeof number, "%05zu-", index);
    std::ofstream out(o.write + "/" + number + fixtures[index % fixtures.size()].name,
                      std::ios::binary);
    out.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write into %s\n", o.write.c_str());
      return 2;
    }
  }
  return 0;
}

// --replay: one stream, in this process.
int Replay(const Options& o, const DecoderInfo& entry) {
  const Bytes s = ReadAll(o.replay);
  const DecodeStats stats = DecodeLikeAHost(entry, s, o.seed);
  std::fprintf(stderr, "%s: %zu bytes, %zu frames, digest %016llx\n", o.replay.c_str(), s.size(),
               stats.frames, static_cast<unsigned long long>(stats.digest));
  return 0;
}

struct Running {
  size_t index;
  std::chrono::steady_clock::time_point start;
  bool killed = false;
};

struct Result {
  size_t index;
  long maxRssKiB;
  double ms;
  enum { kOk, kCrash, kHang } kind;
  int detail;  // signal or exit status
};

// What a child delivered, written by the child into memory shared with the
// parent.
struct Delivered {
  uint64_t frames;
  uint64_t digest;
};

// What the children did: one result each, and what each delivered.
struct Campaign {
  std::vector<Result> results;
  const Delivered* delivered = nullptr;
  size_t total = 0;
};

void Save(const Options& o, const std::string& kind, size_t index, const Fixture& f,
          const std::string& what, uint64_t seed, const Bytes& s, int detail) {
  if (o.findings.empty()) return;
  mkdir(o.findings.c_str(), 0755);
  const std::string base = o.findings + "/" + kind + "-" + std::to_string(index) + "-" + f.name;
  std::ofstream(base, std::ios::binary)
      .write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
  std::ofstream(base + ".txt") << kind << " (" << detail << "), fixture " << f.name << ", " << what
                               << (o.mutations == kelm::fuzz::Mutations::kHeaders
                                       ? " (header mutations only)"
                                       : "")
                               << "\nreplay: corrupt_campaign --module " << o.module << " --replay "
                               << base << " --seed " << seed << "\n";
}

// Decodes every corrupted stream in a child of its own, at most --jobs at a
// time, killing those that outlive the time bound; saves the inputs of
// crashes and hangs. False when a child cannot be started.
bool RunChildren(const Options& o, const DecoderInfo& entry, const std::vector<Fixture>& fixtures,
                 Campaign* campaign) {
  const size_t total = fixtures.size() * static_cast<size_t>(std::max(o.perFixture, 0));
  void* shared = mmap(nullptr, std::max<size_t>(total, 1) * sizeof(Delivered),
                      PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return false;
  auto* const delivered = static_cast<Delivered*>(shared);
  campaign->delivered = delivered;
  campaign->total = total;
  std::vector<Result>& results = campaign->results;
  std::map<pid_t, Running> running;
  size_t next = 0;
  const auto streamOf = [&](size_t index, std::string* what) {
    return CampaignStream(fixtures, o.seed, index, what, o.mutations);
  };

  while (next < total || !running.empty()) {
    while (next < total && running.size() < static_cast<size_t>(o.jobs)) {
      const size_t index = next++;
      std::fflush(stderr);
      const pid_t pid = fork();
      if (pid == 0) {
#ifndef KELM_FUZZ_ASAN
        // Bounded, so that a huge picture size cannot take the machine.
        const rlim_t limit = static_cast<rlim_t>(o.memoryLimitMb) << 20;
        const struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_AS, &rl);
#endif
        std::string what;
        const Bytes s = streamOf(index, &what);
        const DecodeStats stats = DecodeLikeAHost(entry, s, StreamSeed(o.seed, index));
        delivered[index] = {stats.frames, stats.digest};
        _exit(0);
      }
      if (pid < 0) {
        std::perror("fork");
        return false;
      }
      running[pid] = {index, std::chrono::steady_clock::now()};
    }
    int status = 0;
    struct rusage usage;
    const pid_t done = wait4(-1, &status, WNOHANG, &usage);
    const auto now = std::chrono::steady_clock::now();
    if (done > 0) {
      const Running r = running[done];
      running.erase(done);
      Result result{r.index, usage.ru_maxrss,
                    std::chrono::duration<double, std::milli>(now - r.start).count(), Result::kOk,
                    0};
      if (r.killed) {
        result.kind = Result::kHang;
      } else if (WIFSIGNALED(status)) {
        result.kind = Result::kCrash;
        result.detail = WTERMSIG(status);
      } else if (WEXITSTATUS(status) != 0) {
        result.kind = Result::kCrash;
        result.detail = WEXITSTATUS(status);
      }
      if (result.kind != Result::kOk) {
        std::string what;
        const Bytes s = streamOf(r.index, &what);
        const Fixture& f = fixtures[r.index % fixtures.size()];
        const char* kind = result.kind == Result::kHang ? "hang" : "crash";
        std::fprintf(stderr, "%s: stream %zu (%s: %s), %d\n", kind, r.index, f.name.c_str(),
                     what.c_str(), result.detail);
        Save(o, kind, r.index, f, what, StreamSeed(o.seed, r.index), s, result.detail);
      }
      results.push_back(result);
      continue;
    }
    for (auto& [pid, r] : running) {
      if (!r.killed && now - r.start > std::chrono::milliseconds(o.timeoutMs)) {
        kill(pid, SIGKILL);
        r.killed = true;
      }
    }
    const struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }

  return true;
}

// --digests: one line per stream, in the campaign's order: number, fixture,
// frames, digest (a stream that crashed or hung has none) and its
// corruptions. False when the file cannot be written.
bool WriteDigests(const Options& o, const std::vector<Fixture>& fixtures,
                  const Campaign& campaign) {
  std::vector<bool> finished(campaign.total, false);
  for (const Result& r : campaign.results) finished[r.index] = r.kind == Result::kOk;
  std::FILE* out = std::fopen(o.digests.c_str(), "w");
  if (out == nullptr) return false;
  for (size_t i = 0; i < campaign.total; ++i) {
    const Delivered& d = campaign.delivered[i];
    std::string what;
    CampaignStream(fixtures, o.seed, i, &what, o.mutations);
    std::fprintf(out, "%05zu %s ", i, fixtures[i % fixtures.size()].name.c_str());
    if (finished[i]) {
      std::fprintf(out, "%llu %016llx", static_cast<unsigned long long>(d.frames),
                   static_cast<unsigned long long>(d.digest));
    } else {
      std::fprintf(out, "- -");
    }
    std::fprintf(out, " %s\n", what.c_str());
  }
  return std::fclose(out) == 0;
}

// The summary on standard error; the exit code: 0 when no stream crashed or
// hung.
int Summarize(const Options& o, const DecoderInfo& entry, const std::vector<Fixture>& fixtures,
              const Campaign& campaign, std::chrono::steady_clock::time_point began) {
  const std::vector<Result>& results = campaign.results;
  const size_t total = campaign.total;
  uint64_t frames = 0;
  for (size_t i = 0; i < total; ++i) frames += campaign.delivered[i].frames;
  uint64_t cleanFrames = 0;
  for (const Fixture& f : fixtures) {
    cleanFrames += DecodeLikeAHost(entry, f.bytes, o.seed, false).frames;
  }
  size_t crashes = 0;
  size_t hangs = 0;
  std::vector<long> rss;
  std::vector<double> ms;
  const Result* largest = nullptr;
  for (const Result& r : results) {
    crashes += r.kind == Result::kCrash;
    hangs += r.kind == Result::kHang;
    rss.push_back(r.maxRssKiB);
    ms.push_back(r.ms);
    if (largest == nullptr || r.maxRssKiB > largest->maxRssKiB) largest = &r;
  }
  std::sort(rss.begin(), rss.end());
  std::sort(ms.begin(), ms.end());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::fprintf(stderr,
               "corrupt-campaign: %zu streams (%zu fixtures x %d), seed %llu, %.0f s\n"
               "  crashes: %zu\n  hangs: %zu (time bound %d ms)\n"
               "  frames delivered: %llu (the fixtures uncorrupted, unflushed: %llu)\n"
               "  peak memory per stream: median %.1f MiB, max %.1f MiB (stream %zu, %s)\n"
               "  time per stream: median %.0f ms, max %.0f ms\n",
               results.size(), fixtures.size(), o.perFixture,
               static_cast<unsigned long long>(o.seed), seconds, crashes, hangs, o.timeoutMs,
               static_cast<unsigned long long>(frames),
               static_cast<unsigned long long>(cleanFrames),
               rss.empty() ? 0.0 : static_cast<double>(rss[rss.size() / 2]) / 1024.0,
               rss.empty() ? 0.0 : static_cast<double>(rss.back()) / 1024.0,
               largest != nullptr ? largest->index : 0,
               largest != nullptr ? fixtures[largest->index % fixtures.size()].name.c_str() : "-",
               ms.empty() ? 0.0 : ms[ms.size() / 2], ms.empty() ? 0.0 : ms.back());
  return crashes + hangs == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) return Usage();
  const std::vector<Fixture> fixtures = LoadFixtures(o.fixtures);
  if (!o.write.empty() || o.replay.empty()) {
    if (fixtures.empty()) {
      std::fprintf(stderr, "no fixtures in %s\n", o.fixtures.c_str());
      return 2;
    }
    if (!o.write.empty()) return WriteStreams(o, fixtures);
  }
  const DecoderInfo* entry = LoadEntry(o.module);
  if (entry == nullptr) return 2;
  // The probe's diagnostic lines go nowhere.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 2;
  if (!o.replay.empty()) return Replay(o, *entry);

  const auto began = std::chrono::steady_clock::now();
  Campaign campaign;
  if (!RunChildren(o, *entry, fixtures, &campaign)) return 2;
  if (!o.digests.empty() && !WriteDigests(o, fixtures, campaign)) {
    std::fprintf(stderr, "cannot write %s\n", o.digests.c_str());
    return 2;
  }
  return Summarize(o, *entry, fixtures, campaign, began);
}
