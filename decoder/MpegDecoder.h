// SPDX-License-Identifier: GPL-2.0-or-later
// One decoder instance per stream: a libmpeg2 decoder, the queue of pushed
// bytes and their time codes, the frame clock, the scratch block through
// which queued bytes reach the library, and the one VideoFrame record
// handed to the host.
//
// Feed/drain loop, as the host drives it through the entry points:
//
//   DecoderHandle d = CreateDecoder(&format);
//   for (const MediaPacket& packet : packets) {
//     PushPacket(d, &packet);
//     while (VideoFrame* f = PullFrame(d)) Show(*f);
//   }
//   // A sequence end code releases the pictures the library holds back.
//   static const uint8_t kEnd[4] = {0x00, 0x00, 0x01, 0xb7};
//   MediaPacket end = {};
//   end.timeCode = KELM_NO_TIME;
//   end.data = kEnd;
//   end.size = sizeof kEnd;
//   PushPacket(d, &end);
//   while (VideoFrame* f = PullFrame(d)) Show(*f);
//   DestroyDecoder(d);
//
// A null from PullFrame means "push more input" (or, rarely, that a picture
// taller than five times its width was dropped). The frame record and the
// pixels it points to stay valid until the next PullFrame, FlushDecoder or
// DestroyDecoder on the same instance. Calls on one instance are made one at
// a time; instances share nothing.
#ifndef KELM_DECODER_MPEGDECODER_H
#define KELM_DECODER_MPEGDECODER_H

#include <cstdint>

#include "decoder/ChromaPlanes.h"
#include "decoder/FrameClock.h"
#include "decoder/ReferenceTracker.h"
#include "host/HostRecords.h"
#include "stream/TimeCodeBufferStream.h"

struct mpeg2dec_s;
struct mpeg2_info_s;

namespace kelm {

class MpegDecoder {
 public:
  // The scratch block's size after Open, and the step by which it grows.
  static constexpr int32_t kInitialScratch = 1048576;
  static constexpr int32_t kScratchStep = 10240;

  // `queueLimit` caps the bytes the queue's ring may hold; a packet that
  // does not fit under it is dropped. Lowered by tests.
  explicit MpegDecoder(int32_t queueLimit = BufferStream::kMaxCapacity) : queue(queueLimit) {}
  // Closes the instance; the queue is destroyed after it.
  // The host-facing layout fixes the virtual slots: this destructor, then NextFrame.
  virtual ~MpegDecoder();
  MpegDecoder(const MpegDecoder&) = delete;
  MpegDecoder& operator=(const MpegDecoder&) = delete;

  // The next frame for the host, or null when the queued input runs out
  // before a picture is ready. May throw std::bad_alloc; the instance stays
  // usable then.
  virtual VideoFrame* NextFrame();

  // (Re)initialises the instance for a stream described by `format`:
  // releases what it held, allocates the scratch block and the frame record,
  // creates the library decoder and returns it (null when the library could
  // not allocate one). Throws std::bad_alloc when memory runs out.
  mpeg2dec_s* Open(const MediaFormat& format);
  // Releases the library decoder, the frame record and the scratch block,
  // and empties the queue. Leaves the frame clock alone.
  void Close();

  // Queues a packet's payload with its (filtered) time code. Returns 1 when
  // the packet's size is 0, else 0. May throw std::bad_alloc, leaving the
  // queue as it was.
  int32_t Push(const MediaPacket& packet);
  // Discards all input and picture state; decoding resumes at the next
  // group of pictures or picture that is pushed.
  void Flush();

  // A read-only view of the instance's state, for tests.
  struct State {
    const mpeg2dec_s* decoder;
    const VideoFrame* frame;
    int32_t repeatPending;
    TimeCode lastStartTime;
    int32_t queuedBytes;
    int32_t scratchCapacity;
    int64_t fedBytes;
    int64_t frameDuration;
    TimeCode lastInputTime;
    int32_t rejectedTimeCodes;
  };
  State Inspect();

 private:
  // Hands every queued byte to the library; false when nothing is queued
  // (or the scratch block could not grow).
  bool Feed();
  // Attributes the bytes consumed since the previous picture to the picture
  // the library names now, delivered or not, and stamps it.
  FrameClock::Stamp Account(const mpeg2_info_s* info);
  // How NextFrame goes on after Deliver.
  enum class Delivery {
    kFrame,    // the record holds the picture: hand it to the host
    kUsedUp,   // the picture is not delivered; parsing goes on
    kRefused,  // the picture is too tall: null for this pull
  };
  // Stamps the picture the library names for display and, when it is to be
  // delivered, fills the frame record with it and notes a repeat.
  Delivery Deliver(const mpeg2_info_s* info);
  // Undoes the restart that a sequence end code without pictures schedules.
  void KeepSequenceAfterEmptyEnd();
  // Points the frame's planes at the picture the library names for display.
  // 4:2:0 planes are the library's own; other chroma formats are converted
  // into the instance's 4:2:0 planes. False when those cannot be allocated.
  bool PresentPlanes(const mpeg2_info_s* info);

  mpeg2dec_s* decoder = nullptr;
  VideoFrame* frame = nullptr;
  int32_t repeatPending = 0;
  TimeCodeBufferStream queue;
  uint8_t* scratch = nullptr;
  int32_t scratchCapacity = 0;
  // Bytes handed to the library and not yet attributed to a frame. Kept in
  // 64 bits: a long run of input without pictures must not overflow it.
  int64_t fedBytes = 0;
  FrameClock clock;

  ReferenceTracker references;
  // The last mpeg2_parse reported the end of a sequence; the next one frees
  // the library's frame buffers and restarts.
  bool restartPending = false;
  // ... and the end was a size change: the restart installs the new sequence.
  bool sequenceChangePending = false;
  // One past the last byte of the block last handed to the library.
  uint8_t* blockEnd = nullptr;
  // 4:2:0 chroma planes (Cb, then Cr) for sequences coded 4:2:2 or 4:4:4,
  // allocated when such a sequence's first picture is delivered and kept
  // while the size stays the same.
  ChromaPlanes chroma;
};

}  // namespace kelm

#endif  // KELM_DECODER_MPEGDECODER_H
