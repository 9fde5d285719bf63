// SPDX-License-Identifier: GPL-2.0-or-later
// YUV4MPEG2 output: every delivered frame, repeated ones included, as
// planar 4:2:0 at the stream's frame rate. The raw variant writes the planes
// alone, with no headers, and so also holds streams whose size changes.
#include "tools/output/Output.h"

namespace kelm::tools {

namespace {

class Y4mOutput : public Output {
 public:
  Y4mOutput(const StreamInfo& described, bool headerless) : stream(described), raw(headerless) {}

  bool Open(const std::string& target, std::string* error) { return file.Open(target, error); }

  bool Write(const Frame& frame, std::string* error) override {
    if (raw) {
      // No header: every size is fine.
    } else if (!headerWritten) {
      width = frame.width;
      height = frame.height;
      if (!WriteHeader()) return Failed(error);
      headerWritten = true;
    } else if (frame.width != width || frame.height != height) {
      *error = file.Path() + ": the picture size changes from " + std::to_string(width) + "x" +
               std::to_string(height) + " to " + std::to_string(frame.width) + "x" +
               std::to_string(frame.height) + " at frame " + std::to_string(frame.index) +
               ", which YUV4MPEG2 cannot hold";
      return false;
    }
    if (!raw && !file.Printf("FRAME\n")) return Failed(error);
    bool written =
        ForEachRow(frame.Visible(), [&](RowSpan row) { return file.Write(row.data, row.size); });
    return written || Failed(error);
  }

  bool Finish(std::string* error) override { return file.Close(error); }
  void Discard() override { file.Discard(); }

 private:
  bool WriteHeader() {
    Rational rate = stream.frameRate;
    Rational aspect = SampleAspect(stream, width, height);
    // MPEG-1 places chroma between the luma samples in both directions (as
    // JPEG does); MPEG-2 4:2:0 places it on the left luma column.
    const char* chroma = stream.fourCC == KELM_FOURCC('M', 'P', '1', 'V') ? "420jpeg" : "420mpeg2";
    return file.Printf("YUV4MPEG2 W%d H%d F%lld:%lld I%c A%lld:%lld C%s\n", width, height,
                       static_cast<long long>(rate.num), static_cast<long long>(rate.den),
                       stream.interlaced ? 't' : 'p', static_cast<long long>(aspect.num),
                       static_cast<long long>(aspect.den), chroma);
  }

  bool Failed(std::string* error) {
    file.Close(error);
    return false;
  }

  StreamInfo stream;
  bool raw;
  OutputFile file;
  bool headerWritten = false;
  int32_t width = 0;
  int32_t height = 0;
};

}  // namespace

std::unique_ptr<Output> OpenY4m(const std::string& target, const StreamInfo& stream,
                                std::string* error) {
  auto output = std::make_unique<Y4mOutput>(stream, false);
  if (!output->Open(target, error)) return nullptr;
  return output;
}

std::unique_ptr<Output> OpenRawYuv(const std::string& target, const StreamInfo& stream,
                                   std::string* error) {
  auto output = std::make_unique<Y4mOutput>(stream, true);
  if (!output->Open(target, error)) return nullptr;
  return output;
}

}  // namespace kelm::tools
