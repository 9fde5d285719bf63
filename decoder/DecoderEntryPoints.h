// SPDX-License-Identifier: GPL-2.0-or-later
// The entry points through which the host creates, feeds, drains, flushes
// and destroys decoder instances. Plain C-callable functions over raw
// pointers: each tests its pointers first, reports only through its result,
// and lets no C++ exception escape into the host.
#ifndef KELM_DECODER_DECODERENTRYPOINTS_H
#define KELM_DECODER_DECODERENTRYPOINTS_H

#include "host/HostRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

// A new decoder instance for the stream that `format` describes (only
// video.width, video.height and video.frameRate are read), or null when
// `format` is null or memory runs out. The host owns the format.
DecoderHandle CreateDecoder(const MediaFormat* format);

// Copies the packet's payload (data[offset] to data[size - 1]) and time
// code into the instance's queue; the host may reuse the packet at once.
// Returns 1 when size is 0 (nothing else of the packet is read), else 0:
// queued, or refused for a null pointer, an empty payload, an offset beyond
// the size, or a payload that could not be queued.
int32_t PushPacket(DecoderHandle handle, const MediaPacket* packet);

// The next decoded frame, or null when more input is needed. The record is
// the instance's own; it and its planes stay valid until the next
// PullFrame, FlushDecoder or DestroyDecoder on this instance.
VideoFrame* PullFrame(DecoderHandle handle);

// Discards all queued input and picture state, for instance on a seek.
void FlushDecoder(DecoderHandle handle);

// Destroys the instance; the handle is invalid afterwards.
void DestroyDecoder(DecoderHandle handle);

#ifdef __cplusplus
}
#endif

#endif  // KELM_DECODER_DECODERENTRYPOINTS_H
