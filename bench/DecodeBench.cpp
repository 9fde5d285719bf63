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

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <inttypes.h>
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>

#include "mpeg2.h"
}

#include "host/HostRecords.h"
#include "tools/FrameRows.h"

namespace {

constexpr size_t kPacketSize = 65536;
constexpr uint8_t kSequenceEnd[4] = {0x00, 0x00, 0x01, 0xb7};

// ---------------------------------------------------------------------------
// Options.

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

void Usage() {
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

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kelm-decode-bench: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--runs") {
      o->runs = std::max(1, std::atoi(value("--runs")));
    } else if (a == "--min-time") {
      o->minTime = std::atof(value("--min-time"));
    } else if (a == "--scaling-time") {
      o->scalingTime = std::atof(value("--scaling-time"));
    } else if (a == "--threads") {
      std::stringstream list(value("--threads"));
      std::string item;
      while (std::getline(list, item, ',')) {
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
      o->decoders = value("--decoders");
    } else if (a == "--min-rounds") {
      o->minRounds = std::max(1, std::atoi(value("--min-rounds")));
    } else if (a == "--allocator-default") {
      o->keepMemory = false;
    } else if (a == "--plugin") {
      o->module = value("--plugin");
    } else if (a == "--module") {
      const std::string v = value("--module");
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

// ---------------------------------------------------------------------------
// Clocks and statistics.

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Minor page faults of the calling thread so far.
long ThreadMinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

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

// ---------------------------------------------------------------------------
// Frame digests over visible samples only, so that strides and padding
// never count.

using Digests = std::vector<uint64_t>;

// A delivered frame; every stream measured here is 4:2:0.
uint64_t HashVideoFrame(const VideoFrame& f) {
  return kelm::tools::HashVisible(kelm::tools::VisiblePlanesOf(f));
}

uint64_t HashLibraryPicture(const mpeg2_info_t& info) {
  const mpeg2_sequence_t& s = *info.sequence;
  const uint8_t* const planes[3] = {info.display_fbuf->buf[0], info.display_fbuf->buf[1],
                                    info.display_fbuf->buf[2]};
  const int32_t strides[3] = {static_cast<int32_t>(s.width), static_cast<int32_t>(s.chroma_width),
                              static_cast<int32_t>(s.chroma_width)};
  const int w = static_cast<int>(s.picture_width);
  const int h = static_cast<int>(s.picture_height);
  const int cw = s.chroma_width == s.width ? w : (w + 1) / 2;
  const int ch = s.chroma_height == s.height ? h : (h + 1) / 2;
  return kelm::tools::HashVisible(kelm::tools::VisiblePlanesOf(planes, strides, w, h, cw, ch));
}

uint64_t HashAvFrame(const AVFrame& f) {
  const uint8_t* const planes[3] = {f.data[0], f.data[1], f.data[2]};
  const int32_t strides[3] = {f.linesize[0], f.linesize[1], f.linesize[2]};
  return kelm::tools::HashVisible(kelm::tools::VisiblePlanesOf(
      planes, strides, f.width, f.height, (f.width + 1) / 2, (f.height + 1) / 2));
}

// Every pass creates and destroys a decoder, whose picture buffers (9 MiB at
// 1080 lines) glibc's malloc returns to the system when they are freed at the
// top of the heap, and faults in afresh at the next pass: about 2,000 page
// faults a pass, which on a 10-picture stream weigh as much as a tenth of the
// decoding, and which differ between decoders with the allocator's state
// (the copy of the C library in (4s)'s own namespace never trims). A host
// that keeps decoding has these pages resident; so do we: freed blocks stay
// in the heap and large ones come from it too.
void KeepFreedMemory(int (*mallopt_fn)(int, int)) {
  mallopt_fn(M_MMAP_THRESHOLD, 32 << 20);
  mallopt_fn(M_TRIM_THRESHOLD, 1 << 30);
}

// ---------------------------------------------------------------------------
// Streams.

struct Stream {
  std::string label;
  std::string path;
  // The file, a sequence end code, and zero padding (FFmpeg's decoder may
  // read a little past the end of a packet).
  std::vector<uint8_t> bytes;
  size_t fileSize = 0;
  size_t size = 0;  // fileSize + the end code
  VideoFormat format{};
  int passes = 1;  // decodes per timed run, the same for every decoder
  int frames = 0;  // frames (2) delivers in one pass
};

bool LoadStream(const std::string& label, const std::string& path, Stream* s) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  s->label = label;
  s->path = path;
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  if (length <= 0) return false;
  s->fileSize = static_cast<size_t>(length);
  // Sized once: the memory child's resident size must not carry the slack
  // of a growing vector.
  s->bytes.reserve(s->fileSize + sizeof kSequenceEnd + AV_INPUT_BUFFER_PADDING_SIZE);
  s->bytes.resize(s->fileSize);
  if (!in.read(reinterpret_cast<char*>(s->bytes.data()), length)) return false;
  s->bytes.insert(s->bytes.end(), std::begin(kSequenceEnd), std::end(kSequenceEnd));
  s->size = s->bytes.size();
  s->bytes.resize(s->size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  return true;
}

// ---------------------------------------------------------------------------
// (1) The module, as a host loads and drives it.

struct Module {
  std::string label;
  std::string path;
  const DecoderInfo* entry = nullptr;  // the "MP2V" registry entry
};

bool LoadModule(const std::string& label, const std::string& path, Module* m) {
  // RTLD_LOCAL: several builds of the module may be loaded side by side.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "kelm-decode-bench: %s\n", dlerror());
    return false;
  }
  const auto get = reinterpret_cast<GetDecoderInfoArrayFn>(dlsym(handle, "GetDecoderInfoArray"));
  if (get == nullptr) {
    std::fprintf(stderr, "kelm-decode-bench: %s exports no GetDecoderInfoArray\n", path.c_str());
    return false;
  }
  for (const DecoderInfo* e = get(); e->fourCC != 0 || e->create != nullptr; ++e) {
    if (e->fourCC == KELM_FOURCC('M', 'P', '2', 'V')) {
      m->entry = e;
      break;
    }
  }
  if (m->entry == nullptr || !m->entry->create || !m->entry->push || !m->entry->pull ||
      !m->entry->destroy || !m->entry->probe) {
    std::fprintf(stderr, "kelm-decode-bench: %s has no usable MP2V entry\n", path.c_str());
    return false;
  }
  m->label = label;
  m->path = path;
  return true;
}

// The probe writes two diagnostic lines to standard output; they are not
// part of the report.
VideoFormat Probe(const Module& m, const Stream& s) {
  MediaPacket packet{};
  packet.timeCode = KELM_NO_TIME;
  packet.data = s.bytes.data();
  packet.size = static_cast<uint32_t>(std::min(kPacketSize, s.fileSize));
  packet.offset = 0;
  VideoFormat format{};
  int32_t bitRate = 0;
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  if (saved >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
  m.entry->probe(&packet, nullptr, &format, &bitRate);
  std::fflush(stdout);
  if (saved >= 0) {
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
  if (null >= 0) close(null);
  return format;
}

// One instance from create to destroy: the stream in 64 KiB packets without
// time codes (as a host pushes an elementary stream), every frame pulled
// after each push, then the sequence end code. Returns the frames delivered.
int ModuleDecode(const DecoderInfo& e, const Stream& s, Digests* out) {
  MediaFormat format{};
  format.majorType = 2;
  format.video = s.format;
  DecoderHandle h = e.create(&format);
  if (h == nullptr) return -1;
  int frames = 0;
  auto drain = [&] {
    while (const VideoFrame* f = e.pull(h)) {
      ++frames;
      if (out != nullptr) out->push_back(HashVideoFrame(*f));
    }
  };
  MediaPacket packet{};
  packet.timeCode = KELM_NO_TIME;
  packet.offset = 0;
  size_t offset = 0;
  while (offset < s.size) {
    // The end code goes in a packet of its own, after the stream.
    const size_t end = offset < s.fileSize ? std::min(offset + kPacketSize, s.fileSize) : s.size;
    packet.data = s.bytes.data() + offset;
    packet.size = static_cast<uint32_t>(end - offset);
    e.push(h, &packet);
    drain();
    offset = end;
  }
  e.destroy(h);
  return frames;
}

// ---------------------------------------------------------------------------
// (2) and (4): a libmpeg2 driven directly, through function pointers so that
// the linked build and the loaded ones run the same driver.

struct Mpeg2Api {
  decltype(&mpeg2_accel) accel = nullptr;
  decltype(&mpeg2_init) init = nullptr;
  decltype(&mpeg2_info) info = nullptr;
  decltype(&mpeg2_buffer) buffer = nullptr;
  decltype(&mpeg2_parse) parse = nullptr;
  decltype(&mpeg2_close) close = nullptr;
};

Mpeg2Api LinkedApi() {
  Mpeg2Api api;
  api.accel = &mpeg2_accel;
  api.init = &mpeg2_init;
  api.info = &mpeg2_info;
  api.buffer = &mpeg2_buffer;
  api.parse = &mpeg2_parse;
  api.close = &mpeg2_close;
  return api;
}

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(dlsym(handle, name));
  return *fn != nullptr;
}

bool ResolveApi(void* handle, Mpeg2Api* api) {
  return Resolve(handle, "mpeg2_accel", &api->accel) && Resolve(handle, "mpeg2_init", &api->init) &&
         Resolve(handle, "mpeg2_info", &api->info) &&
         Resolve(handle, "mpeg2_buffer", &api->buffer) &&
         Resolve(handle, "mpeg2_parse", &api->parse) && Resolve(handle, "mpeg2_close", &api->close);
}

// The whole stream in one block; every picture the library names for
// display counts as a frame. Returns the frame count.
int LibraryDecode(const Mpeg2Api& api, Stream& s, Digests* out) {
  mpeg2dec_t* decoder = api.init();
  if (decoder == nullptr) return -1;
  const mpeg2_info_t* info = api.info(decoder);
  bool fed = false;
  int frames = 0;
  for (;;) {
    const mpeg2_state_t state = api.parse(decoder);
    if (state == STATE_BUFFER) {
      if (fed) break;
      api.buffer(decoder, s.bytes.data(), s.bytes.data() + s.size);
      fed = true;
    } else if ((state == STATE_SLICE || state == STATE_END || state == STATE_INVALID_END) &&
               info->display_fbuf != nullptr && info->sequence != nullptr) {
      ++frames;
      if (out != nullptr) out->push_back(HashLibraryPicture(*info));
    }
  }
  api.close(decoder);
  return frames;
}

// Diagnostics between (2) and (1), to tell where the module's time goes:
// the same driver handing the library the stream in the module's 64 KiB
// packets (the end code in a block of its own), in place (2b), or, like the
// module, each packet first copied into a ring of the size the module's
// grows to and from there into a 1 MiB scratch block (2c).
int LibraryDecodeBlocks(const Mpeg2Api& api, Stream& s, bool copy, Digests* out) {
  constexpr size_t kRing = 3 * 1024 + 2 * kPacketSize + 1024;
  std::unique_ptr<uint8_t[]> ring(copy ? new uint8_t[kRing] : nullptr);
  std::unique_ptr<uint8_t[]> scratch(copy ? new uint8_t[1 << 20] : nullptr);
  size_t ringPos = 0;
  mpeg2dec_t* decoder = api.init();
  if (decoder == nullptr) return -1;
  const mpeg2_info_t* info = api.info(decoder);
  size_t offset = 0;
  int frames = 0;
  for (;;) {
    const mpeg2_state_t state = api.parse(decoder);
    if (state == STATE_BUFFER) {
      if (offset >= s.size) break;
      const size_t end = offset < s.fileSize ? std::min(offset + kPacketSize, s.fileSize) : s.size;
      const size_t n = end - offset;
      uint8_t* block = s.bytes.data() + offset;
      if (copy) {
        // Into the ring at its write position, wrapping, and out again.
        const size_t first = std::min(n, kRing - ringPos);
        std::memcpy(ring.get() + ringPos, block, first);
        std::memcpy(ring.get(), block + first, n - first);
        std::memcpy(scratch.get(), ring.get() + ringPos, first);
        std::memcpy(scratch.get() + first, ring.get(), n - first);
        ringPos = (ringPos + n) % kRing;
        block = scratch.get();
      }
      api.buffer(decoder, block, block + n);
      offset = end;
    } else if ((state == STATE_SLICE || state == STATE_END || state == STATE_INVALID_END) &&
               info->display_fbuf != nullptr && info->sequence != nullptr) {
      ++frames;
      if (out != nullptr) out->push_back(HashLibraryPicture(*info));
    }
  }
  api.close(decoder);
  return frames;
}

// ---------------------------------------------------------------------------
// (3) FFmpeg's MPEG-2 decoder on one thread, fed by its own elementary
// stream parser, which splits the bytes into pictures.

int FfmpegDecode(const Stream& s, Digests* out) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  if (codec == nullptr) return -1;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int frames = -1;
  if (context != nullptr && parser != nullptr && packet != nullptr && frame != nullptr) {
    context->thread_count = 1;
    if (avcodec_open2(context, codec, nullptr) == 0) {
      frames = 0;
      auto receive = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
          ++frames;
          if (out != nullptr) out->push_back(HashAvFrame(*frame));
          av_frame_unref(frame);
        }
      };
      auto send = [&](uint8_t* data, int size) {
        packet->data = data;
        packet->size = size;
        if (avcodec_send_packet(context, packet) == 0) receive();
      };
      const uint8_t* data = s.bytes.data();
      int left = static_cast<int>(s.size);
      uint8_t* picture = nullptr;
      int pictureSize = 0;
      while (left > 0) {
        const int used = av_parser_parse2(parser, context, &picture, &pictureSize, data, left,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) break;
        data += used;
        left -= used;
        if (pictureSize > 0) send(picture, pictureSize);
      }
      // The parser holds the last picture back until it is told the end.
      av_parser_parse2(parser, context, &picture, &pictureSize, nullptr, 0, AV_NOPTS_VALUE,
                       AV_NOPTS_VALUE, 0);
      if (pictureSize > 0) send(picture, pictureSize);
      if (avcodec_send_packet(context, nullptr) == 0) receive();
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  if (parser != nullptr) av_parser_close(parser);
  avcodec_free_context(&context);
  return frames;
}

// ---------------------------------------------------------------------------
// The decoders under comparison.

struct Decoder {
  std::string id;     // for --only and --decoders: "1", "2", "3", "4c", ... or a module label
  std::string label;  // in the table
  std::function<int(Stream&, Digests*)> decode;
  bool optional = false;  // timed only when --decoders names it
};

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

std::string ReadFirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return Trim(line);
}

std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) return Trim(line.substr(colon + 1));
    }
  }
  return "unknown";
}

int AffinityCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  return CPU_COUNT(&set);
}

// The CPU quota of this process's cgroup (v2 cpu.max "quota period"), in
// CPUs; 0 when there is none.
double CgroupCpus() {
  const std::string line = ReadFirstLine("/sys/fs/cgroup/cpu.max");
  double quota = 0.0;
  double period = 0.0;
  if (std::sscanf(line.c_str(), "%lf %lf", &quota, &period) == 2 && period > 0.0) {
    return quota / period;
  }
  return 0.0;
}

// ---------------------------------------------------------------------------
// Peak memory of one instance, in a child process of its own.
//
// The child is this program run afresh (fork and exec), not a bare fork: a
// forked copy inherits this process's heap, whose freed blocks an instance
// would reuse without growing the resident size, and its ru_maxrss starts
// from this process's peak. A fresh child loads the module and the stream,
// resets its resident-size peak (VmHWM, through /proc/self/clear_refs),
// decodes the stream once through one instance (or, for the baseline, does
// not), and reports VmHWM minus the VmRSS it had before.

long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return std::atol(line.c_str() + n + 1);
    }
  }
  return -1;
}

// The child's side: prints the growth of its peak resident size in KiB.
int MemoryChild(const std::string& modulePath, const std::string& path, bool decode) {
  Module module;
  Stream stream;
  if (!LoadModule("module", modulePath, &module) || !LoadStream("memory", path, &stream)) return 1;
  stream.format = Probe(module, stream);
  const int clear = open("/proc/self/clear_refs", O_WRONLY);
  if (clear < 0 || write(clear, "5", 1) != 1) return 1;
  close(clear);
  const long before = StatusKiB("VmRSS");
  if (decode && ModuleDecode(*module.entry, stream, nullptr) <= 0) return 1;
  std::printf("%ld\n", StatusKiB("VmHWM") - before);
  return 0;
}

