// The corruption campaign's driver: decodes thousands of corrupted copies of
// the fixtures through the plug-in module, each in a child process with a
// time bound, and counts crashes, hangs and peak memory.
//
//   corrupt_campaign --module build/default/kelmMpeg.so --fixtures tests/data
//                    [--per-fixture 300] [--seed 1] [--timeout-ms 10000]
//                    [--jobs 8] [--findings DIR] [--memory-limit-mb 4096]
//   corrupt_campaign --module ... --replay FILE [--seed S]   (one stream, in process)
//
// Each stream is a fixture with one to three corruptions: bit flips, runs
// of bytes overwritten, truncation, a splice with another fixture, picture
// sizes and other header fields rewritten, pieces between start codes
// repeated or cut out. The child decodes it like a host: random packet
// sizes and time codes, a flush now and then, every frame pulled and every
// visible sample of it read. A child that dies of a signal or exits with
// another status than 0 is a crash; one that outlives the time bound is
// killed and counted as a hang. Inputs of both are written to the findings
// folder with the seed that replays them.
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
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "host/HostRecords.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELM_CAMPAIGN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELM_CAMPAIGN_ASAN 1
#endif
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using kelm::fuzz::SplitMix;

struct Fixture {
  std::string name;
  Bytes bytes;
};

struct Options {
  std::string module;
  std::string fixtures = "tests/data";
  std::string findings;
  std::string replay;
  int perFixture = 300;
  uint64_t seed = 1;
  int timeoutMs = 10000;
  int jobs = 8;
  long memoryLimitMb = 4096;
};

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<Fixture> LoadFixtures(const std::string& dir) {
  std::vector<Fixture> out;
  std::ifstream list(dir + "/fixtures.txt");
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string name;
    if (!(fields >> name) || name[0] == '#') continue;
    Bytes bytes = ReadAll(dir + "/" + name);
    if (!bytes.empty()) out.push_back({name, std::move(bytes)});
  }
  return out;
}

// ---- Corruptions.

std::vector<size_t> StartCodes(const Bytes& s, int code = -1) {
  std::vector<size_t> out;
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (code < 0 || s[i + 3] == code)) {
      out.push_back(i);
    }
  }
  return out;
}

size_t Pick(SplitMix& rng, const std::vector<size_t>& v, size_t otherwise) {
  return v.empty() ? otherwise : v[rng.Below(v.size())];
}

void FlipBits(Bytes& s, SplitMix& rng) {
  const uint64_t flips = 1 + rng.Below(16);
  for (uint64_t i = 0; i < flips && !s.empty(); ++i) {
    s[rng.Below(s.size())] ^= static_cast<uint8_t>(1u << rng.Below(8));
  }
}

void OverwriteRun(Bytes& s, SplitMix& rng) {
  if (s.empty()) return;
  const size_t pos = rng.Below(s.size());
  const size_t len = std::min<size_t>(1 + rng.Below(512), s.size() - pos);
  const uint64_t kind = rng.Below(4);
  for (size_t i = 0; i < len; ++i) {
    s[pos + i] = kind == 0   ? 0x00
                 : kind == 1 ? 0xFF
                 : kind == 2 ? static_cast<uint8_t>(rng.Next())
                             : s[(pos + i + 4096) % s.size()];
  }
}

void Truncate(Bytes& s, SplitMix& rng) {
  if (s.size() < 2) return;
  const uint64_t kind = rng.Below(3);
  const size_t cut = 1 + rng.Below(s.size() - 1);
  if (kind == 0) {
    s.resize(cut);
  } else if (kind == 1) {
    s.erase(s.begin(), s.begin() + static_cast<ptrdiff_t>(cut));
  } else {
    const size_t end = cut + rng.Below(s.size() - cut + 1);
    s = Bytes(s.begin() + static_cast<ptrdiff_t>(cut / 2), s.begin() + static_cast<ptrdiff_t>(end));
  }
}

