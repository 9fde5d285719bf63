// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench/Decoders.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "tools/FrameRows.h"

namespace kelm::bench {

namespace {

// Digests over visible samples only, so that strides and padding never
// count. A delivered frame: every stream measured here is 4:2:0.
uint64_t HashVideoFrame(const VideoFrame& f) {
  return kelm::tools::HashVisible(kelm::tools::VisiblePlanesOf(f));
}

// The caller must have checked that display_fbuf and sequence are not null. The buffers are laid
// out by the coded size, so width and chroma_width serve as strides, while picture_width and
// picture_height bound what is hashed.
uint64_t HashLibraryPicture(const mpeg2_info_t& info) {
  const mpeg2_sequence_t& s = *info.sequence;
  const uint8_t* const planes[3] = {info.display_fbuf->buf[0], info.display_fbuf->buf[1],
                                    info.display_fbuf->buf[2]};
  const int32_t strides[3] = {static_cast<int32_t>(s.width), static_cast<int32_t>(s.chroma_width),
                              static_cast<int32_t>(s.chroma_width)};
  const int w = static_cast<int>(s.picture_width);
  const int h = static_cast<int>(s.picture_height);
  // A chroma plane as wide as luma is not subsampled; otherwise its visible width is half, rounded
  // up, so 719 gives 360. Height follows the same rule.
  const int cw = s.chroma_width == s.width ? w : (w + 1) / 2;
  const int ch = s.chroma_height == s.height ? h : (h + 1) / 2;
  return kelm::tools::HashVisible(kelm::tools::VisiblePlanesOf(planes, strides, w, h, cw, ch));
}

uint64_t HashAvFrame(const AVFrame& f) {
  const uint8_t* const planes[3] = {f.data[0], f.data[1], f.data[2]};
  const int32_t strides[3] = {f.linesize[0], f.linesize[1], f.linesize[2]};
  return kelm::tools::HashVisible(kelm::tools::VisiblePlanesOf(
      planes, strides, f.width, f.height, (f.width + 1) / 2, (f.height + 1) / 2));
}

// Parses until `feed` (called at every STATE_BUFFER with the decoder) has
// nothing more to give; every picture the library names for display counts
// as a frame.
template <typename Feed>
int ParseAll(const Mpeg2Api& api, Feed&& feed, Digests* out) {
  mpeg2dec_t* decoder = api.init();
  if (decoder == nullptr) return -1;
  // Fetched once: the library updates this same record as parsing advances, and it belongs to the
  // decoder, so it is not read after close.
  const mpeg2_info_t* info = api.info(decoder);
  int frames = 0;
  for (;;) {
    const mpeg2_state_t state = api.parse(decoder);
    if (state == STATE_BUFFER) {
      // The library asks for a buffer before it has seen any data, so this call also supplies the
      // first block.
      if (!feed(decoder)) break;
    } else if ((state == STATE_SLICE || state == STATE_END || state == STATE_INVALID_END) &&
               info->display_fbuf != nullptr && info->sequence != nullptr) {
      // Pictures come out in display order, so display_fbuf can be null while a reference picture
      // is held back; the end states release the last one. The digest is taken at once because
      // later parsing may reuse the buffer.
      ++frames;
      if (out != nullptr) out->push_back(HashLibraryPicture(*info));
    }
  }
  api.close(decoder);
  return frames;
}

}  // namespace

// Pass a Module whose entry is still null: the search leaves it alone when nothing matches, and
// the check after it relies on that. The handle stays open on success because entry points into
// the loaded file.
bool LoadModule(const std::string& label, const std::string& path, Module* m) {
  // RTLD_LOCAL: several builds of the module may be loaded side by side.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "kelm-decode-bench: %s\n", dlerror());
    return false;
  }
  const auto get = reinterpret_cast<GetDecoderInfoArrayFn>(dlsym(handle, "GetDecoderInfoArray"));
  if (get == nullptr) {
    std::fprintf(stderr, "kelm-decode-bench: %s exports no GetDecoderInfoArray\n", path.c_str());
    return false;
  }
  // The table ends at a record with both a zero fourCC and a null create; either one alone does
  // not stop the walk. The first match wins.
  for (const DecoderInfo* e = get(); e->fourCC != 0 || e->create != nullptr; ++e) {
    if (e->fourCC == KELM_FOURCC('M', 'P', '2', 'V')) {
      m->entry = e;
      break;
    }
  }
  // Checked once here, so that Probe and ModuleDecode can call these pointers without testing
  // them.
  if (m->entry == nullptr || !m->entry->create || !m->entry->push || !m->entry->pull ||
      !m->entry->destroy || !m->entry->probe) {
    std::fprintf(stderr, "kelm-decode-bench: %s has no usable MP2V entry\n", path.c_str());
    return false;
  }
  m->label = label;
  m->path = path;
  return true;
}