// The parent's side: runs the child and reads its figure.
bool MeasureChild(const std::string& modulePath, const Stream& s, bool decode, long* kib) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::string args[] = {"kelm-decode-bench", "--memory-child", modulePath, s.path,
                          decode ? "1" : "0"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(),
                    args[3].data(), args[4].data(), nullptr};
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  close(fds[1]);
  char text[64] = {0};
  const ssize_t r = read(fds[0], text, sizeof text - 1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (r <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  *kib = std::atol(text);
  return true;
}

// ---------------------------------------------------------------------------
// N instances of the module on N threads, each decoding its own copy.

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
  const double start = WallSeconds();
  go.store(true, std::memory_order_release);
  for (auto& t : threads) t.join();
  ScalingRun run;
  run.seconds = WallSeconds() - start;
  for (long f : frames) run.frames += f;
  return run;
}

// Four independent chains of integer arithmetic that stay in registers:
// enough parallel work to keep a core's arithmetic units busy (so that two
// threads sharing one physical core would show), and no memory traffic. A
// measure of how much of a core each of N threads gets.
uint64_t AluWork(uint64_t iterations) {
  uint64_t x[4] = {0x9e3779b97f4a7c15ull, 0xbf58476d1ce4e5b9ull, 0x94d049bb133111ebull,
                   0x2545f4914f6cdd1dull};
  for (uint64_t i = 0; i < iterations; ++i) {
    for (uint64_t& v : x) {
      v ^= v << 13;
      v ^= v >> 7;
      v ^= v << 17;
    }
  }
  return x[0] ^ x[1] ^ x[2] ^ x[3];
}

