// SPDX-License-Identifier: GPL-2.0-or-later
// A stand-in for the plug-in module, so that kelm-decode's own logic can be
// tested with pictures whose pixels, buffers and timing are known exactly.
//
// Its stream: a sequence header (00 00 01 B3 + 7 bytes, read as MPEG reads
// them) and pictures 00 00 01 00 V B F, where V is the sample value, B the
// buffer (0 to 2) the picture is "decoded" into and F flags (1: hand the
// frame out once more, as for 3:2 pulldown; 2: key frame). A picture is
// complete when the next start code arrives. Frames are 16x16 with strides
// 32/16, Y = V, Cb = V + 1, Cr = V + 2, and 0xEE in the padding that a host
// must not show. A frame starts at the time code of the packet in which its
// start code began (-1 when none) and lasts 400,000.
//
// Like the real probe, the fake probe prints a line to standard output for
// each sequence header. Built with KELM_FAKE_NO_EXPORT it exports nothing.
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "host/HostRecords.h"

#if defined(_WIN32)
#define KELM_FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define KELM_FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr int kWidth = 16;
constexpr int kHeight = 16;
constexpr int kLumaStride = 32;
constexpr int kChromaStride = 16;
constexpr int32_t kDuration = 400000;

struct Picture {
  uint8_t value, buffer, flags;
  TimeCode time;
};

struct FakeDecoder {
  VideoFrame frame = {};
  uint8_t luma[3][kLumaStride * kHeight];
  uint8_t cb[3][kChromaStride * kHeight / 2];
  uint8_t cr[3][kChromaStride * kHeight / 2];
  uint32_t window = 0xFFFFFFFF;
  int headerBytesWanted = 0;  // bytes of a picture header still to come
  Picture current = {};
  bool open = false;  // a picture has started and is not yet complete
  std::deque<Picture> ready;
  bool repeatPending = false;
};

void Probe(const MediaPacket* packet, const void*, VideoFormat* format, int32_t* bitRate) {
  if (!packet || !format || packet->size <= packet->offset) return;
  const uint8_t* p = packet->data + packet->offset;
  size_t n = packet->size - packet->offset;
  for (size_t i = 0; i + 11 <= n; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1 || p[i + 3] != 0xB3) continue;
    const uint8_t* b = p + i + 4;
    format->width = (b[0] << 4) | (b[1] >> 4);
    format->height = ((b[1] & 0x0F) << 8) | b[2];
    format->frameRate = (b[3] & 0x0F) == 3 ? 25.0 : 30000.0 / 1001;
    format->aspectX = (b[3] >> 4) == 3 ? 16 : 0;
    format->aspectY = (b[3] >> 4) == 3 ? 9 : 0;
    format->fourCC = KELM_FOURCC('M', 'P', '2', 'V');
    format->interlaced = 0;
    if (bitRate) *bitRate = 400;
    printf("SEQ_START_CODE %dx%d\r\n", format->width, format->height);
  }
}

void Finish(FakeDecoder* d) {
  if (!d->open) return;
  d->open = false;
  if (d->headerBytesWanted == 0) d->ready.push_back(d->current);
}

DecoderHandle Create(const MediaFormat* format) {
  if (!format) return nullptr;
  auto* d = new FakeDecoder;
  for (int b = 0; b < 3; ++b) {
    std::memset(d->luma[b], 0xEE, sizeof d->luma[b]);
    std::memset(d->cb[b], 0xEE, sizeof d->cb[b]);
    std::memset(d->cr[b], 0xEE, sizeof d->cr[b]);
  }
  return d;
}

int32_t Push(DecoderHandle handle, const MediaPacket* packet) {
  auto* d = static_cast<FakeDecoder*>(handle);
  if (!d || !packet) return 0;
  if (packet->size == 0) return 1;
  for (uint32_t i = packet->offset; i < packet->size; ++i) {
    uint8_t byte = packet->data[i];
    if (d->headerBytesWanted > 0) {
      uint8_t* field[] = {&d->current.value, &d->current.buffer, &d->current.flags};
      *field[3 - d->headerBytesWanted--] = byte;
    }
    d->window = (d->window << 8) | byte;
    if ((d->window & 0xFFFFFF00u) != 0x100u) continue;
    Finish(d);
    if (byte == 0x00) {
      d->open = true;
      d->headerBytesWanted = 3;
      d->current = {0, 0, 0, packet->timeCode};
    }
  }
  return 0;
}

VideoFrame* Pull(DecoderHandle handle) {
  auto* d = static_cast<FakeDecoder*>(handle);
  if (!d) return nullptr;
  VideoFrame& f = d->frame;
  if (d->repeatPending) {
    d->repeatPending = false;
    if (f.startTime != KELM_NO_TIME) f.startTime += kDuration;
    f.displayTime = f.startTime;
    return &f;
  }
  if (d->ready.empty()) return nullptr;
  Picture p = d->ready.front();
  d->ready.pop_front();
  int b = p.buffer % 3;
  for (int y = 0; y < kHeight; ++y) std::memset(d->luma[b] + y * kLumaStride, p.value, kWidth);
  for (int y = 0; y < kHeight / 2; ++y) {
    std::memset(d->cb[b] + y * kChromaStride, p.value + 1, kWidth / 2);
    std::memset(d->cr[b] + y * kChromaStride, p.value + 2, kWidth / 2);
  }
  f.header0 = 2;
  f.header1 = 1;
  f.header2 = 2;
  f.planes[0] = d->luma[b];
  f.planes[1] = d->cb[b];
  f.planes[2] = d->cr[b];
  f.width = kWidth;
  f.height = kHeight;
  f.strides[0] = kLumaStride;
  f.strides[1] = f.strides[2] = kChromaStride;
  f.keyFrame = (p.flags & 2) ? 1 : 0;
  f.startTime = f.displayTime = p.time;
  f.duration = kDuration;
  d->repeatPending = (p.flags & 1) != 0;
  return &f;
}

void Flush(DecoderHandle handle) {
  auto* d = static_cast<FakeDecoder*>(handle);
  if (!d) return;
  d->ready.clear();
  d->open = false;
  d->headerBytesWanted = 0;
  d->window = 0xFFFFFFFF;
  d->repeatPending = false;
}

void Destroy(DecoderHandle handle) { delete static_cast<FakeDecoder*>(handle); }

[[maybe_unused]] DecoderInfo MakeEntry(const char* name, uint32_t fourCC) {
  DecoderInfo e = {};
  for (size_t i = 0; name[i]; ++i) e.name[i] = static_cast<uint16_t>(name[i]);
  e.fourCC = fourCC;
  e.majorType = 2;
  e.typeFlags = 3;
  e.probe = Probe;
  e.create = Create;
  e.push = Push;
  e.pull = Pull;
  e.flush = Flush;
  e.destroy = Destroy;
  return e;
}

}  // namespace

#ifndef KELM_FAKE_NO_EXPORT
KELM_FAKE_EXPORT const DecoderInfo* GetDecoderInfoArray() {
  static const DecoderInfo kTable[] = {
      MakeEntry("Fake Video Decoder", KELM_FOURCC('M', 'P', '2', 'V')),
      MakeEntry("Fake Video Decoder", KELM_FOURCC('M', 'P', '1', 'V')),
      DecoderInfo{},
  };
  return kTable;
}
#else
KELM_FAKE_EXPORT int KelmFakeSomethingElse() { return 0; }
#endif
