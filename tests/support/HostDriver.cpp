// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/HostDriver.h"

#include <algorithm>
#include <cstring>

#include "decoder/DecoderEntryPoints.h"

namespace kelm::test {

// Runs a decoder through a table of function pointers, so the same code drives the linked decoder
// and one from a registry entry. DecodeStream creates an instance, cuts the stream into packets,
// and after each push lets PullAll drain the finished frames before the next push. It ends by
// destroying the instance.
EntryPoints LinkedEntryPoints() {
  return {CreateDecoder, PushPacket, PullFrame, FlushDecoder, DestroyDecoder};
}

EntryPoints EntryPointsOf(const DecoderInfo& info) {
  return {info.create, info.push, info.pull, info.flush, info.destroy};
}

MediaFormat MakeFormat(int32_t width, int32_t height, double frameRate) {
  MediaFormat format;
  // Clearing the whole record first gives every field not set below a defined zero value.
  std::memset(&format, 0, sizeof format);
  format.majorType = 2;
  format.video.width = width;
  format.video.height = height;
  format.video.frameRate = frameRate;
  return format;
}

MediaPacket MakePacket(const uint8_t* data, uint32_t size, TimeCode timeCode) {
  MediaPacket packet;
  std::memset(&packet, 0, sizeof packet);
  packet.timeCode = timeCode;
  packet.data = data;
  packet.size = size;
  packet.offset = 0;
  return packet;
}

void PullAll(const EntryPoints& api, DecoderHandle handle, std::vector<Delivered>* out) {
  while (VideoFrame* f = api.pull(handle)) {
    Delivered d;
    // The digest is computed before the next pull, while the frame is current; record and luma
    // store only addresses.
    d.digest = {f->width, f->height, HashFrame(*f)};
    d.record = f;
    d.luma = f->planes[0];
    d.startTime = f->startTime;
    d.displayTime = f->displayTime;
    d.duration = f->duration;
    d.keyFrame = f->keyFrame;
    std::copy(f->strides, f->strides + 3, d.strides);
    out->push_back(d);
  }
}

std::vector<Delivered> DecodeStream(const EntryPoints& api, const std::vector<uint8_t>& stream,
                                    const DecodeOptions& options) {
  std::vector<Delivered> out;
  MediaFormat format = MakeFormat(0, 0, options.frameRate);
  DecoderHandle handle = api.create(&format);
  if (handle == nullptr) return out;
  const size_t step =
      options.packetSize == 0 ? std::max<size_t>(stream.size(), 1) : options.packetSize;
  size_t index = 0;
  // The last packet may be short: 150000 bytes in steps of 65536 give packets of 65536, 65536 and
  // 18928. An empty stream pushes none.
  for (size_t pos = 0; pos < stream.size(); pos += step, ++index) {
    const size_t n = std::min(step, stream.size() - pos);
    const TimeCode t = options.timeCode ? options.timeCode(index, pos) : KELM_NO_TIME;
    MediaPacket packet = MakePacket(stream.data() + pos, static_cast<uint32_t>(n), t);
    api.push(handle, &packet);
    PullAll(api, handle, &out);
  }
  if (options.appendEnd) {
    // The end code travels as a packet of its own without a time code, and the pull after it
    // collects the frames it releases.
    static const uint8_t kEnd[4] = {0, 0, 1, 0xb7};
    MediaPacket packet = MakePacket(kEnd, 4, KELM_NO_TIME);
    api.push(handle, &packet);
    PullAll(api, handle, &out);
  }
  api.destroy(handle);
  return out;
}

std::vector<FrameDigest> Digests(const std::vector<Delivered>& frames) {
  std::vector<FrameDigest> out;
  for (const Delivered& d : frames) out.push_back(d.digest);
  return out;
}

}  // namespace kelm::test