// Seconds that N threads need for `iterations` each.
double RunAlu(int n, uint64_t iterations) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<uint64_t> sink{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      sink.fetch_xor(AluWork(iterations));
    });
  }
  while (ready.load() < n) std::this_thread::yield();
  const double start = WallSeconds();
  go.store(true, std::memory_order_release);
  for (auto& t : threads) t.join();
  return WallSeconds() - start;
}

// Iterations that take about `seconds` on one thread.
uint64_t CalibrateAlu(double seconds) {
  uint64_t iterations = 1u << 20;
  for (;;) {
    const double t = RunAlu(1, iterations);
    if (t > 0.05) return static_cast<uint64_t>(static_cast<double>(iterations) * seconds / t);
    iterations *= 4;
  }
}

// ---------------------------------------------------------------------------
// The report.

struct Timing {
  std::vector<double> fps;
  std::vector<double> ratio;     // to (2), per run, wall clock
  std::vector<double> cpuRatio;  // the same on thread CPU time
  std::vector<double> wall;
  std::vector<double> cpu;
  std::vector<double> faults;  // minor page faults per pass
};

const char* Verdict(bool ok) { return ok ? "met" : "NOT met"; }

std::string CompareDigests(const Digests& a, const Digests& reference) {
  char text[160];
  if (a == reference) {
    std::snprintf(text, sizeof text, "bit-identical (%zu frames)", a.size());
    return text;
  }
  // Frames that match at the same position, for decoders whose output
  // differs (other IDCTs round differently).
  size_t same = 0;
  for (size_t i = 0; i < std::min(a.size(), reference.size()); ++i) same += a[i] == reference[i];
  std::snprintf(text, sizeof text, "differs: %zu of %zu frames identical (%zu vs %zu frames)", same,
                std::max(a.size(), reference.size()), a.size(), reference.size());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--memory-child") == 0) {
    return MemoryChild(argv[2], argv[3], std::strcmp(argv[4], "1") == 0);
  }
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 2;

  if (options.keepMemory) KeepFreedMemory(&mallopt);

  // Decoders.
  Module module;
  if (!LoadModule("module", options.module, &module)) return 1;
  // The A/A control: the same module file copied under another name, so
  // that it is loaded a second time and timed like any other decoder. Its
  // ratio to (1) shows how far this machine's noise moves a ratio.
  Module control;
  bool haveControl = false;
  if (options.control) {
    char dir[] = "/tmp/kelm-decode-bench-XXXXXX";
    if (mkdtemp(dir) != nullptr) {
      const std::string copy = std::string(dir) + "/kelmMpeg-copy.so";
      std::ifstream from(options.module, std::ios::binary);
      std::ofstream to(copy, std::ios::binary);
      to << from.rdbuf();
      to.close();
      haveControl = to.good() && LoadModule("A/A", copy, &control);
      // Loaded modules stay mapped; the files are not needed any more.
      std::remove(copy.c_str());
      rmdir(dir);
    }
  }
  std::vector<Module> extras(options.extraModules.size());
  for (size_t i = 0; i < extras.size(); ++i) {
    if (!LoadModule(options.extraModules[i].first, options.extraModules[i].second, &extras[i])) {
      return 1;
    }
  }
  const Mpeg2Api linked = LinkedApi();

  // Debian's library, twice: once with dlopen, forced onto its C code before
  // its first decoder exists (the choice is process-wide inside it), and
  // once in a linker namespace of its own, where it detects the processor.
  Mpeg2Api debianC;
  Mpeg2Api debianSimd;
  bool haveDebianC = false;
  bool haveDebianSimd = false;
  uint32_t simdAccel = 0;
  if (void* h = dlopen(options.debianLibrary.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    haveDebianC = ResolveApi(h, &debianC);
    if (haveDebianC) debianC.accel(0);
  } else {
    std::fprintf(stderr, "kelm-decode-bench: (4c) unavailable: %s\n", dlerror());
  }
  if (void* h = dlmopen(LM_ID_NEWLM, options.debianLibrary.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    haveDebianSimd = ResolveApi(h, &debianSimd);
    if (haveDebianSimd) simdAccel = debianSimd.accel(MPEG2_ACCEL_DETECT);
    // The C library of that namespace has an allocator of its own.
    int (*namespaceMallopt)(int, int) = nullptr;
    if (options.keepMemory && Resolve(h, "mallopt", &namespaceMallopt)) {
      KeepFreedMemory(namespaceMallopt);
    }
  } else {
    std::fprintf(stderr, "kelm-decode-bench: (4s) unavailable: %s\n", dlerror());
  }

  std::vector<Decoder> decoders;
  decoders.push_back({"1", "(1) module, host-style",
                      [&](Stream& s, Digests* d) { return ModuleDecode(*module.entry, s, d); }});
  decoders.push_back({"2", "(2) kelm::mpeg2 direct",
                      [&](Stream& s, Digests* d) { return LibraryDecode(linked, s, d); }});
  decoders.push_back(
      {"2b", "(2b) direct, 64 KiB blocks",
       [&](Stream& s, Digests* d) { return LibraryDecodeBlocks(linked, s, false, d); }, true});
  decoders.push_back(
      {"2c", "(2c) direct, blocks copied 2x",
       [&](Stream& s, Digests* d) { return LibraryDecodeBlocks(linked, s, true, d); }, true});
  decoders.push_back(
      {"3", "(3) FFmpeg, 1 thread", [](Stream& s, Digests* d) { return FfmpegDecode(s, d); }});
  if (haveDebianC) {
    decoders.push_back({"4c", "(4c) Debian libmpeg2, C",
                        [&](Stream& s, Digests* d) { return LibraryDecode(debianC, s, d); }});
  }
  if (haveDebianSimd) {
    decoders.push_back({"4s", "(4s) Debian libmpeg2, SIMD",
                        [&](Stream& s, Digests* d) { return LibraryDecode(debianSimd, s, d); }});
  }
  if (haveControl) {
    decoders.push_back({"1a", "(1a) module again (A/A)",
                        [&](Stream& s, Digests* d) { return ModuleDecode(*control.entry, s, d); }});
  }
  for (const Module& m : extras) {
    decoders.push_back({m.label, "(1') module " + m.label,
                        [&m](Stream& s, Digests* d) { return ModuleDecode(*m.entry, s, d); }});
  }
  {
    // (1) and (2) always stay: every ratio and target refers to them.
    const std::string wantedIds = "," + options.decoders + ",";
    std::vector<Decoder> kept;
    for (Decoder& d : decoders) {
      const bool named = wantedIds.find("," + d.id + ",") != std::string::npos;
      const bool byDefault = options.decoders.empty() && (!d.optional || !options.only.empty());
      if (d.id == "1" || d.id == "2" || named || byDefault) {
        kept.push_back(std::move(d));
      }
    }
    decoders = std::move(kept);
  }
  const size_t kDirect = 1;  // index of (2) in `decoders`

  // Streams.
  std::vector<Stream> streams;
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
      return 1;
    }
    s.format = Probe(module, s);
    streams.push_back(std::move(s));
  }

  if (!options.only.empty()) {
    // One decoder, one stream, no comparison: for profilers.
    const Decoder* d = nullptr;
    for (const Decoder& c : decoders) d = c.id == options.only ? &c : d;
    Stream* s = nullptr;
    for (Stream& c : streams) s = c.label == options.onlyStream ? &c : s;
    Stream file;
    if (s == nullptr && LoadStream(options.onlyStream, options.onlyStream, &file)) {
      file.format = Probe(module, file);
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

  // Machine.
  const unsigned hardware = std::thread::hardware_concurrency();
  const int affinity = AffinityCpus();
  const double quota = CgroupCpus();
  std::printf("kelm-decode-bench\n");
  char quotaText[32] = "none";
  if (quota > 0.0) std::snprintf(quotaText, sizeof quotaText, "%.2f CPUs", quota);
  std::printf("machine: %s; hardware_concurrency %u, CPUs in affinity mask %d, cgroup quota %s\n",
              CpuModel().c_str(), hardware, affinity, quotaText);
  std::printf("load average at start: %s\n", ReadFirstLine("/proc/loadavg").c_str());
  std::printf("module: %s\n", module.path.c_str());
  for (const Module& m : extras) std::printf("module %s: %s\n", m.label.c_str(), m.path.c_str());
  if (haveControl) std::printf("(1a): a copy of the module loaded a second time (A/A control)\n");
  std::printf("Debian libmpeg2: %s; (4s) accelerations detected: 0x%08" PRIx32 "\n",
              options.debianLibrary.c_str(), simdAccel);
  std::printf("FFmpeg: libavcodec %s\n", av_version_info());
  std::printf("runs: %d (medians), >= %.2f s of (2) per stream and run\n", options.runs,
              options.minTime);
  std::printf("allocator: %s\n\n", options.keepMemory
                                       ? "freed memory kept in the heap (--allocator-default: not)"
                                       : "glibc defaults (trims freed memory)");

  // Check pass: every decoder once on every stream, frame digests compared
  // with (2). It also warms caches and sets the number of passes per run.
  bool identicalModule = true;
  bool identicalDebianC = true;
  bool checkedDebianC = false;
  std::printf("output check against (2), visible samples of every frame:\n");
  for (Stream& s : streams) {
    std::vector<Digests> digests(decoders.size());
    for (size_t i = 0; i < decoders.size(); ++i) decoders[i].decode(s, &digests[i]);
    s.frames = static_cast<int>(digests[kDirect].size());
    std::printf("  %s (%s, %dx%d, %zu bytes): (2) delivers %d frames\n", s.label.c_str(),
                s.path.c_str(), s.format.width, s.format.height, s.fileSize, s.frames);
    for (size_t i = 0; i < decoders.size(); ++i) {
      if (i == kDirect) continue;
      std::printf("    %-30s %s\n", decoders[i].label.c_str(),
                  CompareDigests(digests[i], digests[kDirect]).c_str());
      const bool same = digests[i] == digests[kDirect];
      if (decoders[i].id == "1") identicalModule = identicalModule && same;
      if (decoders[i].id == "4c") {
        identicalDebianC = identicalDebianC && same;
        checkedDebianC = true;
      }
    }
    const double start = WallSeconds();
    decoders[kDirect].decode(s, nullptr);
    const double once = std::max(WallSeconds() - start, 1e-6);
    s.passes = std::max(options.minRounds, static_cast<int>(std::ceil(options.minTime / once)));
  }
  std::printf("\n");

  // Timed runs. A run is `passes` rounds; in every round each decoder
  // decodes the stream once, in an order that rotates from round to round,
  // so that load from elsewhere on the machine falls on all of them alike.
  // A decoder's ratio in a run is the median of its per-round ratios.
  std::map<std::string, std::vector<Timing>> timings;  // stream label -> per decoder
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
          const size_t i = (k + static_cast<size_t>(run + round)) % count;
          const long f0 = ThreadMinorFaults();
          const double w0 = WallSeconds();
          const double c0 = ThreadCpuSeconds();
          frames[i] += decoders[i].decode(s, nullptr);
          c[i] = ThreadCpuSeconds() - c0;
          w[i] = WallSeconds() - w0;
          faults[i] += ThreadMinorFaults() - f0;
        }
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
        t[i].fps.push_back(static_cast<double>(frames[i]) / wall[i]);
        t[i].faults.push_back(static_cast<double>(faults[i]) / s.passes);
        t[i].ratio.push_back(Median(ratios[i]));
        t[i].cpuRatio.push_back(Median(cpuRatios[i]));
      }
    }
  }

  std::printf("throughput, single thread: median of %d runs (spread = (max-min)/median of fps)\n",
              options.runs);
  std::printf(
      "ratio = time of (2) / time of the decoder, on the same bytes in the same round;\n"
      "median over the rounds of a run, then over runs (above 1: faster than (2))\n");
  for (const Stream& s : streams) {
    std::printf("\n  %s: %dx%d, %d frames per pass, %d rounds per run\n", s.label.c_str(),
                s.format.width, s.format.height, s.frames, s.passes);
    std::printf("  %-30s %9s %7s %9s %9s %12s\n", "decoder", "fps", "spread", "ratio", "cpu ratio",
                "faults/pass");
    const std::vector<Timing>& t = timings[s.label];
    for (size_t i = 0; i < decoders.size(); ++i) {
      std::printf("  %-30s %9.1f %6.1f%% %9.3f %9.3f %12.0f\n", decoders[i].label.c_str(),
                  Median(t[i].fps), SpreadPercent(t[i].fps), Median(t[i].ratio),
                  Median(t[i].cpuRatio), Median(t[i].faults));
    }
  }
  std::printf("\n");

  // Peak memory of one instance.
  if (options.memory) {
    std::printf(
        "peak memory of one module instance, create to destroy (VmHWM growth in a fresh\n"
        "child process, minus that of a child that does not decode; median of 3):\n");
    for (const Stream& s : streams) {
      std::vector<double> peak;
      for (int r = 0; r < 3; ++r) {
        long base = 0;
        long used = 0;
        if (!MeasureChild(module.path, s, false, &base) ||
            !MeasureChild(module.path, s, true, &used)) {
          std::printf("  %s: measurement failed\n", s.label.c_str());
          break;
        }
        peak.push_back(static_cast<double>(used - base));
      }
      if (peak.empty()) continue;
      std::printf("  %-10s %4dx%-4d %8.0f KiB (%.1f MiB)\n", s.label.c_str(), s.format.width,
                  s.format.height, Median(peak), Median(peak) / 1024.0);
    }
    std::printf("\n");
  }

  // Aggregate throughput of N instances on N threads, beside the library
  // itself on N threads (what the module adds to it) and the same number of
  // threads of pure arithmetic (the share of the cores that the machine
  // really gives us at that moment, without memory traffic).
  struct Scaling {
    std::string label;
    std::vector<double> efficiency;  // per count, N > 1
  };
  std::vector<Scaling> scalings;
  std::vector<int> counts = options.threads;
  if (options.scaling) {
    if (counts.empty()) {
      const int cores = static_cast<int>(std::max(1u, hardware));
      for (int n = 1; n < cores; n *= 2) counts.push_back(n);
      counts.push_back(cores);
    }
    if (counts.front() != 1) counts.insert(counts.begin(), 1);
    std::vector<std::string> wantedLabels;
    std::stringstream list(options.scalingStreams);
    for (std::string item; std::getline(list, item, ',');) wantedLabels.push_back(item);
    const uint64_t aluIterations = CalibrateAlu(0.25);
    for (const std::string& want : wantedLabels) {
      const Stream* source = nullptr;
      for (const Stream& s : streams) source = s.label == want ? &s : source;
      if (source == nullptr) continue;
      // Seconds of one pass through the module, from the timed runs.
      const double once = Median(timings[source->label][0].wall) / source->passes;
      const int passes = std::max(1, static_cast<int>(std::ceil(options.scalingTime / once)));
      std::vector<std::vector<double>> fps(counts.size());
      std::vector<std::vector<double>> direct(counts.size());
      std::vector<std::vector<double>> alu(counts.size());
      std::vector<std::vector<Stream>> copies(counts.size());
      for (size_t c = 0; c < counts.size(); ++c) {
        copies[c].assign(static_cast<size_t>(counts[c]), *source);
      }
      const std::function<int(Stream&)> throughModule = [&](Stream& s) {
        return ModuleDecode(*module.entry, s, nullptr);
      };
      const std::function<int(Stream&)> throughLibrary = [&](Stream& s) {
        return LibraryDecode(linked, s, nullptr);
      };
      for (int r = 0; r < options.runs; ++r) {
        for (size_t c = 0; c < counts.size(); ++c) {
          ScalingRun run = RunInstances(throughModule, copies[c], passes);
          fps[c].push_back(static_cast<double>(run.frames) / run.seconds);
          run = RunInstances(throughLibrary, copies[c], passes);
          direct[c].push_back(static_cast<double>(run.frames) / run.seconds);
          alu[c].push_back(counts[c] / RunAlu(counts[c], aluIterations));
        }
      }
      std::printf(
          "N module instances on N threads, each decoding its own copy of %s (%d pass(es)\n"
          "each); efficiency = aggregate / (N x one instance in the same run). Beside it the\n"
          "same for (2), the library driven directly on N threads, and for N threads of\n"
          "register-only arithmetic (ALU: the share of N cores the machine gave at that\n"
          "moment; cores = N x ALU). Medians of %d runs:\n",
          source->label.c_str(), passes, options.runs);
      std::printf("  %4s %14s %7s %11s %11s %8s %7s\n", "N", "aggregate fps", "spread",
                  "efficiency", "(2) direct", "ALU", "cores");
      Scaling result{source->label, {}};
      for (size_t c = 0; c < counts.size(); ++c) {
        std::vector<double> efficiency;
        std::vector<double> directEfficiency;
        std::vector<double> aluEfficiency;
        for (size_t r = 0; r < fps[c].size(); ++r) {
          efficiency.push_back(fps[c][r] / (counts[c] * fps[0][r]));
          directEfficiency.push_back(direct[c][r] / (counts[c] * direct[0][r]));
          aluEfficiency.push_back(alu[c][r] / (counts[c] * alu[0][r]));
        }
        const double e = Median(efficiency);
        const double a = Median(aluEfficiency);
        if (counts[c] > 1) result.efficiency.push_back(e);
        std::printf("  %4d %14.1f %6.1f%% %10.1f%% %10.1f%% %7.1f%% %7.1f\n", counts[c],
                    Median(fps[c]), SpreadPercent(fps[c]), 100.0 * e,
                    100.0 * Median(directEfficiency), 100.0 * a, counts[c] * a);
      }
      scalings.push_back(result);
      std::printf("\n");
    }
  }
  std::printf("load average at end: %s\n\n", ReadFirstLine("/proc/loadavg").c_str());

  // Targets.
  std::printf("targets:\n");
  for (const Stream& s : streams) {
    const std::vector<Timing>& t = timings[s.label];
    const double overhead = 1.0 / Median(t[0].ratio) - 1.0;
    const double cpuOverhead = 1.0 / Median(t[0].cpuRatio) - 1.0;
    std::printf("  (1)/(2) overhead on %-9s %+6.2f%% wall, %+6.2f%% cpu (at most 2%%): %s\n",
                s.label.c_str(), 100.0 * overhead, 100.0 * cpuOverhead, Verdict(overhead <= 0.02));
    for (size_t i = 0; i < decoders.size(); ++i) {
      if (decoders[i].id != "4c") continue;
      const double speed = 1.0 / Median(t[i].ratio);
      std::printf("  (2) vs (4c) speed on %-9s x%.3f (at least x1.000): %s\n", s.label.c_str(),
                  speed, Verdict(speed >= 1.0));
    }
  }
  std::printf("  (1) output identical to (2): %s\n", identicalModule ? "yes" : "NO");
  std::printf("  (2) output identical to (4c): %s\n",
              checkedDebianC ? Verdict(identicalDebianC) : "not checked");
  for (const Scaling& sc : scalings) {
    if (sc.efficiency.empty()) continue;
    const double worst = *std::min_element(sc.efficiency.begin(), sc.efficiency.end());
    std::printf("  scaling on %s, worst efficiency up to %d threads: %.1f%% (at least 90%%): %s\n",
                sc.label.c_str(), counts.back(), 100.0 * worst, Verdict(worst >= 0.9));
  }
  return 0;
}
