// SPDX-License-Identifier: GPL-2.0-or-later
// Container input: MPEG program and transport streams, Matroska, MP4 and
// whatever else libavformat demuxes, as long as it holds MPEG-1/2 video.
// Each video packet goes out whole, stamped with its presentation time stamp
// (or, on request, its decoding time stamp) in 100-ns units.
#include <algorithm>
#include <cstring>

#include "tools/input/AvLibraries.h"
#include "tools/input/Input.h"

namespace kelm::tools {

namespace {

// The libraries' functions; set before any of them is called (ClaimsContainer
// loads them).
const AvLibraries* av = nullptr;

constexpr int kIoBufferSize = 64 * 1024;
constexpr AVRational kTimeCodeBase = {1, 10000000};

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av->av_strerror(code, text, sizeof text);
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
  ContainerInput(std::unique_ptr<ByteSource> input, const InputOptions& chosen)
      : source(std::move(input)), options(chosen) {}

  ~ContainerInput() override {
    av->av_packet_free(&packet);
    av->avformat_close_input(&format);
    if (io) av->av_freep(&io->buffer);
    av->avio_context_free(&io);
  }

  InputStatus Open(std::string* why) {
    auto* buffer = static_cast<uint8_t*>(av->av_malloc(kIoBufferSize));
    io = av->avio_alloc_context(buffer, kIoBufferSize, 0, source.get(), ReadSource, nullptr,
                                source->Seekable() ? SeekSource : nullptr);
    format = av->avformat_alloc_context();
    packet = av->av_packet_alloc();
    if (!buffer || !io || !format || !packet) {
      if (!io) av->av_free(buffer);
      *why = "out of memory";
      return InputStatus::kUnreadable;
    }
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    int rc = av->avformat_open_input(&format, source->Name().c_str(), nullptr, nullptr);
    if (rc < 0) {
      *why = "no MPEG-1/2 video found in " + source->Name() + " (" + AvError(rc) + ")";
      return source->Failed() ? InputStatus::kUnreadable : InputStatus::kNoVideo;
    }
    rc = av->avformat_find_stream_info(format, nullptr);
    if (rc < 0 && source->Failed()) {
      *why = "cannot read " + source->Name();
      return InputStatus::kUnreadable;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVCodecParameters* codec = format->streams[i]->codecpar;
      bool mpeg =
          codec->codec_type == AVMEDIA_TYPE_VIDEO &&
          (codec->codec_id == AV_CODEC_ID_MPEG1VIDEO || codec->codec_id == AV_CODEC_ID_MPEG2VIDEO);
      if (mpeg && !stream) {
        stream = format->streams[i];
      } else {
        format->streams[i]->discard = AVDISCARD_ALL;
      }
    }
    if (!stream) {
      *why = "no MPEG-1/2 video stream in " + source->Name() + " (" + Description() + ")";
      return InputStatus::kNoVideo;
    }
    return InputStatus::kOk;
  }

  bool Next(InputPacket* out) override {
    if (!havePending && !ReadVideoPacket()) return false;
    havePending = false;
    out->data = bytes.data();
    out->size = bytes.size();
    out->timeCode = timeCode;
    return true;
  }

  std::vector<uint8_t> ProbeBytes(size_t /*limit*/) override {
    if (!havePending) havePending = ReadVideoPacket();
    return havePending ? bytes : std::vector<uint8_t>();
  }

  double Progress() const override {
    if (source->Size() <= 0) return -1;
    return static_cast<double>(av->avio_seek(io, 0, SEEK_CUR)) /
           static_cast<double>(source->Size());
  }

  std::string Error() const override { return error; }

  void Restart() override { firstAfterStart = true; }

  std::string Description() const override {
    return std::string(format->iformat->name) + ", " + format->iformat->long_name;
  }

 private:
  int64_t ChooseTimeStamp(int64_t pts, int64_t dts) {
    switch (options.timeStamps) {
      case TimeStampChoice::kPts:
        return pts;
      case TimeStampChoice::kDts:
        return dts;
      case TimeStampChoice::kDisplay:
        break;
    }
    bool firstPacket = firstAfterStart;
    firstAfterStart = false;
    if (firstPacket && pts != AV_NOPTS_VALUE) return pts;
    return dts != AV_NOPTS_VALUE ? dts : pts;
  }

  // Reads the next packet of the video stream into bytes and timeCode.
  bool ReadVideoPacket() {
    for (;;) {
      int rc = av->av_read_frame(format, packet);
      if (rc < 0) {
        if (rc != AVERROR_EOF) error = "cannot read " + source->Name() + ": " + AvError(rc);
        return false;
      }
      if (packet->stream_index != stream->index || packet->size <= 0) {
        av->av_packet_unref(packet);
        continue;
      }
      bytes.clear();
      // Some containers keep the sequence header only in the codec's extra
      // data; the decoder needs it in-band, ahead of the first picture, in
      // the same packet so that the first picture keeps its time code.
      const AVCodecParameters* codec = stream->codecpar;
      if (first && codec->extradata_size > 0 &&
          !ContainsSequenceHeader(packet->data, static_cast<size_t>(packet->size)) &&
          ContainsSequenceHeader(codec->extradata, static_cast<size_t>(codec->extradata_size))) {
        bytes.assign(codec->extradata, codec->extradata + codec->extradata_size);
      }
      first = false;
      bytes.insert(bytes.end(), packet->data, packet->data + packet->size);
      int64_t ts = ChooseTimeStamp(packet->pts, packet->dts);
      timeCode = ts == AV_NOPTS_VALUE ? KELM_NO_TIME
                                      : av->av_rescale_q(ts, stream->time_base, kTimeCodeBase);
      av->av_packet_unref(packet);
      return true;
    }
  }

  std::unique_ptr<ByteSource> source;
  InputOptions options;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVPacket* packet = nullptr;
  const AVStream* stream = nullptr;
  std::vector<uint8_t> bytes;
  TimeCode timeCode = KELM_NO_TIME;
  bool first = true;
  bool firstAfterStart = true;
  bool havePending = false;
  std::string error;
};

}  // namespace

bool ContainerInputAvailable(std::string* why) {
  av = LoadAvLibraries(why);
  return av != nullptr;
}

bool ClaimsContainer(const uint8_t* head, size_t size) {
  std::string why;
  if (!ContainerInputAvailable(&why)) return false;
  // The prober reads a little past the end of its buffer.
  std::vector<uint8_t> padded(head, head + size);
  padded.resize(size + AVPROBE_PADDING_SIZE, 0);
  AVProbeData probe = {};
  probe.filename = "";
  probe.buf = padded.data();
  probe.buf_size = static_cast<int>(size);
  int score = 0;
  const AVInputFormat* format = av->av_probe_input_format3(&probe, 1, &score);
  // Weak guesses (libavformat takes almost anything for MP3 at score 1) are
  // refused, as libavformat's own prober does for a first look. Raw MPEG
  // video that does not start with a sequence header is left to the
  // elementary stream module.
  return format && score >= AVPROBE_SCORE_RETRY && std::strcmp(format->name, "mpegvideo") != 0;
}

InputStatus OpenContainer(std::unique_ptr<ByteSource> source, const InputOptions& options,
                          std::unique_ptr<Input>* input, std::string* error) {
  av->av_log_set_level(AV_LOG_ERROR);
  auto container = std::make_unique<ContainerInput>(std::move(source), options);
  InputStatus status = container->Open(error);
  if (status == InputStatus::kOk) *input = std::move(container);
  return status;
}

}  // namespace kelm::tools
