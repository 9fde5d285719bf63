// SPDX-License-Identifier: GPL-2.0-or-later
#include "decoder/DecoderEntryPoints.h"

#include <memory>
#include <new>

#include "decoder/MpegDecoder.h"

using kelm::MpegDecoder;

namespace {
MpegDecoder* Instance(DecoderHandle handle) { return static_cast<MpegDecoder*>(handle); }
}  // namespace

extern "C" DecoderHandle CreateDecoder(const MediaFormat* format) {
  if (format == nullptr) return nullptr;
  try {
    std::unique_ptr<MpegDecoder> instance(new MpegDecoder);
    // An instance without a library decoder could never deliver a frame
    // while its queue kept growing: no instance then.
    if (instance->Open(*format) == nullptr) return nullptr;
    return instance.release();
  } catch (...) {
    return nullptr;
  }
}

extern "C" int32_t PushPacket(DecoderHandle handle, const MediaPacket* packet) {
  if (handle == nullptr || packet == nullptr) return 0;
  try {
    return Instance(handle)->Push(*packet);
  } catch (...) {
    return 0;
  }
}

extern "C" VideoFrame* PullFrame(DecoderHandle handle) {
  if (handle == nullptr) return nullptr;
  try {
    // NextFrame returns the record only once its planes are set.
    return Instance(handle)->NextFrame();
  } catch (...) {
    return nullptr;
  }
}

extern "C" void FlushDecoder(DecoderHandle handle) {
  if (handle == nullptr) return;
  Instance(handle)->Flush();
}

extern "C" void DestroyDecoder(DecoderHandle handle) {
  if (handle == nullptr) return;
  delete Instance(handle);
}
