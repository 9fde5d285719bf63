// kelm-decode: the reference host for the kelmMpeg plug-in. Loads the module,
// probes the stream through the registry entry for its FourCC, creates a
// decoder, pushes packets and pulls frames until the input ends, and hands
// every frame to the chosen outputs.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define KELM_ISATTY _isatty
#else
#include <unistd.h>
#define KELM_ISATTY isatty
#endif

#include "host/HostRecords.h"
#include "tools/PictureCounter.h"
#include "tools/PluginLoader.h"
#include "tools/QuietStdout.h"
#include "tools/RepeatDetector.h"
#include "tools/Version.h"
#include "tools/input/Input.h"
#include "tools/output/Output.h"

namespace kelm::tools {
namespace {

enum ExitCode {
  kExitOk = 0,
  kExitBadOptions = 1,
  kExitUnreadableInput = 2,
  kExitNoVideo = 3,
  kExitModule = 4,
  kExitOutput = 5,
};

constexpr char kExitCodesHelp[] = R"(Outputs (any combination; none: decode only, e.g. to time it):
  -o FILE.y4m   YUV4MPEG2: every delivered frame, repeated ones included. F is the
                stream's frame rate (25:1, 30000:1001, ...), I is Ip or It (as the
                probe reports interlacing), A the sample aspect ratio derived from the
                display aspect ratio and the picture size (square: 1:1, unknown: 0:0),
                C420jpeg for MPEG-1 and C420mpeg2 for MPEG-2 chroma siting.
  -o -          the same on standard output (the probe's diagnostic lines are kept
                off it).
  -o FILE.yuv   the planes alone, Y then Cb then Cr, visible area only; unlike
                YUV4MPEG2 it can follow a change of picture size.
  --framemd5    the format of FFmpeg's framemd5 muxer for rawvideo yuv420p: time
                base one frame period, dts = pts = frame index, duration 1, MD5 of
                the visible Y, Cb, Cr planes packed.
  --timings     CSV: frame,start,duration,key,width,height,repeated (start and
                duration in 100-ns units as the frame says; start -1: no time).
  --snapshot    frame N (0-based, repeated frames count) as an RGB PNG, BT.601
                limited range, chroma upsampled bilinearly.

Repeated frames (the timings' repeated column and the summary): a frame counts as
repeated (3:2 pulldown) when it comes from the pull right after the previous frame,
with the same plane pointers, size, key flag and duration, a later start time (or
no time for both), and identical visible pixels. Pointers alone do not tell: the
decoding library decodes consecutive B-pictures into one buffer. A new picture
bit-identical to the previous one in the same buffer counts as repeated too.

Input: a stream that starts with a sequence header (00 00 01 B3) is an elementary
stream, pushed in packets of --packet-size bytes without time codes. Anything else
goes to libavformat's prober (program and transport streams, Matroska, MP4, ...;
where this build has it), and its MPEG-1/2 video packets are pushed whole, with
time stamps in 100-ns units. The decoder gives a frame the time code of the oldest
packet whose bytes it consumed, and shows a reference picture only once the next
one is decoded; so by default (--timestamps display) each packet carries its
decoding time stamp, which is the display time of the frame its decoding
releases, and the first packet (and the first after a flush) its presentation
time stamp. At the end a sequence end code is pushed so that the last pictures
come out (--no-drain: not).

Progress and summary on standard error when it is a terminal (--quiet: never;
--summary: always the summary). "dropped" in the summary is the number of
pictures counted in the pushed bytes (picture start codes; two field pictures make
one frame) that were not delivered: pictures the decoder skipped (B-pictures
after a seek without their references, damaged ones), and pictures in a packet
that --seek-test dropped are not counted at all.

Exit codes:
  0  success
  1  bad options
  2  the input cannot be read
  3  no MPEG video in the input (nothing recognised, no MPEG-1/2 video stream in
     the container, or no frame decoded)
  4  the module cannot be loaded, has no GetDecoderInfoArray, has no entry for the
     FourCC, or gives no decoder instance
  5  an output cannot be written)";

struct Options {
  std::string input;
  std::vector<std::string> outputs;  // -o
  std::string frameMd5;
  std::string timings;
  std::vector<std::string> snapshots;
  std::string plugin;
  std::string fourCC;
  size_t packetSize = 65536;
  int64_t randomSeed = -1;
  int seekTest = 0;
  std::string timestamps = "display";
  bool noDrain = false;
  bool info = false;
  bool quiet = false;
  bool summary = false;
};

