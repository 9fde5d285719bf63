// SPDX-License-Identifier: GPL-2.0-or-later
// Frame MD5 output, line for line in the format of FFmpeg's framemd5 muxer
// for rawvideo yuv420p, so that the two can be compared with diff: the MD5
// of each frame's visible planes packed one after the other (Y, Cb, Cr).
// The time base is one frame period, and dts = pts = the frame's index, each
// frame lasting 1.
#include <cinttypes>

#include "tools/output/Md5.h"
#include "tools/output/Output.h"

namespace kelm::tools {

namespace {

class FrameMd5Output : public Output {
 public:
  explicit FrameMd5Output(const StreamInfo& described) : stream(described) {}

  bool Open(const std::string& target, std::string* error) { return file.Open(target, error); }

  bool Write(const Frame& frame, std::string* error) override {
    if (!headerWritten && !WriteHeader(frame)) return Failed(error);
    headerWritten = true;
    md5.Reset();
    const VisiblePlanes visible = frame.Visible();
    ForEachRow(visible, [&](RowSpan row) {
      md5.Update(row.data, row.size);
      return true;
    });
    int64_t size = 0;
    for (const VisiblePlane& plane : visible.planes) size += plane.Bytes();
    uint8_t digest[16];
    md5.Final(digest);
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    if (!file.Printf("0, %10" PRId64 ", %10" PRId64 ", %8d, %8" PRId64 ", %s\n", frame.index,
                     frame.index, 1, size, hex)) {
      return Failed(error);
    }
    return true;
  }

  bool Finish(std::string* error) override { return file.Close(error); }
  void Discard() override { file.Discard(); }

 private:
  bool WriteHeader(const Frame& frame) {
    Rational rate = stream.frameRate;
    Rational sar = SampleAspect(stream, frame.width, frame.height);
    if (sar.den == 0) sar = {0, 1};  // how FFmpeg prints an unknown ratio
    return file.Printf(
        "#format: frame checksums\n"
        "#version: 2\n"
        "#hash: MD5\n"
        "#tb 0: %lld/%lld\n"
        "#media_type 0: video\n"
        "#codec_id 0: rawvideo\n"
        "#dimensions 0: %dx%d\n"
        "#sar 0: %lld/%lld\n"
        "#stream#, dts,        pts, duration,     size, hash\n",
        static_cast<long long>(rate.den), static_cast<long long>(rate.num), frame.width,
        frame.height, static_cast<long long>(sar.num), static_cast<long long>(sar.den));
  }

  bool Failed(std::string* error) {
    file.Close(error);
    return false;
  }

  StreamInfo stream;
  OutputFile file;
  Md5 md5;
  bool headerWritten = false;
};

}  // namespace

std::unique_ptr<Output> OpenFrameMd5(const std::string& target, const StreamInfo& stream,
                                     std::string* error) {
  auto output = std::make_unique<FrameMd5Output>(stream);
  if (!output->Open(target, error)) return nullptr;
  return output;
}

}  // namespace kelm::tools
