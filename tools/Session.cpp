// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/Session.h"

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define KELM_ISATTY _isatty
#else
#include <unistd.h>
// Decode asks this about descriptor 2, standard error, where the progress line and the summary go.
#define KELM_ISATTY isatty
#endif

#include "tools/QuietStdout.h"

namespace kelm::tools {

namespace {

std::string RateText(const Rational& rate) {
  // A zero denominator marks an unknown rate. Run puts 25/1 in its place only after PrintInfo, so
  // the info text still says "unknown". A rate of 30000/1001 gives "29.970 fps (30000/1001)".
  if (rate.den == 0) return "unknown";
  char text[64];
  snprintf(text, sizeof text, "%.3f fps (%lld/%lld)",
           static_cast<double>(rate.num) / static_cast<double>(rate.den),
           static_cast<long long>(rate.num), static_cast<long long>(rate.den));
  return text;
}

// `chosen` must refer to an entry inside the module's own table, not to a copy: the "(used)" mark
// compares addresses.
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
  // The bit rate is cut down to whole kbit/s; the marker value, 262143 * 400 = 104857200, shows as
  // 104857.
  fprintf(out, "stream: %dx%d, %s, aspect %s, %s, %s, %d kbit/s%s\n", format.width, format.height,
          RateText(stream.frameRate).c_str(), aspect.c_str(),
          stream.fourCC ? FourCCString(stream.fourCC).c_str() : "no FourCC",
          format.interlaced ? "interlaced" : "progressive", bitRate / 1000,
          // bit_rate_value all ones (times 400) marks a variable bit rate.
          bitRate == 0x3FFFF * 400 ? " (the variable bit rate marker)" : "");
}

// A negative seed turns random packet sizes off, while 0 is a valid seed. Any time stamp choice
// other than "pts" or "dts" ends up as kDisplay.
InputOptions InputOptionsOf(const Options& options) {
  InputOptions input;
  input.packetSize = options.packetSize;
  input.randomSizes = options.randomSeed >= 0;
  input.seed = static_cast<uint32_t>(options.randomSeed >= 0 ? options.randomSeed : 0);
  input.timeStamps = options.timestamps == "pts"   ? TimeStampChoice::kPts
                     : options.timestamps == "dts" ? TimeStampChoice::kDts
                                                   : TimeStampChoice::kDisplay;
  return input;
}

// The time since `start` in seconds.
double Since(std::chrono::steady_clock::time_point start) {
  // The steady clock never goes backwards, so a change of the system time cannot spoil the rates
  // worked out from this.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int Session::Run() {
  std::string error;
  switch (OpenInput(options.input, InputOptionsOf(options), &input, &error)) {
    case InputStatus::kOk:
      break;
    case InputStatus::kUnreadable:
      return Fail(kExitUnreadableInput, error);
    case InputStatus::kNoVideo:
      return Fail(kExitNoVideo, error);
  }

  std::string modulePath = options.plugin.empty() ? PluginLoader::DefaultPath() : options.plugin;
  if (!module.Load(modulePath, &error)) return Fail(kExitModule, error);
  const DecoderInfo* first = module.Table();
  // Probe calls through this first entry without checking it, so both an empty table and a missing
  // probe must stop the run here.
  if (IsEndOfTable(*first) || !first->probe) {
    return Fail(kExitModule, "the module's decoder table is empty");
  }
  VideoFormat format = {};
  int32_t bitRate = 0;
  Probe(&format, &bitRate);
  StreamInfo stream = StreamInfoFromFormat(format);
  // A FourCC of 0 means the probe recognized nothing. With a read error that is the cause to
  // report; without one the run goes on and assumes MP2V below.
  if (format.fourCC == 0 && !input->Error().empty()) {
    return Fail(kExitUnreadableInput, input->Error());
  }

  uint32_t wanted = format.fourCC ? format.fourCC : KELM_FOURCC('M', 'P', '2', 'V');
  // A FourCC from the options wins over the probed one. The first four characters are read by
  // index, so the option must be that long.
  if (!options.fourCC.empty()) {
    const std::string& f = options.fourCC;
    wanted = KELM_FOURCC(f[0], f[1], f[2], f[3]);
  }
  entry = module.Find(wanted);
  if (!entry) {
    return Fail(kExitModule, "the module has no decoder for the FourCC " + FourCCString(wanted));
  }
  // Later calls go through these pointers unchecked, so an incomplete entry has to be refused
  // before any output is opened.
  if (!entry->create || !entry->push || !entry->pull || !entry->flush || !entry->destroy) {
    return Fail(kExitModule,
                "the module's entry for " + FourCCString(wanted) + " lacks an entry point");
  }

  // When an output writes to standard output, the info text goes to standard error so that it does
  // not mix with the data. Info alone returns before any output is opened.
  if (options.info) {
    PrintInfo(options.StandardOutputCount() > 0 ? stderr : stdout, modulePath, module,
              input->Description(), format, bitRate, stream, *entry);
    if (!options.AnyOutput() && !options.summary) return kExitOk;
  }
  // The fallback must be set before the division below and before OpenOutputs, which hands this
  // rate to each output.
  if (stream.frameRate.den == 0) {
    fprintf(stderr, "kelm-decode: the stream gives no frame rate; assuming 25 fps\n");
    stream.frameRate = {25, 1};
  }
  framesPerSecond =
      static_cast<double>(stream.frameRate.num) / static_cast<double>(stream.frameRate.den);
  if (!OpenOutputs(stream, &error)) {
    // Outputs opened before the one that failed are already in the list and have to be discarded
    // too.
    DiscardOutputs();
    return Fail(kExitOutput, error);
  }

  // The decoder reads the size and frame rate; a frame rate of 0 would give
  // it no frame duration.
  MediaFormat mediaFormat = {};
  mediaFormat.majorType = 2;
  mediaFormat.video = format;
  // Written as !(x > 0) so that NaN is caught along with zero and negative rates; isfinite adds
  // infinity.
  if (!(format.frameRate > 0) || !std::isfinite(format.frameRate)) {
    mediaFormat.video.frameRate = framesPerSecond;
  }
  decoder = entry->create(&mediaFormat);
  if (!decoder) return Fail(kExitModule, "the module gave no decoder instance");

  int rc = Decode();
  // Runs whether or not Decode succeeded, because the module may be unloaded only after its
  // decoder instances are gone.
  entry->destroy(decoder);
  decoder = nullptr;
  // Two ways to end up with nothing written: no frame came out at all, or --skip covered them all,
  // as with 8 frames and --skip 10.
  if (rc == kExitOk && frames == 0) {
    rc = Fail(kExitNoVideo, "no frame decoded from " + options.input);
  } else if (rc == kExitOk && written == 0) {
    rc = Fail(kExitNoVideo, "all " + std::to_string(frames) + " frames of " + options.input +
                                " skipped (--skip " + std::to_string(options.skip) + ")");
  }
  // Finishing can fail as well, so the check for discarding comes after it; one failed output then
  // discards them all.
  if (rc == kExitOk) rc = FinishOutputs();
  // A failed run leaves none of the files it made.
  if (rc != kExitOk) DiscardOutputs();
  outputs.clear();
  return rc;
}

int Session::Fail(int code, const std::string& message) {
  fprintf(stderr, "kelm-decode: %s\n", message.c_str());
  return code;
}

void Session::Probe(VideoFormat* format, int32_t* bitRate) {
  // A sequence header is near the start; a container may need more bytes.
  for (size_t limit : {size_t{64} << 10, size_t{4} << 20}) {
    // The first pass asks for 65536 bytes, the second for 4194304. Getting fewer than asked means
    // there is no more to look at, so 20000 bytes end the loop after one pass.
    std::vector<uint8_t> bytes = input->ProbeBytes(limit);
    MediaPacket packet = {};
    packet.timeCode = KELM_NO_TIME;
    // The packet only points into `bytes`, which must stay alive and unchanged during the probe
    // call.
    packet.data = bytes.data();
    packet.size = static_cast<uint32_t>(bytes.size());
    QuietStdout quiet;
    module.Table()->probe(&packet, nullptr, format, bitRate);
    if (format->fourCC != 0 || bytes.size() < limit) break;
  }
}

bool Session::OpenOutputs(const StreamInfo& stream, std::string* error) {
  auto open = [&](const char* kind, const std::string& target) {
    const OutputKind* k = FindOutputKind(kind);
    if (!k) {
      *error = std::string("this build of kelm-decode has no ") + kind + " output";
      return false;
    }
    std::unique_ptr<Output> output = k->open(target, stream, error);
    if (!output) return false;
    outputs.push_back(std::move(output));
    return true;
  };
  // The order of opening is also the order in which every frame is written and the outputs are
  // finished.
  for (const std::string& o : options.outputs) {
    if (!open(OutputKindOf(o, options.muxer).c_str(), o)) return false;
  }
  if (!options.frameMd5.empty() && !open("framemd5", options.frameMd5)) return false;
  if (!options.timings.empty() && !open("timings", options.timings)) return false;
  for (const std::string& s : options.snapshots) {
    if (!open("png", s)) return false;
  }
  return true;
}

int Session::FinishOutputs() {
  int rc = kExitOk;
  for (auto& output : outputs) {
    std::string error;
    // Carries on after a failure, so each remaining output still gets finished and each error is
    // reported.
    if (!output->Finish(&error)) rc = Fail(kExitOutput, error);
  }
  return rc;
}

void Session::DiscardOutputs() {
  for (auto& output : outputs) output->Discard();
}

int Session::PushAndPull(const uint8_t* data, size_t size, TimeCode timeCode) {
  MediaPacket packet = {};
  packet.timeCode = timeCode;
  packet.data = data;
  packet.size = static_cast<uint32_t>(size);
  entry->push(decoder, &packet);
  // Starts false on every push: the first frame pulled after a push can never count as a repeat,
  // only those that follow it in this loop.
  bool adjacent = false;
  while (VideoFrame* record = entry->pull(decoder)) {
    // Telling repeats apart hashes every frame, so only when it is reported.
    bool repeat = detectRepeats && repeats.IsRepeat(*record, adjacent);
    adjacent = true;
    int64_t index = frames++;
    repeated += repeat;
    // Skipped frames have already been counted and compared, so the totals include them and repeat
    // detection keeps its previous frame. With --skip 2, frames 0 and 1 stop here and frame 2 goes
    // out as number 0.
    if (index < options.skip) continue;
    // The outputs number the frames they get from 0.
    Frame frame = FrameFromRecord(*record, index - options.skip, repeat);
    ++written;
    for (auto& output : outputs) {
      std::string error;
      // The output has said why and given up; the run fails, and every
      // output is discarded, never finished.
      if (!output->Write(frame, &error)) return Fail(kExitOutput, error);
    }
    // A negative limit means none. With a limit of 3 the third written frame ends the loop, and
    // whatever the decoder still holds is not pulled.
    if (options.limit >= 0 && written >= options.limit) {
      limitReached = true;
      break;
    }
  }
  return kExitOk;
}

int Session::Decode() {
  bool tty = KELM_ISATTY(2) != 0;
  bool progress = tty && !options.quiet;
  // An explicit summary option prints even when quiet is set; quiet only turns off the one a
  // terminal gets by default.
  bool summary = options.summary || (tty && !options.quiet);
  detectRepeats = summary || !options.timings.empty();
  auto start = std::chrono::steady_clock::now();
  double lastProgress = 0;
  int64_t packets = 0;
  InputPacket packet;
  while (input->Next(&packet)) {
    // Only the summary reports the pictures pushed; counting them reads
    // every byte of the input once more.
    if (summary) pictures.Add(packet.data, packet.size);
    int rc = PushAndPull(packet.data, packet.size, packet.timeCode);
    if (rc != kExitOk) return rc;
    if (limitReached) break;
    ++packets;
    // Imitates a seek after every seekTest packets: flush, restart, then read one packet and drop
    // it. With 3, packets 1 to 3 are pushed, 4 is dropped and 5 to 7 follow. Dropped packets add
    // neither to `packets` nor to the pictures counted.
    if (options.seekTest > 0 && packets % options.seekTest == 0) {
      entry->flush(decoder);
      repeats.Reset();
      input->Restart();
      if (input->Next(&packet)) ++skippedPackets;
    }
    // Waiting at least a quarter of a second between updates also keeps the divisor below away
    // from zero.
    if (progress && Since(start) - lastProgress >= 0.25) {
      lastProgress = Since(start);
      double done = input->Progress();
      fprintf(stderr, "\rkelm-decode: %" PRId64 " frames, %.1f fps", frames,
              static_cast<double>(frames) / lastProgress);
      // A negative value means the input cannot tell how far it is, so no percentage is shown.
      if (done >= 0) fprintf(stderr, ", %.0f%%", 100 * done);
      // The carriage return rewrites the line in place; these spaces cover the tail of a slightly
      // longer earlier text.
      fprintf(stderr, "   ");
    }
  }
  // Next returns false both at the end of the input and on a read error; only Error tells them
  // apart.
  if (!limitReached && !input->Error().empty()) {
    if (progress) fprintf(stderr, "\n");
    return Fail(kExitUnreadableInput, input->Error());
  }
  if (!options.noDrain && !limitReached) {
    static const uint8_t kSequenceEnd[] = {0x00, 0x00, 0x01, 0xB7};
    // A sequence end code lets the decoder hand out pictures it still holds back for reordering.
    // Going through PushAndPull, these frames get the same counting, skipping and limit as the
    // others.
    int rc = PushAndPull(kSequenceEnd, sizeof kSequenceEnd, KELM_NO_TIME);
    if (rc != kExitOk) return rc;
  }
  double seconds = Since(start);
  if (progress) fprintf(stderr, "\r\033[K");
  if (summary) PrintSummary(seconds);
  return kExitOk;
}

void Session::PrintSummary(double seconds) const {
  int64_t delivered = frames - repeated;
  // Repeats are not pictures of their own: 105 frames with 8 repeated are 97 delivered, so 100
  // pushed pictures give 3 dropped. More delivered than counted gives 0, not a negative number.
  int64_t dropped = pictures.Frames() > delivered ? pictures.Frames() - delivered : 0;
  double fps = seconds > 0 ? static_cast<double>(frames) / seconds : 0;
  if (limitReached) {
    // Pictures of the last packet pushed may still be in the decoder.
    fprintf(stderr,
            "kelm-decode: %" PRId64 " frames (%" PRId64 " repeated, stopped at --limit %" PRId64
            "), %.3f s, %.1f fps, %.2fx real time",
            frames, repeated, options.limit, seconds, fps, fps / framesPerSecond);
  } else {
    fprintf(stderr,
            "kelm-decode: %" PRId64 " frames (%" PRId64 " repeated, %" PRId64 " dropped of %" PRId64
            " pictures pushed), %.3f s, %.1f fps, %.2fx real time",
            frames, repeated, dropped, pictures.Frames(), seconds, fps, fps / framesPerSecond);
  }
  if (skippedPackets > 0) fprintf(stderr, ", %" PRId64 " packets skipped", skippedPackets);
  fprintf(stderr, "\n");
}

}  // namespace kelm::tools