void Splice(Bytes& s, SplitMix& rng, const std::vector<Fixture>& all) {
  const Bytes& other = all[rng.Below(all.size())].bytes;
  const size_t here = Pick(rng, StartCodes(s), s.size() / 2);
  const size_t there = Pick(rng, StartCodes(other), other.size() / 2);
  if (rng.Below(2) == 0) {
    // This stream's head, the other's tail.
    s.resize(here);
    s.insert(s.end(), other.begin() + static_cast<ptrdiff_t>(there), other.end());
  } else {
    // A piece of the other stream, start code to start code, inserted.
    const size_t until = std::min(other.size(), there + 1 + rng.Below(20000));
    s.insert(s.begin() + static_cast<ptrdiff_t>(here),
             other.begin() + static_cast<ptrdiff_t>(there),
             other.begin() + static_cast<ptrdiff_t>(until));
  }
}

// Sizes and other fields of sequence headers, sequence extensions, picture
// headers and picture coding extensions rewritten.
void RewriteHeaders(Bytes& s, SplitMix& rng) {
  static const uint16_t kSides[] = {0,   1,   2,   15,  16,   17,   144, 176,
                                    288, 352, 576, 720, 1080, 1920, 4095};
  const uint64_t kind = rng.Below(5);
  if (kind <= 1) {
    const std::vector<size_t> seqs = StartCodes(s, 0xB3);
    if (seqs.empty()) return;
    const size_t at = Pick(rng, seqs, 0) + 4;
    if (at + 4 > s.size()) return;
    uint32_t w = static_cast<uint32_t>(s[at] << 4 | s[at + 1] >> 4);
    uint32_t h = static_cast<uint32_t>((s[at + 1] & 0x0F) << 8 | s[at + 2]);
    if (kind == 0) {
      std::swap(w, h);
    } else {
      w = rng.Below(2) == 0 ? kSides[rng.Below(15)] : static_cast<uint32_t>(rng.Below(4096));
      h = rng.Below(2) == 0 ? kSides[rng.Below(15)] : static_cast<uint32_t>(rng.Below(4096));
    }
    s[at] = static_cast<uint8_t>(w >> 4);
    s[at + 1] = static_cast<uint8_t>((w & 0x0F) << 4 | h >> 8);
    s[at + 2] = static_cast<uint8_t>(h);
    if (rng.Below(4) == 0) s[at + 3] = static_cast<uint8_t>(rng.Next());  // aspect, rate
  } else if (kind == 2) {
    // A sequence extension's size extension bits, chroma format, profile.
    for (size_t at : StartCodes(s, 0xB5)) {
      if (at + 7 > s.size() || s[at + 4] >> 4 != 1 || rng.Below(2) != 0) continue;
      s[at + 5] ^= static_cast<uint8_t>(rng.Next() & 0x07);
      s[at + 6] ^= static_cast<uint8_t>(rng.Next() & 0xE0);
    }
  } else if (kind == 3) {
    // Picture coding extensions: f_codes, picture structure, flags.
    for (size_t at : StartCodes(s, 0xB5)) {
      if (at + 9 > s.size() || s[at + 4] >> 4 != 8 || rng.Below(3) != 0) continue;
      s[at + 4 + rng.Below(5)] = static_cast<uint8_t>(rng.Next());
    }
  } else {
    // Picture headers: temporal reference and coding type.
    for (size_t at : StartCodes(s, 0x00)) {
      if (at + 6 > s.size() || rng.Below(3) != 0) continue;
      s[at + 5] = static_cast<uint8_t>((s[at + 5] & 0xC7) | rng.Below(8) << 3);
    }
  }
}

// A piece between two start codes repeated, or cut out.
void RepeatOrCut(Bytes& s, SplitMix& rng) {
  const std::vector<size_t> codes = StartCodes(s);
  if (codes.size() < 2) return;
  const size_t i = rng.Below(codes.size() - 1);
  const size_t j = std::min(codes.size() - 1, i + 1 + rng.Below(4));
  const Bytes piece(s.begin() + static_cast<ptrdiff_t>(codes[i]),
                    s.begin() + static_cast<ptrdiff_t>(codes[j]));
  if (rng.Below(2) == 0) {
    s.insert(s.begin() + static_cast<ptrdiff_t>(codes[j]), piece.begin(), piece.end());
  } else {
    s.erase(s.begin() + static_cast<ptrdiff_t>(codes[i]),
            s.begin() + static_cast<ptrdiff_t>(codes[j]));
  }
}

