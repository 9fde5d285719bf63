// SPDX-License-Identifier: GPL-2.0-or-later
// Timings output: one CSV row per delivered frame.
//   frame,start,duration,key,width,height,repeated
// start and duration in 100-ns units as the frame record carries them
// (start -1: no time); repeated as RepeatDetector decides.
#include <cinttypes>

#include "tools/output/Output.h"

namespace kelm::tools {

namespace {

class TimingsOutput : public Output {
 public:
  bool Open(const std::string& target, std::string* error) { return file.Open(target, error); }

  bool Write(const Frame& frame, std::string* error) override {
    if (WriteHeader() && file.Printf("%" PRId64 ",%" PRId64 ",%d,%d,%d,%d,%d\n", frame.index,
                                     frame.startTime, frame.duration, frame.keyFrame ? 1 : 0,
                                     frame.width, frame.height, frame.repeated ? 1 : 0)) {
      return true;
    }
    file.Close(error);
    return false;
  }

  bool Finish(std::string* error) override {
    if (!WriteHeader()) {
      file.Close(error);
      return false;
    }
    return file.Close(error);
  }
  void Discard() override { file.Discard(); }

 private:
  // With the first frame (or at the end), not at Open: a file that was
  // there is kept as it was until something is written.
  bool WriteHeader() {
    if (headerWritten) return true;
    headerWritten = true;
    return file.Printf("frame,start,duration,key,width,height,repeated\n");
  }

  OutputFile file;
  bool headerWritten = false;
};

}  // namespace

std::unique_ptr<Output> OpenTimings(const std::string& target, const StreamInfo& /*stream*/,
                                    std::string* error) {
  auto output = std::make_unique<TimingsOutput>();
  if (!output->Open(target, error)) return nullptr;
  return output;
}

}  // namespace kelm::tools
