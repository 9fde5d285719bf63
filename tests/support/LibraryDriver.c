/* SPDX-License-Identifier: GPL-2.0-or-later */
#include "tests/support/LibraryDriver.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "mpeg2.h"

/* Feeds a stream to libmpeg2 and passes each picture it releases to a callback. The driver loop
   reacts to the state that mpeg2_parse returns: it supplies the next block, notes GOP and picture
   headers, or calls Report, which copies the display picture's fields into a flat record. The
   record points into the library's buffers, so a callback must use or copy the samples before it
   returns. */
static void Report(const mpeg2_info_t* info, mpeg2_state_t state, int closedGop,
                   KelmFrameCallback callback, void* context) {
  const mpeg2_sequence_t* seq = info->sequence;
  KelmDecodedFrame frame;
  frame.planes[0] = info->display_fbuf->buf[0];
  frame.planes[1] = info->display_fbuf->buf[1];
  frame.planes[2] = info->display_fbuf->buf[2];
  frame.width = (int32_t)seq->picture_width;
  frame.height = (int32_t)seq->picture_height;
  frame.strides[0] = (int32_t)seq->width;
  frame.strides[1] = frame.strides[2] = (int32_t)seq->chroma_width;
  /* Equal coded widths mean chroma is not subsampled across. Otherwise the visible width is halved
     and rounded up, so a picture 175 wide has 88 chroma samples per row. */
  frame.chromaWidth = (int32_t)(seq->chroma_width == seq->width ? seq->picture_width
                                                                 : (seq->picture_width + 1) / 2);
  frame.chromaHeight = (int32_t)(seq->chroma_height == seq->height ? seq->picture_height
                                                                   : (seq->picture_height + 1) / 2);
  frame.codingType = info->display_picture ? (int32_t)(info->display_picture->flags & 7) : 0;
  frame.codedHeight = (int32_t)seq->height;
  frame.codedChromaHeight = (int32_t)seq->chroma_height;
  frame.sequenceFlags = seq->flags;
  frame.pictureFlags = info->display_picture ? info->display_picture->flags : 0;
  frame.nbFields = info->display_picture ? info->display_picture->nb_fields : 0;
  frame.closedGop = closedGop;
  frame.state = (int32_t)state;
  if (callback) callback(context, &frame);
}

int KELM_DRIVER_NAME(const uint8_t* data, size_t size, size_t chunk, int appendEnd,
                     KelmFrameCallback callback, void* context) {
  static const uint8_t kEnd[4] = {0, 0, 1, 0xb7};
  mpeg2dec_t* decoder = mpeg2_init();
  const mpeg2_info_t* info;
  uint8_t* copy;
  size_t total = size + (appendEnd ? 4 : 0);
  size_t fed = 0;
  int frames = 0;
  int decoded = 0; /* a picture was set up since the sequence (re)started */
  int closedGop = -1;

  if (!decoder) return -1;
  /* The library reads the block in place; keep one writable copy. */
  copy = (uint8_t*)malloc(total ? total : 1);
  if (!copy) {
    mpeg2_close(decoder);
    return -1;
  }
  if (size) memcpy(copy, data, size);
  if (appendEnd) memcpy(copy + size, kEnd, 4);
  if (chunk == 0) chunk = total ? total : 1;
  /* The pointer refers to a record inside the decoder that parsing updates, so one call before the
     loop is enough. */
  info = mpeg2_info(decoder);
  for (;;) {
    mpeg2_state_t state = mpeg2_parse(decoder);
    if (state == STATE_BUFFER) {
      /* With 10 bytes in all and a chunk of 4, the blocks are 4, 4 and 2 bytes; the next request
         finds 0 left and ends the loop. */
      size_t n = total - fed < chunk ? total - fed : chunk;
      if (n == 0) break;
      mpeg2_buffer(decoder, copy + fed, copy + fed + n);
      fed += n;
    } else if (state == STATE_GOP) {
      closedGop = info->gop && (info->gop->flags & GOP_FLAG_CLOSED_GOP) ? 1 : 0;
    } else if (state == STATE_PICTURE) {
      decoded = 1;
    } else if ((state == STATE_SLICE || state == STATE_END || state == STATE_INVALID_END) &&
               info->display_fbuf && info->sequence) {
      /* A sequence that ends before any picture names a frame buffer that
       * was never allocated. */
      if (decoded) {
        Report(info, state, closedGop, callback, context);
        frames++;
      }
    }
    /* This comes after the report because the end state itself can release the last picture;
       clearing the flag earlier would drop it. */
    if (state == STATE_END || state == STATE_INVALID_END) decoded = 0;
  }
  mpeg2_close(decoder);
  free(copy);
  return frames;
}
