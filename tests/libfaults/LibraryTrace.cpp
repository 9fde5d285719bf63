// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/libfaults/LibraryTrace.h"

#include <algorithm>
#include <cstdio>

namespace kelm::test {

namespace {

// Turns one parser state into one line of text. Only the sequence and picture states read `info`,
// and a missing record becomes text of its own instead of a null dereference. The header values
// are part of the line, so two traces with equal events also agree on what was parsed, not just on
// the order of states.
std::string Describe(mpeg2_state_t state, const mpeg2_info_t* info) {
  char text[256];
  const mpeg2_sequence_t* s = info->sequence;
  const mpeg2_picture_t* p = info->current_picture;
  switch (state) {
    case STATE_SEQUENCE:
    case STATE_SEQUENCE_REPEATED:
    case STATE_SEQUENCE_MODIFIED:
      if (s == nullptr) return "SEQUENCE without record";
      std::snprintf(text, sizeof text,
                    "SEQUENCE(%d) %ux%u coded %ux%u display %ux%u flags %x aspect %u:%u "
                    "colour %u/%u/%u profile %x",
                    static_cast<int>(state), s->picture_width, s->picture_height, s->width,
                    s->height, s->display_width, s->display_height, s->flags, s->pixel_width,
                    s->pixel_height, s->colour_primaries, s->transfer_characteristics,
                    s->matrix_coefficients, s->profile_level_id);
      return text;
    case STATE_GOP:
      return "GOP";
    case STATE_PICTURE:
    case STATE_PICTURE_2ND:
      if (p == nullptr) return "PICTURE without record";
      std::snprintf(text, sizeof text, "PICTURE(%d) flags %x fields %u offsets %d,%d %d,%d %d,%d",
                    static_cast<int>(state), p->flags, p->nb_fields, p->display_offset[0].x,
                    p->display_offset[0].y, p->display_offset[1].x, p->display_offset[1].y,
                    p->display_offset[2].x, p->display_offset[2].y);
      return text;
    case STATE_SLICE_1ST:
      return "SLICE_1ST";
    case STATE_SLICE:
      return "SLICE";
    case STATE_END:
      return "END";
    case STATE_INVALID:
      return "INVALID";
    case STATE_INVALID_END:
      return "INVALID_END";
    default:
      std::snprintf(text, sizeof text, "STATE %d", static_cast<int>(state));
      return text;
  }
}

// The caller must have checked `sequence` and `display_fbuf` for null. Strides come from the coded
// size but width and height from the picture size, so the padding up to whole macroblocks stays
// out of the frame's dimensions.
FrameDigest Digest(const mpeg2_info_t* info) {
  const mpeg2_sequence_t* seq = info->sequence;
  KelmDecodedFrame frame{};
  for (int i = 0; i < 3; ++i) frame.planes[i] = info->display_fbuf->buf[i];
  frame.width = static_cast<int32_t>(seq->picture_width);
  frame.height = static_cast<int32_t>(seq->picture_height);
  frame.strides[0] = static_cast<int32_t>(seq->width);
  frame.strides[1] = frame.strides[2] = static_cast<int32_t>(seq->chroma_width);
  // Equal chroma and luma widths mean no horizontal subsampling. Otherwise the picture width is
  // halved, rounding up: a 45 pixel picture coded 48 wide, with chroma 24 wide, gives 23.
  frame.chromaWidth = static_cast<int32_t>(
      seq->chroma_width == seq->width ? seq->picture_width : (seq->picture_width + 1) / 2);
  frame.chromaHeight = static_cast<int32_t>(
      seq->chroma_height == seq->height ? seq->picture_height : (seq->picture_height + 1) / 2);
  return {frame.width, frame.height, HashFrame(frame)};
}

}  // namespace

// Runs the parser until it asks for input and none is left. `info` is fetched once and read again
// after each parse call, as the library updates it in place.
LibraryTrace TraceDecode(const std::vector<uint8_t>& stream, size_t chunk) {
  LibraryTrace trace;
  mpeg2dec_t* decoder = mpeg2_init();
  if (decoder == nullptr) {
    trace.events.push_back("mpeg2_init failed");
    return trace;
  }
  // The library reads its input in place; it gets a copy it may keep.
  std::vector<uint8_t> copy(stream);
  if (chunk == 0) chunk = std::max<size_t>(copy.size(), 1);
  const mpeg2_info_t* info = mpeg2_info(decoder);
  // Frame buffers named as the target of a picture since the sequence began.
  std::vector<const mpeg2_fbuf_t*> decoded;
  size_t fed = 0;
  for (;;) {
    const mpeg2_state_t state = mpeg2_parse(decoder);
    if (state == STATE_BUFFER) {
      // Ten bytes in blocks of four go in as 4, 4 and 2; the next request finds 0 left and ends
      // the loop. An empty stream ends at its first request.
      const size_t n = std::min(chunk, copy.size() - fed);
      if (n == 0) break;
      mpeg2_buffer(decoder, copy.data() + fed, copy.data() + fed + n);
      fed += n;
      continue;
    }
    trace.events.push_back(Describe(state, info));
    if (state == STATE_INVALID) ++trace.invalidStates;
    // Pointers kept from an earlier sequence could otherwise vouch for a buffer that the new one
    // has not decoded into.
    if (state == STATE_SEQUENCE) decoded.clear();
    if ((state == STATE_PICTURE || state == STATE_PICTURE_2ND) && info->current_fbuf != nullptr) {
      // A buffer may be entered twice, once for each field; only membership is tested.
      decoded.push_back(info->current_fbuf);
    }
    // STATE_SLICE_1ST is left out because the second field of that frame is still to come.
    const bool released = state == STATE_SLICE || state == STATE_END || state == STATE_INVALID_END;
    if (released && info->display_fbuf != nullptr && info->sequence != nullptr &&
        std::find(decoded.begin(), decoded.end(), info->display_fbuf) != decoded.end()) {
      // Hashed at once, since the library may decode a later picture into the same buffer.
      trace.frames.push_back(Digest(info));
      trace.frameTypes.push_back(info->display_picture != nullptr
                                     ? static_cast<int>(info->display_picture->flags & 7)
                                     : 0);
    }
  }
  mpeg2_close(decoder);
  return trace;
}

// The hooks apply to the whole library, not to one decoder, so this object must outlive every
// decoder created under it.
ScopedMallocHooks::ScopedMallocHooks(void* (*allocate)(unsigned, mpeg2_alloc_t),
                                     int (*release)(void*)) {
  mpeg2_malloc_hooks(allocate, release);
}

// Null hooks bring back the library's own allocator, not hooks installed earlier, so scopes must
// not be nested.
ScopedMallocHooks::~ScopedMallocHooks() { mpeg2_malloc_hooks(nullptr, nullptr); }

}  // namespace kelm::test
