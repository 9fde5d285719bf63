// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/Options.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>

#include "tools/SameFile.h"
#include "tools/Version.h"

namespace kelm::tools {

namespace {

// The footer of --help, in pieces where builds differ.
constexpr char kHelpOutputs[] =
    R"(Outputs (any combination; none: decode only, e.g. to time it):
  -o FILE.y4m   YUV4MPEG2: every delivered frame, repeated ones included. F is the
                stream's frame rate (25:1, 30000:1001, ...), I is Ip or It (as the
                probe reports interlacing), A the sample aspect ratio derived from the
                display aspect ratio and the picture size (square: 1:1, unknown: 0:0),
                C420jpeg for MPEG-1 and C420mpeg2 for MPEG-2 chroma siting.
  -o -          the same on standard output (the probe's diagnostic lines are kept
                off it).
  -o FILE.yuv   the planes alone, Y then Cb then Cr, visible area only; unlike
                YUV4MPEG2 it can follow a change of picture size.
  -f y4m|yuv    the format of -o outputs whose names do not say it (FIFOs, devices,
                -o - for raw planes); a name ending in the other one is refused.
  --framemd5    the format of FFmpeg's framemd5 muxer for rawvideo yuv420p: time
                base one frame period, dts = pts = frame index, duration 1, MD5 of
                the visible Y, Cb, Cr planes packed. The pictures are libmpeg2's
                (its C IDCT, as mpeg2dec -c -o md5 gives them); FFmpeg's decoder has
                an IDCT of its own that differs by up to 2 on some samples.
  --timings     CSV: frame,start,duration,key,width,height,repeated (start and
                duration in 100-ns units as the frame says; start -1: no time).
)"
#ifdef KELM_DECODE_HAVE_PNG
    R"(  --snapshot    frame N (0-based, repeated frames count) as an RGB PNG, BT.601
                limited range, chroma upsampled bilinearly. A regular file is written
                through a temporary file beside it, renamed over it when the run
                succeeds; anything else (a device, a FIFO) is written in place.
)"
#endif
    R"(  --skip K, --limit N
                every frame is decoded, but the outputs get frames K to K + N - 1
                only, numbered from 0 (framemd5, timings, --snapshot N); decoding
                stops after the last of them.
Every output is opened before decoding starts; a run that fails removes the files
it made. An output that names the input or the same file as another output is
refused.

Repeated frames (the timings' repeated column and the summary): a frame counts as
repeated (3:2 pulldown) when it comes from the pull right after the previous frame,
with the same plane pointers, size, key flag and duration, a later start time (or
no time for both), and identical visible pixels. Pointers alone do not tell: the
decoding library decodes consecutive B-pictures into one buffer. A new picture
bit-identical to the previous one in the same buffer counts as repeated too.

)";

#ifdef KELM_DECODE_HAVE_CONTAINERS
constexpr char kHelpInput[] =
    R"(Input: a stream that starts with a sequence header (00 00 01 B3) is an elementary
stream, pushed in packets of --packet-size bytes without time codes. Anything else
goes to libavformat's prober (program and transport streams, Matroska, MP4, ...),
and its MPEG-1/2 video packets are pushed whole, with time stamps in 100-ns units.
)"
#ifndef _WIN32
    R"(libavformat is loaded only then; --version says whether it can be.
)"
#endif
    R"(The decoder gives a frame the time code of the oldest
packet whose bytes it consumed, and shows a reference picture only once the next
one is decoded; so by default (--timestamps display) each packet carries its
decoding time stamp, which is the display time of the frame its decoding
releases, and the first packet (and the first after a flush) its presentation
time stamp. At the end a sequence end code is pushed so that the last pictures
come out (--no-drain: not).
)";
#else
constexpr char kHelpInput[] =
    R"(Input: MPEG-1/2 video elementary streams only, pushed in packets of --packet-size
bytes without time codes; this build reads no containers and refuses program and
transport streams, Matroska, MP4 and AVI (exit code 3). At the end a sequence end
code is pushed so that the last pictures come out (--no-drain: not).
)";
#endif

constexpr char kHelpEnd[] = R"(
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
     the container, a container this build cannot read, or no frame decoded)
  4  the module cannot be loaded, has no GetDecoderInfoArray, has no entry for the
     FourCC, or gives no decoder instance
  5  an output cannot be written)";