Bytes Corrupt(const Bytes& original, uint64_t seed, const std::vector<Fixture>& all,
              std::string* what) {
  static const char* const kNames[] = {"bit flips", "byte run",      "truncation",
                                       "splice",    "header fields", "repeat/cut"};
  SplitMix rng(seed);
  Bytes s = original;
  const uint64_t count = 1 + rng.Below(3);
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t kind = rng.Below(6);
    if (!what->empty()) *what += ", ";
    *what += kNames[kind];
    switch (kind) {
      case 0:
        FlipBits(s, rng);
        break;
      case 1:
        OverwriteRun(s, rng);
        break;
      case 2:
        Truncate(s, rng);
        break;
      case 3:
        Splice(s, rng, all);
        break;
      case 4:
        RewriteHeaders(s, rng);
        break;
      default:
        RepeatOrCut(s, rng);
        break;
    }
  }
  return s;
}

// ---- Decoding, as a host does.

struct DecodeStats {
  size_t frames = 0;
  unsigned sum = 0;
};

DecodeStats DecodeLikeAHost(const DecoderInfo& entry, const Bytes& s, uint64_t seed,
                            bool flushes = true) {
  SplitMix rng(seed ^ 0x5DEECE66Dull);
  DecodeStats stats;
  VideoFormat probed;
  std::memset(&probed, 0, sizeof probed);
  MediaPacket first;
  std::memset(&first, 0, sizeof first);
  first.data = s.data();
  first.size = static_cast<uint32_t>(std::min<size_t>(s.size(), 4096));
  entry.probe(&first, nullptr, &probed, nullptr);
  MediaFormat format;
  std::memset(&format, 0, sizeof format);
  format.majorType = 2;
  format.video = probed;
  DecoderHandle handle = entry.create(&format);
  if (handle == nullptr) return stats;

  Bytes row;
  const auto drain = [&] {
    while (VideoFrame* f = entry.pull(handle)) {
      ++stats.frames;
      for (int p = 0; p < 3; ++p) {
        const int32_t w = p == 0 ? f->width : (f->width + 1) / 2;
        const int32_t h = p == 0 ? f->height : (f->height + 1) / 2;
        row.resize(static_cast<size_t>(std::max(w, 0)));
        for (int32_t r = 0; r < h && !row.empty(); ++r) {
          std::memcpy(row.data(), f->planes[p] + static_cast<ptrdiff_t>(r) * f->strides[p],
                      row.size());
          stats.sum += row[0] + row.back();
        }
      }
    }
  };
  TimeCode t = static_cast<TimeCode>(rng.Below(1u << 20)) * 400000;
  for (size_t pos = 0; pos < s.size();) {
    const size_t n = std::min<size_t>(1 + rng.Below(size_t{1} << rng.Below(17)), s.size() - pos);
    Bytes packetBytes(s.begin() + static_cast<ptrdiff_t>(pos),
                      s.begin() + static_cast<ptrdiff_t>(pos + n));
    MediaPacket packet;
    std::memset(&packet, 0, sizeof packet);
    packet.data = packetBytes.data();
    packet.size = static_cast<uint32_t>(n);
    const uint64_t kind = rng.Below(10);
    packet.timeCode = kind == 0 ? KELM_NO_TIME : kind == 1 ? t - 1200000 : t;
    t += 400000;
    entry.push(handle, &packet);
    drain();
    if (rng.Below(200) == 0 && flushes) entry.flush(handle);
    pos += n;
  }
  static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
  MediaPacket end;
  std::memset(&end, 0, sizeof end);
  end.data = kEnd;
  end.size = 4;
  end.timeCode = KELM_NO_TIME;
  entry.push(handle, &end);
  drain();
  entry.destroy(handle);
  return stats;
}

// ---- The campaign.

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

