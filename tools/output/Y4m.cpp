// YUV4MPEG2 output: every delivered frame, repeated ones included, as
// planar 4:2:0 at the stream's frame rate. The raw variant writes the planes
// alone, with no headers, and so also holds streams whose size changes.
#include "tools/output/Output.h"

namespace kelm::tools {

namespace {

class Y4mOutput : public Output {
 public:
  Y4mOutput(const StreamInfo& stream, bool raw) : stream_(stream), raw_(raw) {}

  bool Open(const std::string& target, std::string* error) { return file_.Open(target, error); }

  bool Write(const Frame& frame, std::string* error) override {
    if (raw_) {
      // No header: every size is fine.
    } else if (!headerWritten_) {
      width_ = frame.width;
      height_ = frame.height;
      if (!WriteHeader()) return Failed(error);
      headerWritten_ = true;
    } else if (frame.width != width_ || frame.height != height_) {
      *error = file_.Path() + ": the picture size changes from " + std::to_string(width_) + "x" +
               std::to_string(height_) + " to " + std::to_string(frame.width) + "x" +
               std::to_string(frame.height) + " at frame " + std::to_string(frame.index) +
               ", which YUV4MPEG2 cannot hold";
      return false;
    }
    if (!raw_ && !file_.Printf("FRAME\n")) return Failed(error);
    bool written =
        ForEachRow(frame.Visible(), [&](RowSpan row) { return file_.Write(row.data, row.size); });
    return written || Failed(error);
  }

  bool Finish(std::string* error) override { return file_.Close(error); }

 private:
  bool WriteHeader() {
    Rational rate = stream_.frameRate;
    Rational aspect = SampleAspect(stream_, width_, height_);
    // MPEG-1 places chroma between the luma samples in both directions (as
    // JPEG does); MPEG-2 4:2:0 places it on the left luma column.
    const char* chroma = stream_.fourCC == KELM_FOURCC('M', 'P', '1', 'V') ? "420jpeg" : "420mpeg2";
    return file_.Printf("YUV4MPEG2 W%d H%d F%lld:%lld I%c A%lld:%lld C%s\n", width_, height_,
                        static_cast<long long>(rate.num), static_cast<long long>(rate.den),
                        stream_.interlaced ? 't' : 'p', static_cast<long long>(aspect.num),
                        static_cast<long long>(aspect.den), chroma);
  }

  bool Failed(std::string* error) {
    file_.Close(error);
    return false;
  }

  StreamInfo stream_;
  bool raw_;
  OutputFile file_;
  bool headerWritten_ = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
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