// The output module for -o PATH, by its extension; empty for none.
std::string OutputKindOf(const std::string& path) {
  auto endsWith = [&](const char* tail) {
    size_t n = strlen(tail);
    return path.size() > n && path.compare(path.size() - n, n, tail) == 0;
  };
  if (path == "-" || endsWith(".y4m")) return "y4m";
  if (endsWith(".yuv")) return "yuv";
  return {};
}

// Parses the command line; returns -1 to go on, else the exit code.
int ParseOptions(int argc, char** argv, Options* o) {
  CLI::App app{
      "kelm-decode: decodes MPEG-1/2 video through the kelmMpeg plug-in module and\n"
      "writes the frames as YUV4MPEG2, frame MD5s, timings or PNG snapshots.",
      "kelm-decode"};
  app.footer(kExitCodesHelp);
  app.set_version_flag("--version", VersionText,
                       "print the version, the libmpeg2 version and the patches applied to it");
  // Paths such as /dir/x.m2v are inputs, also where CLI11 would take a
  // leading slash for a Windows-style option.
  app.allow_windows_style_options(false);
  app.add_option("input", o->input,
                 "MPEG-1/2 video: .m1v/.m2v/.mpv, .mpg/.vob, .ts, .mkv/.mp4; - for standard input")
      ->required();
  app.add_option("-o,--output", o->outputs,
                 "write YUV4MPEG2 to FILE.y4m (standard output for -), or raw 4:2:0 planes to "
                 "FILE.yuv; may be repeated")
      ->allow_extra_args(false)
      ->type_name("FILE");
  app.add_option("--framemd5", o->frameMd5, "write one MD5 line per frame (- for standard output)")
      ->type_name("FILE");
  app.add_option("--timings", o->timings, "write a CSV line per frame (- for standard output)")
      ->type_name("FILE.csv");
  app.add_option("--snapshot", o->snapshots, "write frame N (0-based) as a PNG; may be repeated")
      ->allow_extra_args(false)
      ->type_name("N:FILE.png")
      ->check(
          [](const std::string& v) -> std::string {
            size_t colon = v.find(':');
            if (colon == 0 || colon == std::string::npos || colon + 1 == v.size() ||
                v.find_first_not_of("0123456789") != colon) {
              return "--snapshot wants N:FILE.png with N a frame number from 0";
            }
            return {};
          },
          "");
  app.add_flag("--info", o->info,
               "print the decoder table and the probe's result; stop there unless an output "
               "or --summary is given");
  app.add_option("--plugin", o->plugin,
#ifdef _WIN32
                 "the module to load (default: kelmMpeg.dll beside kelm-decode)")
#else
                 "the module to load (default: kelmMpeg.so beside kelm-decode, else the "
                 "installed one in lib/kelmMpeg/)")
#endif
      ->type_name("PATH");
  app.add_option("--fourcc", o->fourCC,
                 "the registry entry to use (default: the FourCC the probe reports, else MP2V)")
      ->type_name("CCCC")
      ->check(
          [](const std::string& v) -> std::string {
            return v.size() == 4 ? std::string() : "a FourCC has four characters";
          },
          "");
  auto* size = app.add_option("--packet-size", o->packetSize,
                              "elementary streams: bytes per packet (default 65536)")
                   ->type_name("N")
                   ->check(CLI::Range(size_t{1}, size_t{1} << 30));
  app.add_option("--random-packets", o->randomSeed,
                 "elementary streams: packets of random sizes 1 to 131072 bytes from a PRNG seeded "
                 "with SEED")
      ->type_name("SEED")
      ->check(CLI::Range(int64_t{0}, int64_t{UINT32_MAX}))
      ->excludes(size);
  app.add_option("--timestamps", o->timestamps,
                 "containers: the time stamps to push: display (default; dts, but pts for the "
                 "first packet and the first after a flush), pts or dts")
      ->check(CLI::IsMember({"display", "pts", "dts"}));
  app.add_option("--seek-test", o->seekTest,
                 "flush the decoder after every K-th packet and drop the packet after it")
      ->type_name("K")
      ->check(CLI::PositiveNumber);
  app.add_flag("--no-drain", o->noDrain, "do not push a sequence end code at the end");
  auto* quiet = app.add_flag("--quiet", o->quiet, "no progress line and no summary");
  app.add_flag("--summary", o->summary,
               "print the summary even when standard error is not a terminal")
      ->excludes(quiet);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitBadOptions;
  }
  int toStdout = 0;
  for (const std::string& path : o->outputs) {
    if (path == "-") {
      ++toStdout;
    } else if (OutputKindOf(path).empty()) {
      fprintf(stderr, "kelm-decode: -o takes FILE.y4m, FILE.yuv or -, not '%s'\n", path.c_str());
      return kExitBadOptions;
    }
  }
  toStdout += (o->frameMd5 == "-") + (o->timings == "-");
  if (toStdout > 1) {
    fprintf(stderr, "kelm-decode: only one output can go to standard output\n");
    return kExitBadOptions;
  }
  return -1;
}