// The probe writes two diagnostic lines to standard output; they are not

VideoFormat Probe(const Module& m, const Stream& s) {
  MediaPacket packet{};
  packet.timeCode = KELM_NO_TIME;
  packet.data = s.bytes.data();
  // Bounded by fileSize, not size, so a short file is probed without the end code or the padding.
  packet.size = static_cast<uint32_t>(std::min(kPacketSize, s.fileSize));
  packet.offset = 0;
  VideoFormat format{};
  int32_t bitRate = 0;
  // Report text still in the buffer must go out before the descriptor is switched, or it would
  // land in /dev/null.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  if (saved >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
  m.entry->probe(&packet, nullptr, &format, &bitRate);
  // Pushes the probe's buffered lines into /dev/null before standard output is restored. If the
  // redirection could not be set up, the probe still runs and its lines show.
  std::fflush(stdout);
  if (saved >= 0) {
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
  if (null >= 0) close(null);
  return format;
}

// One instance from create to destroy: the stream in 64 KiB packets without
// time codes (as a host pushes an elementary stream), every frame pulled

int ModuleDecode(const DecoderInfo& e, const Stream& s, Digests* out) {
  MediaFormat format{};
  format.majorType = 2;
  // Probe must have filled s.format before this.
  format.video = s.format;
  DecoderHandle h = e.create(&format);
  if (h == nullptr) return -1;
  int frames = 0;
  // Pulls until null and hashes each frame before the next call into the module.
  auto drain = [&] {
    while (const VideoFrame* f = e.pull(h)) {
      ++frames;
      if (out != nullptr) out->push_back(HashVideoFrame(*f));
    }
  };
  MediaPacket packet{};
  packet.timeCode = KELM_NO_TIME;
  packet.offset = 0;
  size_t offset = 0;
  // A file of 150000 bytes goes out as packets of 65536, 65536 and 18928 bytes, then 4 bytes of
  // end code. The padding is never pushed.
  while (offset < s.size) {
    // The end code goes in a packet of its own, after the stream.
    const size_t end = offset < s.fileSize ? std::min(offset + kPacketSize, s.fileSize) : s.size;
    packet.data = s.bytes.data() + offset;
    packet.size = static_cast<uint32_t>(end - offset);
    e.push(h, &packet);
    drain();
    offset = end;
  }
  e.destroy(h);
  return frames;
}

Mpeg2Api LinkedApi() {
  Mpeg2Api api;
  api.accel = &mpeg2_accel;
  api.init = &mpeg2_init;
  api.info = &mpeg2_info;
  api.buffer = &mpeg2_buffer;
  api.parse = &mpeg2_parse;
  api.close = &mpeg2_close;
  return api;
}

// Stops at the first missing symbol and leaves the later pointers unset, so the table is usable
// only when this returns true.
bool ResolveApi(void* handle, Mpeg2Api* api) {
  return Resolve(handle, "mpeg2_accel", &api->accel) && Resolve(handle, "mpeg2_init", &api->init) &&
         Resolve(handle, "mpeg2_info", &api->info) &&
         Resolve(handle, "mpeg2_buffer", &api->buffer) &&
         Resolve(handle, "mpeg2_parse", &api->parse) && Resolve(handle, "mpeg2_close", &api->close);
}

int LibraryDecode(const Mpeg2Api& api, Stream& s, Digests* out) {
  bool fed = false;
  return ParseAll(
      api,
      [&](mpeg2dec_t* decoder) {
        // The second request means that the whole block has been parsed, and ends the loop in
        // ParseAll.
        if (fed) return false;
        api.buffer(decoder, s.bytes.data(), s.bytes.data() + s.size);
        fed = true;
        return true;
      },
      out);
}

int LibraryDecodeBlocks(const Mpeg2Api& api, Stream& s, bool copy, Digests* out) {
  // 135168 bytes, room for two full packets and a little more, so a later packet wraps around the
  // end.
  constexpr size_t kRing = 3 * 1024 + 2 * kPacketSize + 1024;
  std::unique_ptr<uint8_t[]> ring(copy ? new uint8_t[kRing] : nullptr);
  std::unique_ptr<uint8_t[]> scratch(copy ? new uint8_t[1 << 20] : nullptr);
  size_t ringPos = 0;
  size_t offset = 0;
  return ParseAll(
      api,
      [&](mpeg2dec_t* decoder) {
        if (offset >= s.size) return false;
        const size_t end =
            offset < s.fileSize ? std::min(offset + kPacketSize, s.fileSize) : s.size;
        const size_t n = end - offset;
        uint8_t* block = s.bytes.data() + offset;
        if (copy) {
          // Into the ring at its write position, wrapping, and out again.
          const size_t first = std::min(n, kRing - ringPos);
          // With full packets the third starts at 131072: 4096 bytes fit before the end, 61440 go
          // to the start, and the next write position is 61440. Without a wrap the second copy has
          // length 0.
          std::memcpy(ring.get() + ringPos, block, first);
          std::memcpy(ring.get(), block + first, n - first);
          std::memcpy(scratch.get(), ring.get() + ringPos, first);
          std::memcpy(scratch.get() + first, ring.get(), n - first);
          ringPos = (ringPos + n) % kRing;
          // Scratch can be reused for each packet, since the library asks for more only after it
          // has read the current block.
          block = scratch.get();
        }
        api.buffer(decoder, block, block + n);
        offset = end;
        return true;
      },
      out);
}

int FfmpegDecode(const Stream& s, Digests* out) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  if (codec == nullptr) return -1;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Stays -1 if an allocation or the open fails; an opened decoder that delivers nothing returns
  // 0.
  int frames = -1;
  if (context != nullptr && parser != nullptr && packet != nullptr && frame != nullptr) {
    // Has to be set before avcodec_open2, which sets up the threading.
    context->thread_count = 1;
    if (avcodec_open2(context, codec, nullptr) == 0) {
      frames = 0;
      auto receive = [&] {
        // One packet may yield no frame or several, because the decoder reorders pictures, so it
        // is emptied after each send.
        while (avcodec_receive_frame(context, frame) == 0) {
          ++frames;
          if (out != nullptr) out->push_back(HashAvFrame(*frame));
          av_frame_unref(frame);
        }
      };
      auto send = [&](uint8_t* data, int size) {
        // The packet only borrows these bytes and has no buffer reference, so freeing it later
        // does not free them.
        packet->data = data;
        packet->size = size;
        if (avcodec_send_packet(context, packet) == 0) receive();
      };
      const uint8_t* data = s.bytes.data();
      int left = static_cast<int>(s.size);
      uint8_t* picture = nullptr;
      int pictureSize = 0;
      while (left > 0) {
        const int used = av_parser_parse2(parser, context, &picture, &pictureSize, data, left,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) break;
        data += used;
        left -= used;
        // A size of 0 means that the parser needs more input to complete a picture. A finished one
        // is sent right away, as the next parse call may overwrite it.
        if (pictureSize > 0) send(picture, pictureSize);
      }
      // The parser holds the last picture back until it is told the end.
      av_parser_parse2(parser, context, &picture, &pictureSize, nullptr, 0, AV_NOPTS_VALUE,
                       AV_NOPTS_VALUE, 0);
      if (pictureSize > 0) send(picture, pictureSize);
      // A null packet starts draining: the decoder then gives up the frames it still holds for
      // reordering.
      if (avcodec_send_packet(context, nullptr) == 0) receive();
    }
  }
  // Reached after success and failure alike; the free functions accept pointers to null, so a
  // partial allocation is released here too.
  av_frame_free(&frame);
  av_packet_free(&packet);
  if (parser != nullptr) av_parser_close(parser);
  avcodec_free_context(&context);
  return frames;
}

}  // namespace kelm::bench