void Save(const Options& o, const std::string& kind, size_t index, const Fixture& f,
          const std::string& what, uint64_t seed, const Bytes& s, int detail) {
  if (o.findings.empty()) return;
  mkdir(o.findings.c_str(), 0755);
  const std::string base = o.findings + "/" + kind + "-" + std::to_string(index) + "-" + f.name;
  std::ofstream(base, std::ios::binary)
      .write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
  std::ofstream(base + ".txt") << kind << " (" << detail << "), fixture " << f.name << ", " << what
                               << "\nreplay: corrupt_campaign --module " << o.module << " --replay "
                               << base << " --seed " << seed << "\n";
}

int Usage() {
  std::fprintf(stderr,
               "usage: corrupt_campaign --module PATH [--fixtures DIR] [--per-fixture N]\n"
               "       [--seed S] [--timeout-ms T] [--jobs J] [--findings DIR]\n"
               "       [--memory-limit-mb M] | --module PATH --replay FILE [--seed S]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (arg == "--module") {
      o.module = value;
    } else if (arg == "--fixtures") {
      o.fixtures = value;
    } else if (arg == "--findings") {
      o.findings = value;
    } else if (arg == "--replay") {
      o.replay = value;
    } else if (arg == "--per-fixture") {
      o.perFixture = std::atoi(value);
    } else if (arg == "--seed") {
      o.seed = std::strtoull(value, nullptr, 0);
    } else if (arg == "--timeout-ms") {
      o.timeoutMs = std::atoi(value);
    } else if (arg == "--jobs") {
      o.jobs = std::max(1, std::atoi(value));
    } else if (arg == "--memory-limit-mb") {
      o.memoryLimitMb = std::atol(value);
    } else {
      return Usage();
    }
  }
  if (o.module.empty()) return Usage();
  void* module = dlopen(o.module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", o.module.c_str(), dlerror());
    return 2;
  }
  auto get = reinterpret_cast<GetDecoderInfoArrayFn>(dlsym(module, "GetDecoderInfoArray"));
  if (get == nullptr) return 2;
  const DecoderInfo& entry = get()[0];
  // The probe's diagnostic lines go nowhere.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 2;

  if (!o.replay.empty()) {
    const Bytes s = ReadAll(o.replay);
    const DecodeStats stats = DecodeLikeAHost(entry, s, o.seed);
    std::fprintf(stderr, "%s: %zu bytes, %zu frames\n", o.replay.c_str(), s.size(), stats.frames);
    return 0;
  }

  const std::vector<Fixture> fixtures = LoadFixtures(o.fixtures);
  if (fixtures.empty()) {
    std::fprintf(stderr, "no fixtures in %s\n", o.fixtures.c_str());
    return 2;
  }
  const size_t total = fixtures.size() * static_cast<size_t>(std::max(o.perFixture, 0));
  // Frames each child delivered, written by the child into shared memory.
  void* shared = mmap(nullptr, std::max<size_t>(total, 1) * sizeof(uint64_t),
                      PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return 2;
  auto* const framesOf = static_cast<uint64_t*>(shared);
  std::map<pid_t, Running> running;
  std::vector<Result> results;
  size_t next = 0;
  const auto began = std::chrono::steady_clock::now();
  const auto streamOf = [&](size_t index, std::string* what) {
    return Corrupt(fixtures[index % fixtures.size()].bytes, o.seed * 1000003u + index, fixtures,
                   what);
  };

  while (next < total || !running.empty()) {
    while (next < total && running.size() < static_cast<size_t>(o.jobs)) {
      const size_t index = next++;
      std::fflush(stderr);
      const pid_t pid = fork();
      if (pid == 0) {
#ifndef KELM_CAMPAIGN_ASAN
        // Bounded, so that a huge picture size cannot take the machine.
        const rlim_t limit = static_cast<rlim_t>(o.memoryLimitMb) << 20;
        const struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_AS, &rl);
#endif
        std::string what;
        const Bytes s = streamOf(index, &what);
        framesOf[index] = DecodeLikeAHost(entry, s, o.seed * 1000003u + index).frames;
        _exit(0);
      }
      if (pid < 0) {
        std::perror("fork");
        return 2;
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
        Save(o, kind, r.index, f, what, o.seed * 1000003u + r.index, s, result.detail);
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

  uint64_t frames = 0;
  for (size_t i = 0; i < total; ++i) frames += framesOf[i];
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
