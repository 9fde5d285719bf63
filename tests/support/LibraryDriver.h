// SPDX-License-Identifier: GPL-2.0-or-later
// A plain driver of libmpeg2 for tests: feeds a whole stream and reports
// every picture the library releases for display. The same source is built
// against the patched library (KelmDecodePatched) and against the pristine
// one (KelmDecodePristine), so tests can compare the two bit for bit.
#ifndef KELM_TESTS_SUPPORT_LIBRARYDRIVER_H
#define KELM_TESTS_SUPPORT_LIBRARYDRIVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KelmDecodedFrame {
  const uint8_t* planes[3];
  int32_t width;   // picture_width
  int32_t height;  // picture_height
  int32_t strides[3];
  int32_t chromaWidth;   // visible chroma samples per row
  int32_t chromaHeight;  // visible chroma rows
  int32_t codingType;    // 1 I, 2 P, 3 B, 4 D
  int32_t state;         // the mpeg2_state_t at which it was released
  // The whole planes as the library allocated them: coded luma rows, and
  // chroma planes of strides[1] x codedChromaHeight samples.
  int32_t codedHeight;
  int32_t codedChromaHeight;
  uint32_t sequenceFlags;  // SEQ_FLAG_*
  uint32_t pictureFlags;   // PIC_FLAG_* of the picture shown
  uint32_t nbFields;       // its nb_fields
  int32_t closedGop;       // the closed_gop flag of the GOP header parsed last; -1: none
} KelmDecodedFrame;

typedef void (*KelmFrameCallback)(void* context, const KelmDecodedFrame* frame);

// Decodes data[0, size), handing it to the library in blocks of `chunk`
// bytes (0: the whole stream at once), then, when appendEnd is set, a
// sequence end code so that the last reference picture comes out. Pictures
// are reported at STATE_SLICE, STATE_END and STATE_INVALID_END whenever the
// library names a display buffer. Returns the number of frames reported.
int KelmDecodePatched(const uint8_t* data, size_t size, size_t chunk, int appendEnd,
                      KelmFrameCallback callback, void* context);
int KelmDecodePristine(const uint8_t* data, size_t size, size_t chunk, int appendEnd,
                       KelmFrameCallback callback, void* context);

#ifdef __cplusplus
}
#endif

#endif  // KELM_TESTS_SUPPORT_LIBRARYDRIVER_H
