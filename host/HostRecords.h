// SPDX-License-Identifier: GPL-2.0-or-later
// Records exchanged with the host application. Their byte layouts are fixed
// by the host (little-endian, 8-byte pointers); every offset and size below
// is checked at compile time, and a C translation unit reports the same
// layout to the tests. Bytes marked as the host's are never read or written.
//
// This header compiles as C and as C++, so that a host written in either can
// share it.
#ifndef KELM_HOST_HOSTRECORDS_H
#define KELM_HOST_HOSTRECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A count of 100-nanosecond units, 10,000,000 to the second. -1 means "no
// time"; every other value (0 and negative ones included) is an ordinary time.
typedef int64_t TimeCode;

#define KELM_NO_TIME ((TimeCode)-1)

// Four ASCII characters, the first in the lowest byte.
#define KELM_FOURCC(a, b, c, d)                                                              \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
   ((uint32_t)(uint8_t)(d) << 24))

// One block of compressed bytes from the host. The payload is data[offset]
// to data[size - 1]; a size of 0 has a meaning of its own (see PushPacket).
// The host's record is at least 48 bytes long; only these fields are read.
typedef struct MediaPacket {
  uint8_t hostReserved0[24];
  TimeCode timeCode;    // time of the payload, -1 for none
  const uint8_t* data;  // start of the packet's byte block
  uint32_t size;        // one past the last payload byte, within data
  uint32_t offset;      // first payload byte, within data
} MediaPacket;

// A description of a video stream, filled by ProbeStream field by field.
typedef struct VideoFormat {
  int32_t width;
  int32_t height;
  double frameRate;  // frames per second
  uint8_t hostReserved16[4];
  int32_t aspectX;  // 4, 16, or 0 (0 and 0: square pixels)
  int32_t aspectY;  // 3, 9, or 0
  uint32_t fourCC;  // "MP1V" or "MP2V"
  uint8_t hostReserved32[4];
  int32_t interlaced;  // 0 progressive, -1 interlaced
} VideoFormat;

// The host's description of the stream a decoder instance is created for.
// The host's record is at least 456 bytes long; only video.width, height and
// frameRate are read.
typedef struct MediaFormat {
  int32_t majorType;  // 2 for video; never read
  uint8_t hostReserved4[412];
  VideoFormat video;
} MediaFormat;

// One decoded picture, owned by its decoder instance. Row r of plane p starts
// at planes[p] + r * strides[p]; the planes point into the decoding library's
// picture buffers and stay valid until the next PullFrame, FlushDecoder or
// DestroyDecoder on the same instance. Bytes not named here are never
// written.
typedef struct VideoFrame {
  int32_t header0;  // always 2, the major type of video
  uint8_t unused4[4];
  int32_t header1;  // always 1
  uint8_t unused12[4];
  int32_t header2;  // always 2
  uint8_t unused20[4];
  uint8_t* planes[3];  // Y, Cb, Cr
  int64_t reserved;    // always 0
  int32_t width;       // visible picture size
  int32_t height;
  int32_t strides[3];  // bytes per row; strides[1] == strides[2]
  uint8_t unused76[4];
  int32_t keyFrame;  // 1 for intra-coded pictures
  uint8_t unused84[28];
  TimeCode startTime;    // -1 when the picture has no time
  TimeCode displayTime;  // always equal to startTime
  int32_t duration;      // in 100-ns units
  uint8_t unused132[4];
} VideoFrame;

// A decoder instance as the host sees it: an opaque handle.
typedef void* DecoderHandle;

// The entry points that each registry entry carries, in slot order.
typedef void (*ProbeStreamFn)(const MediaPacket* packet, const void* ignored, VideoFormat* format,
                              int32_t* bitRate);
