// SPDX-License-Identifier: GPL-2.0-or-later
/* White-box views of libmpeg2's decoder record for the tests of the
 * extensions: the members that the extensions read and write, and the
 * record's bytes as a whole so that a test can show that a call changed
 * nothing. Compiled in C against the library's internal header. */
#ifndef KELM_TESTS_MPEG2EXT_DECODERPEEK_H
#define KELM_TESTS_MPEG2EXT_DECODERPEEK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's header declares its functions without C++ linkage. */
#include <inttypes.h>

#include "mpeg2.h"

/* sequence.width: (unsigned)-1 while no sequence is in force. */
unsigned KelmPeekSequenceWidth(const mpeg2dec_t* decoder);
/* new_sequence.width: the coded width of the sequence header parsed last. */
unsigned KelmPeekNewSequenceWidth(const mpeg2dec_t* decoder);
/* The address of the decoder's own sequence record. */
const mpeg2_sequence_t* KelmPeekSequenceRecord(const mpeg2dec_t* decoder);

/* sizeof (mpeg2dec_t), and the offsets of the two members that
 * mpeg2_reset_sequence may write. */
size_t KelmPeekDecoderSize(void);
size_t KelmPeekSequenceWidthOffset(void);
size_t KelmPeekInfoSequenceOffset(void);

#ifdef __cplusplus
}
#endif

#endif /* KELM_TESTS_MPEG2EXT_DECODERPEEK_H */
