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
    /* pending 1: nothing decoded since the last end; 2: fbuf[1] holds
     * what was kept, and is the newest reference picture */
    int own = kept->pending != 1;
    int i;

    kept->pending = 1;
    kept->ended = ended && mpeg2dec->sequence.width != (unsigned)-1;
    if (!ended) {
	/* a sequence of another size or delay: nothing kept fits it */
	free_kept (kept);
	return;
    }
    /*
     * A sequence that decoded no picture leaves what was kept before it;
     * buffers the host supplied or that hold converted pictures are not
     * the library's to keep.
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

/* Whether the kept picture has the current sequence's buffers' layout. */
static int fits (const mpeg2dec_t * mpeg2dec)
{
    const mpeg2_stand_in_t * kept = &(mpeg2dec->stand_in);
    const mpeg2_decoder_t * decoder = &(mpeg2dec->decoder);

    return (kept->buf[0] != NULL && kept->stride == decoder->stride_frame &&
	    kept->height == mpeg2dec->sequence.height &&
	    kept->chroma_format == decoder->chroma_format);
}

void mpeg2_stand_in_start (mpeg2dec_t * mpeg2dec)
{
    mpeg2_stand_in_t * kept = &(mpeg2dec->stand_in);
    mpeg2_decoder_t * decoder = &(mpeg2dec->decoder);
    int type = decoder->coding_type;
    uint8_t * swap[3];
    size_t y_size, uv_size;
    int i;

    /* a second field predicts from its first field or from the same pair */
    if (decoder->second_field)
	return;
    /*
     * The sequence's first picture after the end code. A P picture
     * predicts from fbuf[1]; a B picture from fbuf[2] forward and fbuf[1]
     * backward; an I picture's concealment copies from fbuf[1]. None of
     * them was decoded in this sequence: fbuf[1] takes the kept picture
     * (its buffers trade places with the new ones, which are freed), or
     * grey for a P or B picture; the B pictures up to the first I or P
     * picture predict from it as well.
     */
    if (kept->pending == 1 && !mpeg2dec->custom_fbuf &&
	!mpeg2dec->convert_start) {
	uint8_t ** ref = mpeg2dec->fbuf[1]->buf;

	kept->pending = 2;
	y_size = (size_t) decoder->stride_frame * mpeg2dec->sequence.height;
	uv_size = y_size >> (2 - decoder->chroma_format);
	if (fits (mpeg2dec)) {
	    memcpy (swap, ref, sizeof (swap));
	    memcpy (ref, kept->buf, sizeof (swap));
	    memcpy (kept->buf, swap, sizeof (swap));
	    /* a reference picture for the I picture's concealment */
	    decoder->conceal_ref[0] = ref[0];
	    decoder->conceal_ref[1] = NULL;
	} else if (type == P_TYPE || type == B_TYPE) {
	    for (i = 0; i < 3; i++)
		memset (ref[i], GREY, i ? uv_size : y_size);
	}
	free_kept (kept);
	if (type == B_TYPE)
	    for (i = 0; i < 3; i++)
		memcpy (mpeg2dec->fbuf[2]->buf[i], ref[i], i ? uv_size : y_size);
    }
    /* from now on the references are the sequence's own */
    if (type != B_TYPE)
	kept->pending = 0;
}
