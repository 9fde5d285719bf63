// SPDX-License-Identifier: GPL-2.0-or-later
#include "decoder/MpegDecoder.h"

#include <limits>
#include <new>

extern "C" {
#include <inttypes.h>

#include "mpeg2.h"
}

namespace kelm {

namespace {

// The library's process-wide tables (IDCT, motion compensation) are set up
// lazily by the first mpeg2_init, which is not safe when two threads create
// decoders at once: one may decode with tables that are not filled yet. Set
// them up exactly once, before any decoder exists.
void SetUpLibraryOnce() {
  static const bool ready = (mpeg2_accel(MPEG2_ACCEL_DETECT), true);
  (void)ready;
}

constexpr uint32_t kCodingTypeMask = 7;
constexpr uint32_t kIntraCoded = 1;

// Whether the picture shown repeats its first field (3:2 pulldown), from
// its own first picture coding extension as the library keeps it with the
// picture: both flags in a frame picture of an interlaced sequence, three
// frame periods (six fields) in a progressive sequence. The library records
// neither flag for field pictures, so a field pair is never repeated.
bool RepeatsFirstField(const mpeg2_sequence_t& sequence, const mpeg2_picture_t& picture) {
  if ((sequence.flags & SEQ_FLAG_PROGRESSIVE_SEQUENCE) != 0) return picture.nb_fields == 6;
  constexpr uint32_t kBoth = PIC_FLAG_TOP_FIELD_FIRST | PIC_FLAG_REPEAT_FIRST_FIELD;
  return picture.nb_fields != 1 && (picture.flags & kBoth) == kBoth;
}

}  // namespace

MpegDecoder::~MpegDecoder() { Close(); }

mpeg2dec_t* MpegDecoder::Open(const MediaFormat& format) {
  Close();
  scratch = new uint8_t[kInitialScratch];
  scratchCapacity = kInitialScratch;
  SetUpLibraryOnce();
  decoder = mpeg2_init();
  frame = new VideoFrame;
  frame->header0 = 2;
  frame->header1 = 1;
  frame->header2 = 2;
  frame->reserved = 0;
  frame->width = format.video.width;
  frame->height = format.video.height;
  frame->strides[0] = format.video.width;
  frame->strides[1] = frame->strides[2] =
      static_cast<int32_t>((static_cast<int64_t>(format.video.width) + 1) / 2);
  fedBytes = 0;
  clock.Start(format.video.frameRate);
  references.Forget();
  restartPending = false;
  sequenceChangePending = false;
  return decoder;
}

void MpegDecoder::Close() {
  if (decoder != nullptr) {
    mpeg2_close(decoder);
    decoder = nullptr;
  }
  if (frame != nullptr) {
    frame->planes[0] = frame->planes[1] = frame->planes[2] = nullptr;
    delete frame;
    frame = nullptr;
  }
  // Freed only after the library, which may still point into it.
  delete[] scratch;
  scratch = nullptr;
  scratchCapacity = 0;
  blockEnd = nullptr;
  chroma.Release();
  repeatPending = 0;
  queue.Reset();
}

int32_t MpegDecoder::Push(const MediaPacket& packet) {
  if (packet.size == 0) return 1;
  // A packet whose offset lies beyond its size breaks the host's contract;
  // it is taken as an empty payload, and no byte outside it is touched.
  if (packet.offset > packet.size || packet.data == nullptr) return 0;
  const uint32_t length = packet.size - packet.offset;
  if (length == 0 || length > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return 0;
  const uint8_t* payload = packet.data + packet.offset;

  // The clock filters a copy of itself, committed once the payload is
  // queued: a packet that cannot be queued leaves the instance as it was.
  FrameClock filtered = clock;
  const TimeCode t = filtered.Filter(packet.timeCode);
  if (queue.Put(payload, static_cast<int32_t>(length), t) != static_cast<int32_t>(length)) return 0;
  clock = filtered;
  return 0;
}

void MpegDecoder::Flush() {
  if (decoder != nullptr) {
    // After STATE_INVALID_END the next parse installs the new sequence and
    // frees the old one's buffers, without taking input. A reset would skip
    // that and leave the old buffers under the new sequence's geometry.
    if (restartPending && sequenceChangePending) mpeg2_parse(decoder);
    mpeg2_reset(decoder, 0);
    mpeg2_reset_sequence(decoder);
  }
  queue.Reset();
  clock.Reset();
  repeatPending = 0;
  fedBytes = 0;
  references.Forget();
  restartPending = false;
  sequenceChangePending = false;
}

bool MpegDecoder::Feed() {
  const int32_t n = queue.Available();
  if (n <= 0) return false;
  if (n > scratchCapacity) {
    // Grow by whole steps; the library has consumed the old block.
    const int64_t steps =
        (static_cast<int64_t>(n) - scratchCapacity + kScratchStep - 1) / kScratchStep;
    const int64_t capacity = scratchCapacity + steps * kScratchStep;
    if (capacity > std::numeric_limits<int32_t>::max()) return false;
    uint8_t* grown = new (std::nothrow) uint8_t[static_cast<size_t>(capacity)];
    if (grown == nullptr) return false;
    delete[] scratch;
    scratch = grown;
    scratchCapacity = static_cast<int32_t>(capacity);
  }
  const int32_t got = queue.Read(scratch, n);
  fedBytes += got;
  blockEnd = scratch + got;
  mpeg2_buffer(decoder, scratch, blockEnd);
  return true;
}

FrameClock::Stamp MpegDecoder::Account(const mpeg2_info_s* info) {
  // Bytes the library took in since the previous delivery; what is left of
  // its current block counts toward the next one.
  const int32_t remaining = mpeg2_data_comsume(decoder);
  int64_t consumed = fedBytes - remaining;
  fedBytes = remaining;
  if (consumed < 0) consumed = 0;
  if (consumed > std::numeric_limits<int32_t>::max())
    consumed = std::numeric_limits<int32_t>::max();
  const uint32_t framePeriod = info->sequence != nullptr ? info->sequence->frame_period : 0;
  return clock.StampFrame(queue, static_cast<int32_t>(consumed), framePeriod);
}

void MpegDecoder::KeepSequenceAfterEmptyEnd() {
  // Drop the end code's effect (the restart it schedules) but none of the
  // input behind it: the unconsumed rest of the block is handed back.
  const int32_t remaining = mpeg2_data_comsume(decoder);
  mpeg2_reset(decoder, 0);
  mpeg2_reset_sequence(decoder);
  if (remaining > 0) mpeg2_buffer(decoder, blockEnd - remaining, blockEnd);
  restartPending = false;
}

bool MpegDecoder::PresentPlanes(const mpeg2_info_s* info) {
  const mpeg2_sequence_t& sequence = *info->sequence;
  const mpeg2_fbuf_t& shown = *info->display_fbuf;
  frame->planes[0] = shown.buf[0];
  const int32_t width = static_cast<int32_t>(sequence.width) / 2;
  const int32_t height = static_cast<int32_t>(sequence.height) / 2;
  const auto chromaWidth = static_cast<int32_t>(sequence.chroma_width);
  const auto chromaHeight = static_cast<int32_t>(sequence.chroma_height);
  if (chromaWidth == width && chromaHeight == height) {
    frame->planes[1] = shown.buf[1];
    frame->planes[2] = shown.buf[2];
    return true;
  }
  if (!chroma.Reserve(width, height)) {
    frame->planes[0] = frame->planes[1] = frame->planes[2] = nullptr;
    return false;
  }
  const bool progressive = (sequence.flags & SEQ_FLAG_PROGRESSIVE_SEQUENCE) != 0 ||
                           (info->display_picture->flags & PIC_FLAG_PROGRESSIVE_FRAME) != 0;
  HalveChroma(shown.buf[1], chromaWidth, chromaHeight, progressive, chroma.Cb(), width, height);
  HalveChroma(shown.buf[2], chromaWidth, chromaHeight, progressive, chroma.Cr(), width, height);
  frame->planes[1] = chroma.Cb();
  frame->planes[2] = chroma.Cr();
  return true;
}

MpegDecoder::Delivery MpegDecoder::Deliver(const mpeg2_info_s* info) {
  const FrameClock::Stamp stamp = Account(info);

  // A picture predicted from pictures this instance does not have is used
  // up but not delivered, and parsing goes on so that the pictures behind
  // it still come out before the next null.
  const mpeg2_sequence_t* sequence = info->sequence;
  if (sequence == nullptr || info->display_picture == nullptr ||
      !references.IsValid(info->display_fbuf)) {
    return Delivery::kUsedUp;
  }

  // Without memory for converted chroma the picture is used up but not
  // delivered, like one that lacks its references.
  if (!PresentPlanes(info)) return Delivery::kUsedUp;
  frame->width = static_cast<int32_t>(sequence->picture_width);
  frame->height = static_cast<int32_t>(sequence->picture_height);
  frame->strides[0] = static_cast<int32_t>(sequence->width);
  frame->strides[1] = frame->strides[2] = (static_cast<int32_t>(sequence->width) + 1) / 2;
  frame->keyFrame = (info->display_picture->flags & kCodingTypeMask) == kIntraCoded ? 1 : 0;
  frame->startTime = stamp.start;
  frame->displayTime = stamp.start;
  frame->duration = stamp.duration;
  frame->reserved = 0;

  // Pictures taller than five times their width are dropped.
  if (static_cast<int64_t>(frame->width) * 5 < frame->height) return Delivery::kRefused;
  // The appended repeat_first_field and top_field_first describe the
  // picture parsed last, which is not the one shown when a held-back
  // reference picture comes out; the shown picture's own flags decide.
  if (RepeatsFirstField(*sequence, *info->display_picture)) repeatPending = 1;
  return Delivery::kFrame;
}

VideoFrame* MpegDecoder::NextFrame() {
  if (frame == nullptr) return nullptr;
  if (repeatPending) {
    // The second delivery of a picture whose first field is repeated with
    // the top field first (3:2 pulldown), one frame duration later.
    repeatPending = 0;
    frame->startTime = clock.StampRepeat();
    frame->displayTime = frame->startTime;
    return frame;
  }
  if (decoder == nullptr) return nullptr;

  const mpeg2_info_t* info = mpeg2_info(decoder);
  for (;;) {
    if (restartPending) {
      // This parse frees the ended sequence's frame buffers; the library
      // later allocates fresh ones that hold nothing decoded, and makes up
      // the references of pictures whose sequence lost its I picture.
      references.Restart();
      restartPending = false;
      sequenceChangePending = false;
    }
    switch (mpeg2_parse(decoder)) {
      case STATE_BUFFER:
        if (!Feed()) return nullptr;
        continue;
      case STATE_GOP:
        references.OnGroupOfPictures(info->gop != nullptr &&
                                     (info->gop->flags & GOP_FLAG_CLOSED_GOP) != 0);
        continue;
      case STATE_PICTURE:
        references.OnPicture(
            info->current_fbuf,
            info->current_picture != nullptr ? info->current_picture->flags & kCodingTypeMask : 0);
        continue;
      case STATE_SLICE:
        break;
      case STATE_END:
        if (!references.HasDecoded()) {
          // A sequence end code that ends no picture decoded since the last
          // flush or restart (a seek to just before the end of a stream, or
          // garbage): whatever the library names is stale (its buffer may
          // already be freed), and restarting would retire the sequence that
          // the flush republished. Account for it and go on.
          if (info->display_fbuf != nullptr) Account(info);
          KeepSequenceAfterEmptyEnd();
          continue;
        }
        restartPending = true;
        break;
      case STATE_INVALID_END:
        // At a size change the library ends the old sequence with
        // STATE_INVALID_END and names its last picture, still described by
        // the old sequence record: deliver it as at STATE_END.
        restartPending = true;
        sequenceChangePending = true;
        break;
      default:
        continue;
    }
    if (info->display_fbuf == nullptr) continue;
    switch (Deliver(info)) {
      case Delivery::kFrame:
        return frame;
      case Delivery::kRefused:
        return nullptr;
      case Delivery::kUsedUp:
        continue;
    }
  }
}

MpegDecoder::State MpegDecoder::Inspect() {
  return State{decoder,
               frame,
               repeatPending,
               clock.LastStartTime(),
               queue.Available(),
               scratchCapacity,
               fedBytes,
               clock.FrameDuration(),
               clock.LastInputTime(),
               clock.RejectedTimeCodes()};
}

}  // namespace kelm
