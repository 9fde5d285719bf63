/* SPDX-License-Identifier: GPL-2.0-or-later */
#include "tests/mpeg2ext/DecoderPeek.h"

/* The library's own configuration first, as in each of its files. */
#include "config.h"

#include "attributes.h"
#include "mpeg2_internal.h"

/* Exposes members, size and byte offsets of the library's decoder record to tests that see it only
   through the public header. The accessors read the live record, so their results change as
   parsing proceeds. */
unsigned KelmPeekSequenceWidth(const mpeg2dec_t* decoder) { return decoder->sequence.width; }

unsigned KelmPeekNewSequenceWidth(const mpeg2dec_t* decoder) { return decoder->new_sequence.width; }

const mpeg2_sequence_t* KelmPeekSequenceRecord(const mpeg2dec_t* decoder) {
  return &decoder->sequence;
}

size_t KelmPeekDecoderSize(void) { return sizeof(mpeg2dec_t); }

size_t KelmPeekSequenceWidthOffset(void) {
  /* The sum counts from the start of the decoder record, since the width sits inside a nested
     record. */
  return offsetof(mpeg2dec_t, sequence) + offsetof(mpeg2_sequence_t, width);
}

size_t KelmPeekInfoSequenceOffset(void) {
  return offsetof(mpeg2dec_t, info) + offsetof(mpeg2_info_t, sequence);
}
