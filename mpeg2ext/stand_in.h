/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * stand_in.h
 * Reference pictures made up for P and B pictures whose references were
 * lost: the pictures of a sequence after a sequence end code or a change
 * of size that come before any I or P picture of it was decoded (its first
 * I picture was lost with a damaged sector or burst). They are predicted
 * from the last reference picture of the sequence that ended before, where
 * its size and format are the new sequence's (the scene goes on), else
 * from a grey picture, so that they show their own coded changes instead
 * of being decoded over buffers that hold nothing. At the start of a
 * stream and after a reset there is no scene to go on from, and nothing
 * is made up. Included by the library's internal header; the hooks below
 * are what decode.c and header.c call.
 */

#ifndef LIBMPEG2_STAND_IN_H
#define LIBMPEG2_STAND_IN_H

#include <stdint.h>

/* What a decoder keeps of the sequence that ended last (mpeg2dec_t). */
typedef struct {
    uint8_t * buf[3];		/* its last reference picture, or NULL */
    int stride;			/* luma stride and rows of the buffers */
    unsigned int height;
    int chroma_format;		/* 0 4:2:0, 1 4:2:2, 2 4:4:4 */
    int pending;		/* after an end or size change: 1 before its first
				 * picture, 2 up to its first I or P picture */
    int ended;			/* an end code retired a finished sequence */
    uint8_t peek[2];		/* a picture header's first bytes after it */
    int peeked;			/* of them read */
} mpeg2_stand_in_t;

struct mpeg2dec_s;

/*
 * The sequence is about to end, and the library to free its frame
 * buffers. At an end code (ENDED 1) its newest reference picture is taken
 * out of them and kept, and a P or B picture whose sequence header was
 * lost continues the sequence (mpeg2_stand_in_resume); at a sequence
 * header of another size or delay (ENDED 0) nothing kept fits the next
 * sequence, and it is freed.
 */
void mpeg2_stand_in_end (struct mpeg2dec_s * mpeg2dec, int ended);

/* Frees what is kept: at a reset, at close. */
void mpeg2_stand_in_drop (struct mpeg2dec_s * mpeg2dec);

/*
 * The header search is at a picture start code while no sequence is in
 * force. After an end code whose next sequence header was lost with that
 * sequence's I picture (the first picture after it is a P or B picture),
 * the ended sequence is published again, as its header would have done,
 * and 1 is returned: STATE_SEQUENCE for the host, then the picture header
 * is parsed. Any other picture there (an I picture behind a lost sequence
 * header) is passed over with everything up to the next sequence header,
 * as before, and 0 is returned; -1 when the block ended before the
 * header's coding type, which the next block completes. Neither of the
 * two header bytes it reads can be a start code's value byte (the picture
 * start code lies just before them); the scan state goes on over them.
 */
int mpeg2_stand_in_resume (struct mpeg2dec_s * mpeg2dec);

/*
 * A picture's slices are about to be decoded (its first field), before
 * the reference buffers are handed to the slice decoder. The first
 * picture after an end code or a change of size gets the kept picture as
 * its forward reference where it fits (an I picture's concealment copies
 * from it, as from a reference decoded before), else grey for a P or B
 * picture; the B pictures up to the sequence's first I or P picture
 * predict from it as well.
 */
void mpeg2_stand_in_start (struct mpeg2dec_s * mpeg2dec);

#endif /* LIBMPEG2_STAND_IN_H */
