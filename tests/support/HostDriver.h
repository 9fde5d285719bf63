// SPDX-License-Identifier: GPL-2.0-or-later
// Drives decoder entry points the way a host does: push a packet, pull
// until null, and record every delivered frame.
#ifndef KELM_TESTS_SUPPORT_HOSTDRIVER_H
#define KELM_TESTS_SUPPORT_HOSTDRIVER_H

#include <cstdint>
#include <functional>
#include <vector>

#include "host/HostRecords.h"
#include "tests/support/FrameHash.h"

namespace kelm::test {

struct EntryPoints {
  CreateDecoderFn create;
  PushPacketFn push;
  PullFrameFn pull;
  FlushDecoderFn flush;
  DestroyDecoderFn destroy;
};

// The entry points linked into the test program.
EntryPoints LinkedEntryPoints();
// The entry points of a registry entry.
EntryPoints EntryPointsOf(const DecoderInfo& info);

struct Delivered {
  FrameDigest digest;
  const VideoFrame* record;
  const uint8_t* luma;
  TimeCode startTime;
  TimeCode displayTime;
  int32_t duration;
  int32_t keyFrame;
  int32_t strides[3];
};

MediaFormat MakeFormat(int32_t width, int32_t height, double frameRate);
MediaPacket MakePacket(const uint8_t* data, uint32_t size, TimeCode timeCode);

// Pulls until null, appending what it gets.
void PullAll(const EntryPoints& api, DecoderHandle handle, std::vector<Delivered>* out);

struct DecodeOptions {
  size_t packetSize = 65536;  // 0: the whole stream in one packet
  bool appendEnd = true;      // push a sequence end code after the stream
  // Time code of packet i; none given: every packet has -1.
  std::function<TimeCode(size_t index, size_t offset)> timeCode;
  double frameRate = 25.0;
};

// Decodes `stream` on a new instance and destroys it again.
std::vector<Delivered> DecodeStream(const EntryPoints& api, const std::vector<uint8_t>& stream,
                                    const DecodeOptions& options = {});

std::vector<FrameDigest> Digests(const std::vector<Delivered>& frames);

}  // namespace kelm::test

#endif  // KELM_TESTS_SUPPORT_HOSTDRIVER_H
