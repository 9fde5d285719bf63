/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * stand_in.c
 * Made-up references for the pictures of a sequence whose first I picture
 * was lost (stand_in.h). A stream without errors never begins a sequence
 * with a P or B picture, and decodes exactly as before: what it pays is
 * that the last reference picture of an ended sequence is freed once the
 * next sequence has begun its first reference picture instead of at the
 * end code.
 */

#include "config.h"

#include <stddef.h>
#include <string.h>
#include <inttypes.h>

#include "mpeg2.h"
#include "attributes.h"
#include "mpeg2_internal.h"

/* Luma samples of a grey picture; 128 in both chroma planes is no colour */
#define GREY 128

static void free_kept (mpeg2_stand_in_t * kept)
{
    int i;

    for (i = 0; i < 3; i++)
	if (kept->buf[i] != NULL) {
	    mpeg2_free (kept->buf[i]);
	    kept->buf[i] = NULL;
	}
}

void mpeg2_stand_in_end (mpeg2dec_t * mpeg2dec, int ended)
{
    mpeg2_stand_in_t * kept = &(mpeg2dec->stand_in);
    const mpeg2_fbuf_t * newest;
    int own = !kept->pending;
    int i;

    kept->pending = 1;
    kept->ended = ended && mpeg2dec->sequence.width != (unsigned)-1;
    if (!ended) {
	/* a sequence of another size or delay: nothing kept fits it */
	free_kept (kept);
	return;
    }
    /*
     * A sequence that began no I or P picture of its own leaves what was
     * kept before it (its pictures were predicted from that); buffers the
     * host supplied or that hold converted pictures are not the library's
     * to keep.
     */
    if (!kept->ended || !own || mpeg2dec->custom_fbuf ||
	mpeg2dec->convert_start)
	return;
    /* the newest reference picture, the one shown last (mpeg2_header_end) */
    newest = mpeg2dec->fbuf[mpeg2dec->decoder.coding_type == B_TYPE];
    for (i = mpeg2dec->alloc_index_user; i < mpeg2dec->alloc_index; i++)
	if (newest == &(mpeg2dec->fbuf_alloc[i].fbuf) &&
	    mpeg2dec->fbuf_alloc[i].fbuf.buf[0] != NULL)
	    break;
    if (i >= mpeg2dec->alloc_index)
	return;
    free_kept (kept);
    /* taken out of the buffers that mpeg2_header_state_init frees */
    memcpy (kept->buf, mpeg2dec->fbuf_alloc[i].fbuf.buf, sizeof (kept->buf));
    memset (mpeg2dec->fbuf_alloc[i].fbuf.buf, 0,
	    sizeof (mpeg2dec->fbuf_alloc[i].fbuf.buf));
    kept->stride = mpeg2dec->decoder.stride_frame;
    kept->height = mpeg2dec->sequence.height;
    kept->chroma_format = mpeg2dec->decoder.chroma_format;
}

void mpeg2_stand_in_drop (mpeg2dec_t * mpeg2dec)
{
    free_kept (&(mpeg2dec->stand_in));
    mpeg2dec->stand_in.ended = 0;
    mpeg2dec->stand_in.peeked = 0;
    mpeg2dec->stand_in.pending = 0;
}

/* The resumed sequence's first picture header, from its peeked bytes on. */
static mpeg2_state_t parse_resumed_header (mpeg2dec_t * mpeg2dec)
{
    mpeg2_stand_in_t * s = &(mpeg2dec->stand_in);

    mpeg2dec->chunk_start = mpeg2dec->chunk_ptr = mpeg2dec->chunk_buffer;
    mpeg2dec->user_data_len = 0;
    memcpy (mpeg2dec->chunk_ptr, s->peek, sizeof (s->peek));
    mpeg2dec->chunk_ptr += sizeof (s->peek);
    return mpeg2_parse_header (mpeg2dec);
}

int mpeg2_stand_in_resume (mpeg2dec_t * mpeg2dec)
{
    mpeg2_stand_in_t * s = &(mpeg2dec->stand_in);
    int type;

    if (!s->ended)
	return 0;
    /*
     * Only the sequence an end code retired, and only while its record
     * holds the header parsed last in full: a sequence header parsed since
     * (whole or not) was the next sequence's.
     */
    if (!mpeg2dec->new_sequence_finalized ||
	mpeg2dec->new_sequence.width == (unsigned)-1) {
	s->ended = 0;
	return 0;
    }
    /* the picture's coding type is in the second byte of its header */
    while (s->peeked < (int) sizeof (s->peek)) {
	uint8_t byte;

	if (mpeg2dec->buf_start >= mpeg2dec->buf_end)
	    return -1;
	byte = *mpeg2dec->buf_start++;
	mpeg2dec->bytes_since_tag++;
	/* neither byte can be a start code's value (stand_in.h) */
	mpeg2dec->shift = (mpeg2dec->shift | byte) << 8;
	s->peek[s->peeked++] = byte;
    }
    s->peeked = 0;
    s->ended = 0;
    type = (s->peek[1] >> 3) & 7;
    if (type != P_TYPE && type != B_TYPE)
	return 0;
    mpeg2dec->sequence.width = mpeg2dec->new_sequence.width;
    mpeg2_reset_info (&(mpeg2dec->info));
    mpeg2dec->info.sequence = &(mpeg2dec->sequence);
    mpeg2dec->info.gop = NULL;
    mpeg2dec->state = STATE_SEQUENCE;
    mpeg2dec->action = parse_resumed_header;
    return 1;
}

/* Fills one reference buffer with the kept picture, or grey. */
static void make_up (const mpeg2dec_t * mpeg2dec, uint8_t * const * buf)
{
    const mpeg2_stand_in_t * kept = &(mpeg2dec->stand_in);
    const mpeg2_decoder_t * decoder = &(mpeg2dec->decoder);
    size_t y_size, uv_size;
    int i;

    y_size = (size_t) decoder->stride_frame * mpeg2dec->sequence.height;
    uv_size = y_size >> (2 - decoder->chroma_format);
    if (kept->buf[0] != NULL && kept->stride == decoder->stride_frame &&
	kept->height == mpeg2dec->sequence.height &&
	kept->chroma_format == decoder->chroma_format) {
	for (i = 0; i < 3; i++)
	    memcpy (buf[i], kept->buf[i], i ? uv_size : y_size);
    } else {
	for (i = 0; i < 3; i++)
	    memset (buf[i], GREY, i ? uv_size : y_size);
    }
}

void mpeg2_stand_in_start (mpeg2dec_t * mpeg2dec)
{
    mpeg2_stand_in_t * kept = &(mpeg2dec->stand_in);
    int type = mpeg2dec->decoder.coding_type;

    /* a second field predicts from its first field or from the same pair */
    if (mpeg2dec->decoder.second_field)
	return;
    /*
     * A P picture predicts from fbuf[1]; a B picture from fbuf[2] forward
     * and fbuf[1] backward: none of them decoded in this sequence yet.
     */
    if (kept->pending && (type == P_TYPE || type == B_TYPE) &&
	!mpeg2dec->custom_fbuf && !mpeg2dec->convert_start) {
	make_up (mpeg2dec, mpeg2dec->fbuf[1]->buf);
	if (type == B_TYPE)
	    make_up (mpeg2dec, mpeg2dec->fbuf[2]->buf);
    }
    /* from now on the references are the sequence's own */
    if (type != B_TYPE) {
	kept->pending = 0;
	free_kept (kept);
    }
}