std::string RateText(const Rational& rate) {
  if (rate.den == 0) return "unknown";
  char text[64];
  snprintf(text, sizeof text, "%.3f fps (%lld/%lld)",
           static_cast<double>(rate.num) / static_cast<double>(rate.den),
           static_cast<long long>(rate.num), static_cast<long long>(rate.den));
  return text;
}

void PrintInfo(FILE* out, const std::string& modulePath, const PluginLoader& module,
               const std::string& inputDescription, const VideoFormat& format, int32_t bitRate,
               const StreamInfo& stream, const DecoderInfo& chosen) {
  fprintf(out, "module: %s\n", modulePath.c_str());
  int i = 0;
  for (const DecoderInfo* e = module.Table(); !IsEndOfTable(*e); ++e) {
    fprintf(out, "  entry %d: %-24s %s  major type %u, type flags %u%s\n", ++i,
            DecoderName(*e).c_str(), FourCCString(e->fourCC).c_str(), e->majorType, e->typeFlags,
            e == &chosen ? "  (used)" : "");
  }
  fprintf(out, "input: %s\n", inputDescription.c_str());
  std::string aspect = !stream.aspectKnown ? "unknown"
                       : format.aspectX == 0 && format.aspectY == 0
                           ? "square samples (0:0)"
                           : std::to_string(format.aspectX) + ":" + std::to_string(format.aspectY);
  fprintf(out, "stream: %dx%d, %s, aspect %s, %s, %s, %d kbit/s%s\n", format.width, format.height,
          RateText(stream.frameRate).c_str(), aspect.c_str(),
          stream.fourCC ? FourCCString(stream.fourCC).c_str() : "no FourCC",
          format.interlaced ? "interlaced" : "progressive", bitRate / 1000,
          // bit_rate_value all ones (times 400) marks a variable bit rate.
          bitRate == 0x3FFFF * 400 ? " (the variable bit rate marker)" : "");
}

