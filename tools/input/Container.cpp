// Container input: MPEG program and transport streams, Matroska, MP4 and
// whatever else libavformat demuxes, as long as it holds MPEG-1/2 video.
// Each video packet goes out whole, stamped with its presentation time stamp
// (or, on request, its decoding time stamp) in 100-ns units.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cstring>

#include "tools/input/Input.h"

namespace kelm::tools {

namespace {

constexpr int kIoBufferSize = 64 * 1024;
constexpr AVRational kTimeCodeBase = {1, 10000000};

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

int ReadSource(void* opaque, uint8_t* buf, int size) {
  auto* source = static_cast<ByteSource*>(opaque);
  size_t got = source->Read(buf, static_cast<size_t>(size));
  if (got == 0) return source->Failed() ? AVERROR(EIO) : AVERROR_EOF;
  return static_cast<int>(got);
}

int64_t SeekSource(void* opaque, int64_t offset, int whence) {
  auto* source = static_cast<ByteSource*>(opaque);
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return source->Size();
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += source->Position();
      break;
    case SEEK_END:
      if (source->Size() < 0) return -1;
      offset += source->Size();
      break;
    default:
      return -1;
  }
  return source->Seek(offset) ? offset : -1;
}

class ContainerInput : public Input {
 public:
  ContainerInput(std::unique_ptr<ByteSource> source, const InputOptions& options)
      : source_(std::move(source)), options_(options) {}

  ~ContainerInput() override {
    av_packet_free(&packet_);
    avformat_close_input(&format_);
    if (io_) av_freep(&io_->buffer);
    avio_context_free(&io_);
  }

  InputStatus Open(std::string* error) {
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    io_ = avio_alloc_context(buffer, kIoBufferSize, 0, source_.get(), ReadSource, nullptr,
                             source_->Seekable() ? SeekSource : nullptr);
    format_ = avformat_alloc_context();
    packet_ = av_packet_alloc();
    if (!buffer || !io_ || !format_ || !packet_) {
      if (!io_) av_free(buffer);
      *error = "out of memory";
      return InputStatus::kUnreadable;
    }
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    int rc = avformat_open_input(&format_, source_->Name().c_str(), nullptr, nullptr);
    if (rc < 0) {
      *error = "no MPEG-1/2 video found in " + source_->Name() + " (" + AvError(rc) + ")";
      return source_->Failed() ? InputStatus::kUnreadable : InputStatus::kNoVideo;
    }
    rc = avformat_find_stream_info(format_, nullptr);
    if (rc < 0 && source_->Failed()) {
      *error = "cannot read " + source_->Name();
      return InputStatus::kUnreadable;
    }
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      const AVCodecParameters* codec = format_->streams[i]->codecpar;
      bool mpeg =
          codec->codec_type == AVMEDIA_TYPE_VIDEO &&
          (codec->codec_id == AV_CODEC_ID_MPEG1VIDEO || codec->codec_id == AV_CODEC_ID_MPEG2VIDEO);
      if (mpeg && !stream_) {
        stream_ = format_->streams[i];
      } else {
        format_->streams[i]->discard = AVDISCARD_ALL;
      }
    }
    if (!stream_) {
      *error = "no MPEG-1/2 video stream in " + source_->Name() + " (" + Description() + ")";
      return InputStatus::kNoVideo;
    }
    return InputStatus::kOk;
  }

  bool Next(InputPacket* packet) override {
    if (!havePending_ && !ReadVideoPacket()) return false;
    havePending_ = false;
    packet->data = bytes_.data();
    packet->size = bytes_.size();
    packet->timeCode = timeCode_;
    return true;
  }

  std::vector<uint8_t> ProbeBytes(size_t /*limit*/) override {
    if (!havePending_) havePending_ = ReadVideoPacket();
    return havePending_ ? bytes_ : std::vector<uint8_t>();
  }

  double Progress() const override {
    if (source_->Size() <= 0) return -1;
    return static_cast<double>(avio_tell(io_)) / static_cast<double>(source_->Size());
  }