typedef DecoderHandle (*CreateDecoderFn)(const MediaFormat* format);
typedef int32_t (*PushPacketFn)(DecoderHandle handle, const MediaPacket* packet);
typedef VideoFrame* (*PullFrameFn)(DecoderHandle handle);
typedef void (*FlushDecoderFn)(DecoderHandle handle);
typedef void (*DestroyDecoderFn)(DecoderHandle handle);

// One 328-byte registry entry. The table that GetDecoderInfoArray returns
// ends with an entry whose bytes are all zero.
typedef struct DecoderInfo {
  uint16_t name[128];  // UTF-16, zero-terminated, zero-padded
  uint32_t fourCC;
  uint32_t majorType;  // 2: video
  uint32_t typeFlags;  // 3
  uint32_t unused268;  // zero
  ProbeStreamFn probe;
  void (*reservedEntry)(void);  // null
  CreateDecoderFn create;
  PushPacketFn push;
  PullFrameFn pull;
  FlushDecoderFn flush;
  DestroyDecoderFn destroy;
} DecoderInfo;

typedef const DecoderInfo* (*GetDecoderInfoArrayFn)(void);

#define KELM_RECORD_LAYOUT(X)        \
  X(MediaPacket, timeCode, 24)       \
  X(MediaPacket, data, 32)           \
  X(MediaPacket, size, 40)           \
  X(MediaPacket, offset, 44)         \
  X(VideoFormat, width, 0)           \
  X(VideoFormat, height, 4)          \
  X(VideoFormat, frameRate, 8)       \
  X(VideoFormat, aspectX, 20)        \
  X(VideoFormat, aspectY, 24)        \
  X(VideoFormat, fourCC, 28)         \
  X(VideoFormat, interlaced, 36)     \
  X(MediaFormat, majorType, 0)       \
  X(MediaFormat, video, 416)         \
  X(VideoFrame, header0, 0)          \
  X(VideoFrame, header1, 8)          \
  X(VideoFrame, header2, 16)         \
  X(VideoFrame, planes, 24)          \
  X(VideoFrame, reserved, 48)        \
  X(VideoFrame, width, 56)           \
  X(VideoFrame, height, 60)          \
  X(VideoFrame, strides, 64)         \
  X(VideoFrame, keyFrame, 80)        \
  X(VideoFrame, startTime, 112)      \
  X(VideoFrame, displayTime, 120)    \
  X(VideoFrame, duration, 128)       \
  X(DecoderInfo, fourCC, 256)        \
  X(DecoderInfo, majorType, 260)     \
  X(DecoderInfo, typeFlags, 264)     \
  X(DecoderInfo, probe, 272)         \
  X(DecoderInfo, reservedEntry, 280) \
  X(DecoderInfo, create, 288)        \
  X(DecoderInfo, push, 296)          \
  X(DecoderInfo, pull, 304)          \
  X(DecoderInfo, flush, 312)         \
  X(DecoderInfo, destroy, 320)

#define KELM_RECORD_SIZES(X) \
  X(MediaPacket, 48)         \
  X(VideoFormat, 40)         \
  X(MediaFormat, 456)        \
  X(VideoFrame, 136)         \
  X(DecoderInfo, 328)

#ifdef __cplusplus
#define KELM_STATIC_ASSERT static_assert
#else
#define KELM_STATIC_ASSERT _Static_assert
#endif

#define KELM_CHECK_OFFSET(type, field, off) \
  KELM_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " offset");
#define KELM_CHECK_SIZE(type, size) KELM_STATIC_ASSERT(sizeof(type) == (size), #type " size");
KELM_RECORD_LAYOUT(KELM_CHECK_OFFSET)
KELM_RECORD_SIZES(KELM_CHECK_SIZE)
KELM_STATIC_ASSERT(sizeof(TimeCode) == 8, "TimeCode size");
KELM_STATIC_ASSERT(sizeof(void*) == 8, "the host is a 64-bit process");
#undef KELM_CHECK_OFFSET
#undef KELM_CHECK_SIZE

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KELM_HOST_HOSTRECORDS_H