#ifdef KELM_DECODE_HAVE_CONTAINERS
constexpr char kInputHelp[] =
    "MPEG-1/2 video: .m1v/.m2v/.mpv, .mpg/.vob, .ts, .mkv/.mp4; - for standard input";
#else
constexpr char kInputHelp[] =
    "MPEG-1/2 video elementary stream: .m1v/.m2v/.mpv; - for standard input";
#endif

}  // namespace

int Options::StandardOutputCount() const {
  int count = (frameMd5 == "-") + (timings == "-");
  for (const std::string& path : outputs) count += path == "-";
  return count;
}

bool Options::AnyOutput() const {
  return !outputs.empty() || !frameMd5.empty() || !timings.empty() || !snapshots.empty();
}

namespace {

// The format a path's extension names, or empty.
std::string KindByExtension(const std::string& path) {
  auto endsWith = [&](const char* tail) {
    size_t n = strlen(tail);
    return path.size() > n && path.compare(path.size() - n, n, tail) == 0;
  };
  if (endsWith(".y4m")) return "y4m";
  if (endsWith(".yuv")) return "yuv";
  return {};
}

}  // namespace

std::string OutputKindOf(const std::string& path, const std::string& muxer) {
  if (!muxer.empty()) return muxer;
  if (path == "-") return "y4m";
  return KindByExtension(path);
}

int ParseOptions(int argc, char** argv, Options* o) {
  CLI::App app{
      "kelm-decode: decodes MPEG-1/2 video through the kelmMpeg plug-in module and\n"
      "writes the frames as YUV4MPEG2, frame MD5s, timings or PNG snapshots.",
      "kelm-decode"};
  app.footer(std::string(kHelpOutputs) + kHelpInput + kHelpEnd);
  // Every message starts with the program's name, CLI11's too.
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string("kelm-decode: ") + e.what() + " (--help lists the options)\n";
  });
  app.set_version_flag("--version", VersionText,
                       "print the version, the libmpeg2 version and the patches applied to it");
  // Paths such as /dir/x.m2v are inputs, also where CLI11 would take a
  // leading slash for a Windows-style option.
  app.allow_windows_style_options(false);
  app.add_option("input", o->input, kInputHelp)->required();
  app.add_option("-o,--output", o->outputs,
                 "write YUV4MPEG2 to FILE.y4m (standard output for -), or raw 4:2:0 planes to "
                 "FILE.yuv; may be repeated")
      ->allow_extra_args(false)
      ->type_name("FILE");
  app.add_option("-f,--muxer", o->muxer,
                 "the format of -o outputs whose names do not say it: y4m (YUV4MPEG2) or yuv "
                 "(raw planes)")
      ->check(CLI::IsMember({"y4m", "yuv"}));
  app.add_option("--framemd5", o->frameMd5, "write one MD5 line per frame (- for standard output)")
      ->type_name("FILE");
  app.add_option("--timings", o->timings, "write a CSV line per frame (- for standard output)")
      ->type_name("FILE.csv");
  app.add_option("--skip", o->skip, "decode the first K frames without writing them")
      ->type_name("K")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--limit,--frames", o->limit,
                 "write N frames at most (after --skip), then stop decoding")
      ->type_name("N")
      ->check(CLI::PositiveNumber);
#ifdef KELM_DECODE_HAVE_PNG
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
#endif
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
  for (const std::string& path : o->outputs) {
    std::string named = KindByExtension(path);
    if (!o->muxer.empty() && !named.empty() && named != o->muxer) {
      fprintf(stderr, "kelm-decode: -o %s names %s by its extension, but -f says %s\n",
              path.c_str(), named.c_str(), o->muxer.c_str());
      return kExitBadOptions;
    }
    if (OutputKindOf(path, o->muxer).empty()) {
      fprintf(stderr,
              "kelm-decode: -o takes FILE.y4m, FILE.yuv or -, not '%s' (-f y4m|yuv names the "
              "format of any other path)\n",
              path.c_str());
      return kExitBadOptions;
    }
  }
  if (o->StandardOutputCount() > 1) {
    fprintf(stderr, "kelm-decode: only one output can go to standard output\n");
    return kExitBadOptions;
  }
  std::string clash = FindSameFile(*o);
  if (!clash.empty()) {
    fprintf(stderr, "kelm-decode: %s\n", clash.c_str());
    return kExitBadOptions;
  }
  return -1;
}

}  // namespace kelm::tools