  std::string Error() const override { return error_; }

  void Restart() override { firstAfterStart_ = true; }

  std::string Description() const override {
    return std::string(format_->iformat->name) + ", " + format_->iformat->long_name;
  }

 private:
  int64_t ChooseTimeStamp(int64_t pts, int64_t dts) {
    switch (options_.timeStamps) {
      case TimeStampChoice::kPts:
        return pts;
      case TimeStampChoice::kDts:
        return dts;
      case TimeStampChoice::kDisplay:
        break;
    }
    bool first = firstAfterStart_;
    firstAfterStart_ = false;
    if (first && pts != AV_NOPTS_VALUE) return pts;
    return dts != AV_NOPTS_VALUE ? dts : pts;
  }

  // Reads the next packet of the video stream into bytes_ and timeCode_.
  bool ReadVideoPacket() {
    for (;;) {
      int rc = av_read_frame(format_, packet_);
      if (rc < 0) {
        if (rc != AVERROR_EOF) error_ = "cannot read " + source_->Name() + ": " + AvError(rc);
        return false;
      }
      if (packet_->stream_index != stream_->index || packet_->size <= 0) {
        av_packet_unref(packet_);
        continue;
      }
      bytes_.clear();
      // Some containers keep the sequence header only in the codec's extra
      // data; the decoder needs it in-band, ahead of the first picture, in
      // the same packet so that the first picture keeps its time code.
      const AVCodecParameters* codec = stream_->codecpar;
      if (first_ && codec->extradata_size > 0 &&
          !ContainsSequenceHeader(packet_->data, static_cast<size_t>(packet_->size)) &&
          ContainsSequenceHeader(codec->extradata, static_cast<size_t>(codec->extradata_size))) {
        bytes_.assign(codec->extradata, codec->extradata + codec->extradata_size);
      }
      first_ = false;
      bytes_.insert(bytes_.end(), packet_->data, packet_->data + packet_->size);
      int64_t ts = ChooseTimeStamp(packet_->pts, packet_->dts);
      timeCode_ =
          ts == AV_NOPTS_VALUE ? KELM_NO_TIME : av_rescale_q(ts, stream_->time_base, kTimeCodeBase);
      av_packet_unref(packet_);
      return true;
    }
  }

  std::unique_ptr<ByteSource> source_;
  InputOptions options_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVPacket* packet_ = nullptr;
  const AVStream* stream_ = nullptr;
  std::vector<uint8_t> bytes_;
  TimeCode timeCode_ = KELM_NO_TIME;
  bool first_ = true;
  bool firstAfterStart_ = true;
  bool havePending_ = false;
  std::string error_;
};

}  // namespace

bool ClaimsContainer(const uint8_t* head, size_t size) {
  // The prober reads a little past the end of its buffer.
  std::vector<uint8_t> padded(head, head + size);
  padded.resize(size + AVPROBE_PADDING_SIZE, 0);
  AVProbeData probe = {};
  probe.filename = "";
  probe.buf = padded.data();
  probe.buf_size = static_cast<int>(size);
  int score = 0;
  const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
  // Weak guesses (libavformat takes almost anything for MP3 at score 1) are
  // refused, as libavformat's own prober does for a first look. Raw MPEG
  // video that does not start with a sequence header is left to the
  // elementary stream module.
  return format && score >= AVPROBE_SCORE_RETRY && std::strcmp(format->name, "mpegvideo") != 0;
}

InputStatus OpenContainer(std::unique_ptr<ByteSource> source, const InputOptions& options,
                          std::unique_ptr<Input>* input, std::string* error) {
  av_log_set_level(AV_LOG_ERROR);
  auto container = std::make_unique<ContainerInput>(std::move(source), options);
  InputStatus status = container->Open(error);
  if (status == InputStatus::kOk) *input = std::move(container);
  return status;
}

}  // namespace kelm::tools
