// SPDX-License-Identifier: GPL-2.0-or-later
#include "registry/DecoderRegistry.h"

#include "decoder/DecoderEntryPoints.h"
#include "probe/ProbeStream.h"

namespace {

// The major type of video and the type flags that the host expects in every
// entry.
constexpr uint32_t kMajorTypeVideo = 2;
constexpr uint32_t kTypeFlags = 3;

constexpr DecoderInfo Entry(const char16_t* name, uint32_t fourCC) {
  DecoderInfo info{};
  // The loop leaves out the terminating zero; the zeros from info{} end the name and fill the rest
  // of the array.
  for (int i = 0; name[i] != 0; ++i) info.name[i] = static_cast<uint16_t>(name[i]);
  info.fourCC = fourCC;
  info.majorType = kMajorTypeVideo;
  info.typeFlags = kTypeFlags;
  info.probe = ProbeStream;
  info.reservedEntry = nullptr;
  info.create = CreateDecoder;
  info.push = PushPacket;
  info.pull = PullFrame;
  info.flush = FlushDecoder;
  info.destroy = DestroyDecoder;
  return info;
}

constexpr DecoderInfo kDecoderTable[] = {
    Entry(u"Mpeg2 Video Decoder", KELM_FOURCC('M', 'P', '2', 'V')),
    Entry(u"Mpeg1 Video Decoder", KELM_FOURCC('M', 'P', '1', 'V')),
    Entry(u"Mpeg1 Video Decoder", KELM_FOURCC('M', 'P', 'G', '1')),
    Entry(u"Mpeg2 Video Decoder", KELM_FOURCC('M', 'P', 'G', '2')),
    DecoderInfo{},  // end of table
};

}  // namespace

// No count goes with the pointer, so a new entry must stand before the all-zero record.
extern "C" const DecoderInfo* GetDecoderInfoArray(void) { return kDecoderTable; }