// The time since `start` in seconds.
double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class Session {
 public:
  explicit Session(const Options& options) : options_(options) {}

  int Run() {
    std::string error;

    InputOptions inputOptions;
    inputOptions.packetSize = options_.packetSize;
    inputOptions.randomSizes = options_.randomSeed >= 0;
    inputOptions.seed = static_cast<uint32_t>(options_.randomSeed >= 0 ? options_.randomSeed : 0);
    inputOptions.timeStamps = options_.timestamps == "pts"   ? TimeStampChoice::kPts
                              : options_.timestamps == "dts" ? TimeStampChoice::kDts
                                                             : TimeStampChoice::kDisplay;
    switch (OpenInput(options_.input, inputOptions, &input_, &error)) {
      case InputStatus::kOk:
        break;
      case InputStatus::kUnreadable:
        return Fail(kExitUnreadableInput, error);
      case InputStatus::kNoVideo:
        return Fail(kExitNoVideo, error);
    }

    std::string modulePath =
        options_.plugin.empty() ? PluginLoader::DefaultPath() : options_.plugin;
    if (!module_.Load(modulePath, &error)) return Fail(kExitModule, error);

    // Probe with the first entry of the table (all entries share the probe);
    // then pick the entry by FourCC.
    const DecoderInfo* first = module_.Table();
    if (IsEndOfTable(*first) || !first->probe) {
      return Fail(kExitModule, "the module's decoder table is empty");
    }
    VideoFormat format = {};
    int32_t bitRate = 0;
    for (size_t limit : {size_t{64} << 10, size_t{4} << 20}) {
      std::vector<uint8_t> bytes = input_->ProbeBytes(limit);
      MediaPacket packet = {};
      packet.timeCode = KELM_NO_TIME;
      packet.data = bytes.data();
      packet.size = static_cast<uint32_t>(bytes.size());
      QuietStdout quiet;
      first->probe(&packet, nullptr, &format, &bitRate);
      if (format.fourCC != 0 || bytes.size() < limit) break;
    }
    StreamInfo stream;
    stream.fourCC = format.fourCC;
    stream.frameRate = FrameRateFraction(format.frameRate);
    stream.interlaced = format.interlaced;
    stream.aspectX = format.aspectX;
    stream.aspectY = format.aspectY;
    stream.aspectKnown = format.fourCC != 0;
    if (format.fourCC == 0 && !input_->Error().empty()) {
      return Fail(kExitUnreadableInput, input_->Error());
    }

    uint32_t wanted = format.fourCC ? format.fourCC : KELM_FOURCC('M', 'P', '2', 'V');
    if (!options_.fourCC.empty()) {
      const std::string& f = options_.fourCC;
      wanted = KELM_FOURCC(f[0], f[1], f[2], f[3]);
    }
    entry_ = module_.Find(wanted);
    if (!entry_) {
      return Fail(kExitModule, "the module has no decoder for the FourCC " + FourCCString(wanted));
    }
    if (!entry_->create || !entry_->push || !entry_->pull || !entry_->flush || !entry_->destroy) {
      return Fail(kExitModule,
                  "the module's entry for " + FourCCString(wanted) + " lacks an entry point");
    }

    bool toStdout = false;
    for (const std::string& o : options_.outputs) toStdout |= o == "-";
    toStdout |= options_.frameMd5 == "-" || options_.timings == "-";
    if (options_.info) {
      PrintInfo(toStdout ? stderr : stdout, modulePath, module_, input_->Description(), format,
                bitRate, stream, *entry_);
      bool anyOutput = !options_.outputs.empty() || !options_.frameMd5.empty() ||
                       !options_.timings.empty() || !options_.snapshots.empty();
      if (!anyOutput && !options_.summary) return kExitOk;
    }
    if (stream.frameRate.den == 0) {
      fprintf(stderr, "kelm-decode: the stream gives no frame rate; assuming 25 fps\n");
      stream.frameRate = {25, 1};
    }
    if (!OpenOutputs(stream, &error)) return Fail(kExitOutput, error);

    // The decoder reads the size and frame rate; a frame rate of 0 would give
    // it no frame duration.
    MediaFormat mediaFormat = {};
    mediaFormat.majorType = 2;
    mediaFormat.video = format;
    if (!(format.frameRate > 0) || !std::isfinite(format.frameRate)) {
      mediaFormat.video.frameRate =
          static_cast<double>(stream.frameRate.num) / static_cast<double>(stream.frameRate.den);
    }
    decoder_ = entry_->create(&mediaFormat);
    if (!decoder_) return Fail(kExitModule, "the module gave no decoder instance");
    frameRate_ =
        static_cast<double>(stream.frameRate.num) / static_cast<double>(stream.frameRate.den);

    int rc = Decode();
    entry_->destroy(decoder_);
    decoder_ = nullptr;
    int finish = FinishOutputs();
    if (rc == kExitOk) rc = finish;
    if (rc == kExitOk && frames_ == 0) {
      rc = Fail(kExitNoVideo, "no frame decoded from " + options_.input);
    }
    return rc;
  }

 private:
  int Fail(int code, const std::string& message) {
    fprintf(stderr, "kelm-decode: %s\n", message.c_str());
    return code;
  }

  bool OpenOutputs(const StreamInfo& stream, std::string* error) {
    auto open = [&](const char* kind, const std::string& target) {
      const OutputKind* k = FindOutputKind(kind);
      if (!k) {
        *error = std::string("this build of kelm-decode has no ") + kind + " output";
        return false;
      }
      std::unique_ptr<Output> output = k->open(target, stream, error);
      if (!output) return false;
      outputs_.push_back(std::move(output));
      return true;
    };
    for (const std::string& o : options_.outputs) {
      if (!open(OutputKindOf(o).c_str(), o)) return false;
    }
    if (!options_.frameMd5.empty() && !open("framemd5", options_.frameMd5)) return false;
    if (!options_.timings.empty() && !open("timings", options_.timings)) return false;
    for (const std::string& s : options_.snapshots) {
      if (!open("png", s)) return false;
    }
    return true;
  }

  int FinishOutputs() {
    int rc = kExitOk;
    for (auto& output : outputs_) {
      std::string error;
      if (!output->Finish(&error)) rc = Fail(kExitOutput, error);
    }
    outputs_.clear();
    return rc;
  }

  // Pushes one payload and pulls until the decoder has nothing more.
  int PushAndPull(const uint8_t* data, size_t size, TimeCode timeCode) {
    MediaPacket packet = {};
    packet.timeCode = timeCode;
    packet.data = data;
    packet.size = static_cast<uint32_t>(size);
    entry_->push(decoder_, &packet);
    bool adjacent = false;
    while (VideoFrame* record = entry_->pull(decoder_)) {
      // Telling repeats apart hashes every frame, so only when it is reported.
      bool repeated = detectRepeats_ && repeats_.IsRepeat(*record, adjacent);
      adjacent = true;
      Frame frame = FrameFromRecord(*record, frames_, repeated);
      ++frames_;
      repeated_ += repeated;
      for (auto& output : outputs_) {
        std::string error;
        if (!output->Write(frame, &error)) return Fail(kExitOutput, error);
      }
    }
    return kExitOk;
  }

  int Decode() {
    bool tty = KELM_ISATTY(2) != 0;
    bool progress = tty && !options_.quiet;
    bool summary = options_.summary || (tty && !options_.quiet);
    detectRepeats_ = summary || !options_.timings.empty();
    auto start = std::chrono::steady_clock::now();
    double lastProgress = 0;
    int64_t packets = 0;
    InputPacket packet;
    while (input_->Next(&packet)) {
      pictures_.Add(packet.data, packet.size);
      int rc = PushAndPull(packet.data, packet.size, packet.timeCode);
      if (rc != kExitOk) return rc;
      ++packets;
      if (options_.seekTest > 0 && packets % options_.seekTest == 0) {
        entry_->flush(decoder_);
        repeats_.Reset();
        input_->Restart();
        if (input_->Next(&packet)) ++skippedPackets_;
      }
      if (progress && Since(start) - lastProgress >= 0.25) {
        lastProgress = Since(start);
        double done = input_->Progress();
        fprintf(stderr, "\rkelm-decode: %" PRId64 " frames, %.1f fps", frames_,
                static_cast<double>(frames_) / lastProgress);
        if (done >= 0) fprintf(stderr, ", %.0f%%", 100 * done);
        fprintf(stderr, "   ");
      }
    }
    if (!input_->Error().empty()) {
      if (progress) fprintf(stderr, "\n");
      return Fail(kExitUnreadableInput, input_->Error());
    }
    if (!options_.noDrain) {
      static const uint8_t kSequenceEnd[] = {0x00, 0x00, 0x01, 0xB7};
      int rc = PushAndPull(kSequenceEnd, sizeof kSequenceEnd, KELM_NO_TIME);
      if (rc != kExitOk) return rc;
    }
    double seconds = Since(start);
    if (progress) fprintf(stderr, "\r\033[K");
    if (summary) {
      int64_t delivered = frames_ - repeated_;
      int64_t dropped = pictures_.Frames() > delivered ? pictures_.Frames() - delivered : 0;
      double fps = seconds > 0 ? static_cast<double>(frames_) / seconds : 0;
      fprintf(stderr,
              "kelm-decode: %" PRId64 " frames (%" PRId64 " repeated, %" PRId64
              " dropped of %" PRId64 " pictures pushed), %.3f s, %.1f fps, %.2fx real time",
              frames_, repeated_, dropped, pictures_.Frames(), seconds, fps, fps / frameRate_);
      if (skippedPackets_ > 0) fprintf(stderr, ", %" PRId64 " packets skipped", skippedPackets_);
      fprintf(stderr, "\n");
    }
    return kExitOk;
  }

  const Options& options_;
  PluginLoader module_;
  std::unique_ptr<Input> input_;
  const DecoderInfo* entry_ = nullptr;
  DecoderHandle decoder_ = nullptr;
  std::vector<std::unique_ptr<Output>> outputs_;
  RepeatDetector repeats_;
  bool detectRepeats_ = true;
  PictureCounter pictures_;
  double frameRate_ = 25;
  int64_t frames_ = 0;
  int64_t repeated_ = 0;
  int64_t skippedPackets_ = 0;
};

}  // namespace
}  // namespace kelm::tools

int main(int argc, char** argv) {
  kelm::tools::Options options;
  int rc = kelm::tools::ParseOptions(argc, argv, &options);
  if (rc >= 0) return rc;
  kelm::tools::Session session(options);
  return session.Run();
}
