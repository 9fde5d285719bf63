/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * mpeg2ext.c
 * Extensions to libmpeg2 that the decoder instances rely on, written in the
 * library's own style and compiled against its internal header.
 */

#include "config.h"

#include <stddef.h>
#include <inttypes.h>

#include "mpeg2.h"
#include "attributes.h"
#include "mpeg2_internal.h"

/*
 * Bytes at the end of the block last given to mpeg2_buffer that the parser
 * has not consumed yet. 0 after STATE_BUFFER, mpeg2_init and mpeg2_reset.
 * Callers hand over blocks shorter than 2 GiB, so the result fits an int.
 * The name, "comsume" included, is the one the host-facing interface fixes.
 */
int mpeg2_data_comsume (const mpeg2dec_t * mpeg2dec)
{
    return (int) (mpeg2dec->buf_end - mpeg2dec->buf_start);
}

/*
 * Publishes the sequence again when a sequence end code has retired it, so
 * that after a reset decoding resumes at the next group of pictures or
 * picture instead of waiting for a sequence header. The header search
 * accepts those start codes only while sequence.width is set.
 *
 * Nothing changes when a sequence is in force, when no sequence header has
 * been parsed, or when the header parsed last never completed: its values
 * never reached the sequence record, which must not be handed out then.
 */
void mpeg2_reset_sequence (mpeg2dec_t * mpeg2dec)
{
    if (mpeg2dec->info.sequence != NULL)
	return;
    if (mpeg2dec->new_sequence.width == (unsigned)-1)
	return;
    if (!mpeg2dec->new_sequence_finalized)
	return;
    mpeg2dec->sequence.width = mpeg2dec->new_sequence.width;
    mpeg2dec->info.sequence = &(mpeg2dec->sequence);
}
