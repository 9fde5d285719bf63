// SPDX-License-Identifier: GPL-2.0-or-later
// One run of kelm-decode: opens the input, loads the module, probes the
// stream, creates a decoder through the chosen registry entry, pushes every
// packet and pulls every frame, hands the frames to the outputs and prints
// the summary.
#ifndef KELM_TOOLS_SESSION_H
#define KELM_TOOLS_SESSION_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/HostRecords.h"
#include "tools/Options.h"
#include "tools/PictureCounter.h"
#include "tools/PluginLoader.h"
#include "tools/RepeatDetector.h"
#include "tools/input/Input.h"
#include "tools/output/Output.h"

namespace kelm::tools {

class Session {
 public:
  // `chosen` must outlive the session.
  explicit Session(const Options& chosen) : options(chosen) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs the whole session once. Returns the exit code (ExitCode); every
  // failure has been reported on standard error, once.
  int Run();

 private:
  int Fail(int code, const std::string& message);
  // Probes the first bytes of the input through the table's first entry
  // (all entries share the probe).
  void Probe(VideoFormat* format, int32_t* bitRate);
  bool OpenOutputs(const StreamInfo& stream, std::string* error);
  int FinishOutputs();
  // Closes every output and removes the files this run made.
  void DiscardOutputs();
  // Pushes one payload and pulls until the decoder has nothing more.
  int PushAndPull(const uint8_t* data, size_t size, TimeCode timeCode);
  int Decode();
  void PrintSummary(double seconds) const;

  const Options& options;
  PluginLoader module;
  std::unique_ptr<Input> input;
  const DecoderInfo* entry = nullptr;
  DecoderHandle decoder = nullptr;
  std::vector<std::unique_ptr<Output>> outputs;
  RepeatDetector repeats;
  bool detectRepeats = true;
  PictureCounter pictures;
  double framesPerSecond = 25;  // the stream's, for the summary's real-time ratio
  int64_t frames = 0;           // delivered by the decoder
  int64_t written = 0;          // handed to the outputs (after --skip)
  bool limitReached = false;    // --limit frames written: decoding stops
  int64_t repeated = 0;
  int64_t skippedPackets = 0;
};

}  // namespace kelm::tools

#endif  // KELM_TOOLS_SESSION_H
