/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * conceal.c
 * Error concealment for libmpeg2.
 *
 * While the slices of a picture (of a field, for field pictures) are
 * decoded, every macroblock the slice decoder passes is noted with its
 * vectors, and the first invalid code it meets in a slice is noted. After
 * a lost transport packet or a damaged bit the decoder goes on reading the
 * rest of the slice out of step, and what it writes until it meets an
 * invalid code cannot be told from good macroblocks. So a slice counts as
 * decoded only if it met no invalid code, its last macroblock ended in
 * the slice's own data with only zero stuffing after it, an MPEG-2 slice
 * stayed in its row and ended where the next slice starts. Of a damaged
 * slice longer than a row the part well before its first error is kept.
 *
 * When the slices end, before the picture is displayed or predicted from,
 * every macroblock that was not decoded is filled in, top to bottom, by
 * mpeg2_conceal_fill (conceal_fill.c).
 */

#include "config.h"

#include <stdlib.h>
#include <string.h>
#include <inttypes.h>

#include "mpeg2.h"
#include "attributes.h"
#include "mpeg2_internal.h"

/*
 * Macroblocks before the first error of a damaged slice longer than a
 * row that are not kept (measured with scripts/concealment-bench).
 */
#define CONCEAL_MARGIN 2

void mpeg2_conceal_init (mpeg2_decoder_t * decoder)
{
    decoder->conceal_flags = NULL;
    decoder->conceal_mv = NULL;
    decoder->conceal_size = 0;
    decoder->conceal_count = 0;
    decoder->conceal_decoded = 0;
    decoder->conceal_slice_start = -1;
    decoder->conceal_pending[0] = -1;
    decoder->conceal_ref[0] = decoder->conceal_ref[1] = NULL;
    decoder->conceal_seen = 0;
    decoder->conceal_later = 0;
    decoder->conceal_scratch = NULL;
    decoder->conceal_scratch_size = 0;
    decoder->conceal_resumed = decoder->conceal_resumed_end = 0;
}

void mpeg2_conceal_close (mpeg2_decoder_t * decoder)
{
    mpeg2_free (decoder->conceal_mv);
    mpeg2_free (decoder->conceal_scratch);
    mpeg2_conceal_init (decoder);
}

void mpeg2_conceal_reset (mpeg2_decoder_t * decoder)
{
    decoder->conceal_count = 0;
    decoder->conceal_slice_start = -1;
    decoder->conceal_pending[0] = -1;
    decoder->conceal_ref[0] = decoder->conceal_ref[1] = NULL;
}

static void wait (mpeg2_decoder_t * decoder, int first, int last, int keep,
		  int clean);

/* macroblock rows of the picture being decoded (of one field) */
static int mb_rows (const mpeg2_decoder_t * decoder)
{
    int rows = decoder->height >> 4;

    return (decoder->picture_structure == FRAME_PICTURE) ? rows : rows >> 1;
}

void mpeg2_conceal_start (mpeg2_decoder_t * decoder)
{
    unsigned int frame = (decoder->width >> 4) * (decoder->height >> 4);

    if (decoder->conceal_size < frame) {
	/* new, larger buffers: nothing decoded so far is a reference */
	/* one block: the notes, the log of slices whose runs are not
	 * expanded (CONCEAL_LOG), then the bytes of flags */
	mpeg2_free (decoder->conceal_mv);
	decoder->conceal_mv = (mpeg2_conceal_mv_t *)
	    mpeg2_malloc (frame * (sizeof (mpeg2_conceal_mv_t) +
				   2 * sizeof (int) + 1) + 2 * sizeof (int),
			  MPEG2_ALLOC_MPEG2DEC);
	decoder->conceal_size = decoder->conceal_mv ? frame : 0;
	decoder->conceal_flags = decoder->conceal_mv ?
	    (uint8_t *) (CONCEAL_LOG (decoder) + 2 + 2 * frame) : NULL;
	decoder->conceal_ref[0] = decoder->conceal_ref[1] = NULL;
    }
    decoder->conceal_slice_start = -1;
    decoder->conceal_pending[0] = -1;
    decoder->conceal_decoded = 0;
    decoder->conceal_marked = decoder->conceal_run = 0;
    decoder->conceal_cleared = 0;
    decoder->conceal_count = 0;
    decoder->conceal_slices = decoder->conceal_damaged = 0;
    decoder->conceal_gaps = 0;
    decoder->conceal_later = 0;
    decoder->conceal_resumed = decoder->conceal_resumed_end = 0;
    if (decoder->conceal_flags == NULL)
	return;
    CONCEAL_LOG (decoder)[0] = CONCEAL_LOG (decoder)[1] = 0;
    decoder->conceal_count = (decoder->width >> 4) * mb_rows (decoder);
    /* an empty clean slice before the first: MPEG-1 may start later */
    wait (decoder, 0, 0, 0, 1);
}

int mpeg2_conceal_zeros_from (const uint8_t * start, const uint8_t * end,
			      long bit)
{
    long total = (end - start) * 8;
    const uint8_t * p;

    if (bit > total)
	return 0;
    if (bit == total)
	return 1;
    p = start + (bit >> 3);
    if (*p++ & (0xff >> (bit & 7)))
	return 0;
    while (p < end)
	if (*p++)
	    return 0;
    return 1;
}

/*
 * Whether the slice decoder stopped where the slice's data end: at most
 * zero bits (stuffing) between the bits it consumed and END.
 */
static int slice_ended_cleanly (const mpeg2_decoder_t * decoder,
				const uint8_t * start, const uint8_t * end)
{
    return mpeg2_conceal_zeros_from (start, end,
				     (decoder->bitstream_ptr - start) * 8 - 16 +
				     decoder->bitstream_bits);
}

/*
 * Writes the notes that the runs of skipped macroblocks stand for, slice by
 * slice: the logged slices do not overlap, so each note after a run's first
 * is written as the slice decoder wrote it, and within its own slice (a
 * damaged slice's run can reach past the slice's end, where the next
 * slice's notes are).
 */
void mpeg2_conceal_expand (mpeg2_decoder_t * decoder)
{
    int * log = CONCEAL_LOG (decoder);
    mpeg2_conceal_mv_t * mv = decoder->conceal_mv;
    int k, i, j, end, run;

    for (k = 0; k < log[0]; k++)
	for (i = log[2 + 2 * k], end = log[3 + 2 * k]; i < end; i += run) {
	    run = mv[i].modes >> CONCEAL_RUN_SHIFT;
	    mv[i].modes &= (1 << CONCEAL_RUN_SHIFT) - 1;
	    if (run < 1)
		run = 1;
	    else if (run > end - i)
		run = end - i;
	    for (j = 1; j < run; j++)
		mv[i + j] = mv[i];
	}
    log[0] = log[1] = 0;
}

/* logs the notes [FIRST, LAST) of a slice of a P or B picture */
static void log_slice (mpeg2_decoder_t * decoder, int first, int last)
{
    int * log = CONCEAL_LOG (decoder);

    if (last <= first || (decoder->coding_type != P_TYPE &&
			  decoder->coding_type != B_TYPE))
	return;
    log[2 + 2 * log[0]] = first;
    log[3 + 2 * log[0]] = last;
    log[0]++;
    log[1] = last;
}

/*
 * Writes the run of macroblocks marked decoded but not yet in their bytes,
 * clearing the bytes first if this picture has not: a picture whose slices
 * come in order without gaps writes none of its bytes, as it fills nothing.
 */
static void flush (mpeg2_decoder_t * decoder)
{
    if (!decoder->conceal_cleared) {
	memset (decoder->conceal_flags, 0, decoder->conceal_count);
	decoder->conceal_cleared = 1;
    }
    memset (decoder->conceal_flags + decoder->conceal_run, CONCEAL_DECODED,
	    decoder->conceal_marked - decoder->conceal_run);
    decoder->conceal_run = decoder->conceal_marked;
}

/*
 * Writes the bytes of macroblocks [FROM, TO), within the picture, as
 * decoded and with FLAG, where they were not yet: how many there were.
 */
static int mark_bytes (mpeg2_decoder_t * decoder, int from, int to, int flag)
{
    uint8_t * flags = decoder->conceal_flags;
    int fresh = 0;

    flush (decoder);
    if (to > decoder->conceal_marked)
	decoder->conceal_marked = decoder->conceal_run = to;
    for (; from < to; from++)
	if (!(flags[from] & CONCEAL_DECODED)) {
	    flags[from] |= CONCEAL_DECODED | flag;
	    fresh++;
	}
    decoder->conceal_decoded += fresh;
    return fresh;
}

/*
 * Marks macroblocks [FROM, TO) decoded, counting those that were not. The
 * slices of a clean picture come in order, each after all marked so far:
 * none of theirs is marked yet, and the run grows.
 */
static void mark (mpeg2_decoder_t * decoder, int from, int to)
{
    /* a slice said to start beyond the picture (a refused header, an
     * MPEG-1 successor with a damaged code) marks nothing past its end */
    if (to > decoder->conceal_count)
	to = decoder->conceal_count;
    if (from < 0)
	from = 0;
    if (from >= to)
	return;
    if (from >= decoder->conceal_marked) {
	if (from > decoder->conceal_marked) {
	    flush (decoder);
	    decoder->conceal_run = from;
	}
	decoder->conceal_decoded += to - from;
	decoder->conceal_marked = to;
	return;
    }
    mark_bytes (decoder, from, to, 0);
}

/*
 * Notes macroblocks [FROM, TO), which no slice decoded, as neither intra
 * nor predicted, with zero vectors: they count as decoded, so the fill
 * reads their notes as it reads those of their neighbours, and a note it
 * reads must be one written for this picture.
 */
static void note_gap (mpeg2_decoder_t * decoder, int from, int to)
{
    if (to > decoder->conceal_count)
	to = decoder->conceal_count;
    if (from >= to || (decoder->coding_type != P_TYPE &&
		       decoder->coding_type != B_TYPE))
	return;
    memset (decoder->conceal_mv + from, 0,
	    (to - from) * sizeof (mpeg2_conceal_mv_t));
}

/*
 * Marks macroblocks [FROM, TO) decoded for now, with FLAG: CONCEAL_GAP for
 * those no slice of an MPEG-1 picture covers (left as the library leaves
 * them only while no slice of the picture is damaged), CONCEAL_PREFIX for
 * the part of an I picture's damaged slice before its error (weighed
 * against the fill where the picture is still) or of a P or B picture's
 * damaged slice (settle_prefixes); conceal_end settles them.
 */
static void mark_flagged (mpeg2_decoder_t * decoder, int from, int to,
			  int flag)
{
    if (to > decoder->conceal_count)
	to = decoder->conceal_count;
    if (from < to)
	decoder->conceal_gaps += mark_bytes (decoder, from, to, flag);
}

/*
 * Marks a clean slice [FIRST, LAST) that steps in its DC level from STEP
 * on: decoded up to the step, the rest for the rows below to settle
 * (conceal_end).
 */
static void mark_stepped (mpeg2_decoder_t * decoder, int first, int step,
			  int last)
{
    mark (decoder, first, step);
    mark_flagged (decoder, step, last, CONCEAL_STEPPED);
    decoder->conceal_damaged++;
}

static int dc_step (const mpeg2_decoder_t * decoder, int first, int to,
		    int chroma);

/*
 * An MPEG-1 I picture codes every macroblock, so a gap between the clean
 * slice that waits and its successor NEXT (or the picture's end) means
 * that slices were lost there: the picture is damaged. The slice before
 * the gap ended in zero bits where no slice follows it, as a slice does
 * whose data were cut and continued by bytes from further on; it is
 * checked for a DC step against the rows above (pixel checks are allowed,
 * the picture having shown damage), and kept only up to it.
 */
static void lost_after (mpeg2_decoder_t * decoder, int next)
{
    int * pending = decoder->conceal_pending;
    int dc;

    decoder->conceal_damaged++;
    if (pending[3] != 1 || pending[1] <= pending[0])
	return;
    dc = dc_step (decoder, pending[0], pending[1], 0);
    if (dc < pending[1])
	pending[2] = dc, pending[3] = 3;
}

/*
 * Settles the slice that waits for its successor, now that NEXT, the first
 * macroblock of the successor (the picture's end after the last slice), is
 * known. A clean slice that does not end where its successor starts was
 * decoded out of step and ran into the zero bits before the next start
 * code: MPEG-2 slices cover the picture without gaps. MPEG-1 slices may
 * leave gaps, which stay as the library leaves them unless a slice of the
 * picture is damaged, but never overlap: one that ran past the start of its
 * successor is damaged. Of a damaged slice only the part before its first
 * error (pending[2]) is kept; of a clean slice of an I picture whose DC
 * level steps (pending[3] 3), the part from the step (pending[2]) waits for
 * the rows below.
 */
static void settle (mpeg2_decoder_t * decoder, int next)
{
    int * pending = decoder->conceal_pending;

    if (pending[0] < 0)
	return;
    if ((pending[3] & 1) && decoder->mpeg1 && pending[1] > next)
	/* it ran past the start of its successor: out of step */
	pending[2] = pending[0], pending[3] = 0;
    else if (pending[3] && decoder->mpeg1 && decoder->coding_type == I_TYPE &&
	     next > pending[1])
	lost_after (decoder, next);
    if (pending[3] == 2) {
	/* the part of an I picture's slice of one row before its error,
	 * weighed against the fill where the picture is still (conceal_end) */
	mark_flagged (decoder, pending[0],
		      pending[2] < next ? pending[2] : next, CONCEAL_PREFIX);
	decoder->conceal_damaged++;
    } else if (pending[3]) {	/* clean, or clean up to a DC step (3) */
	if (decoder->mpeg1) {
	    if (pending[3] == 3)
		mark_stepped (decoder, pending[0], pending[2], pending[1]);
	    else
		mark (decoder, pending[0], pending[1]);
	    if (next > pending[1]) {
		note_gap (decoder, pending[1], next);
		mark_flagged (decoder, pending[1], next, CONCEAL_GAP);
	    }
	} else if (pending[1] == next) {
	    if (pending[3] == 3)
		mark_stepped (decoder, pending[0], pending[2], next);
	    else
		mark (decoder, pending[0], next);
	} else
	    /* none of it is kept, with a DC step or without */
	    decoder->conceal_damaged++;
    } else {
	int keep = pending[2] < next ? pending[2] : next;

	/* what a P or B picture keeps of a damaged slice waits for the
	 * rows below (settle_prefixes) */
	if (decoder->coding_type == P_TYPE || decoder->coding_type == B_TYPE)
	    mark_flagged (decoder, pending[0], keep, CONCEAL_PREFIX);
	else
	    mark (decoder, pending[0], keep);
	decoder->conceal_damaged++;
    }
    /* what the slice decoded in step again after its error (resync.c) */
    if (decoder->conceal_resumed < decoder->conceal_resumed_end)
	mark (decoder, decoder->conceal_resumed, decoder->conceal_resumed_end);
    decoder->conceal_resumed = decoder->conceal_resumed_end = 0;
    if (decoder->conceal_damaged)
	decoder->conceal_seen = 1;
    pending[0] = -1;
}

static void wait (mpeg2_decoder_t * decoder, int first, int last, int keep,
		  int clean)
{
    decoder->conceal_pending[0] = first;
    decoder->conceal_pending[1] = last;
    decoder->conceal_pending[2] = keep;
    decoder->conceal_pending[3] = clean;
}

/* the frame that a plane pointer of the current picture points into */
static uint8_t * frame_of (const mpeg2_decoder_t * decoder, uint8_t * plane)
{
    return (decoder->picture_structure == BOTTOM_FIELD) ?
	plane - decoder->stride_frame : plane;
}

/* whether an I picture's forward reference is the previous reference */
static int has_ref_of (const mpeg2_decoder_t * decoder)
{
    uint8_t * ref = frame_of (decoder, decoder->f_motion.ref[0][0]);

    return (ref != frame_of (decoder, decoder->picture_dest[0]) &&
	    (ref == decoder->conceal_ref[0] || ref == decoder->conceal_ref[1]));
}

/*
 * whether macroblock J is marked decoded so far in this picture, and not
 * after a DC step that waits for the rows below
 */
int mpeg2_conceal_is_decoded (const mpeg2_decoder_t * decoder, int j)
{
    if (j >= decoder->conceal_run && j < decoder->conceal_marked)
	return 1;
    return decoder->conceal_cleared &&
	(decoder->conceal_flags[j] & (CONCEAL_DECODED | CONCEAL_STEPPED)) ==
	CONCEAL_DECODED;
}

/*
 * Settles the macroblocks of I pictures' slices that follow a DC step
 * against the rows above: a shifted DC level steps against the row below
 * as well, an edge of the picture's content does not. A run that the row
 * below, decoded and trusted, continues is kept; the others are not.
 */
static void settle_steps (mpeg2_decoder_t * decoder)
{
    uint8_t * flags = decoder->conceal_flags;
    int mb_width = decoder->width >> 4;
    int count = decoder->conceal_count;
    int from = 0, to, end, j;

    while (from < count) {
	if (!(flags[from] & CONCEAL_STEPPED)) {
	    from++;
	    continue;
	}
	end = (from / mb_width + 1) * mb_width;
	for (to = from; to < end && (flags[to] & CONCEAL_STEPPED); to++)
	    ;
	for (j = from; j < to && to + mb_width <= count; j++)
	    if ((flags[j + mb_width] & (CONCEAL_DECODED | CONCEAL_STEPPED |
					CONCEAL_PREFIX | CONCEAL_GAP)) !=
		CONCEAL_DECODED)
		break;
	if (j == to && to + mb_width <= count &&
	    mpeg2_conceal_fits_below (decoder, from / mb_width,
				      from % mb_width, to - from + from % mb_width))
	    for (j = from; j < to; j++)
		flags[j] &= ~CONCEAL_STEPPED;
	from = to;
    }
}

/*
 * The first macroblock of [FIRST, TO) of an I picture's slice, row by row
 * where the row above is decoded, from which its DC level steps against
 * that row (mpeg2_conceal_dc_step), in luma, and with CHROMA in either
 * chroma component too; TO if none.
 */
static int dc_step (const mpeg2_decoder_t * decoder, int first, int to,
		    int chroma)
{
    int mb_width = decoder->width >> 4;
    int row, from, end, j, e;

    for (from = first; from < to; from = end) {
	row = from / mb_width;
	end = (row + 1) * mb_width;
	if (end > to)
	    end = to;
	/* the first row has none above; the last is not checked unless a
	 * longer slice carries a step into it: a bar of text or graphics
	 * along the picture's bottom steps against the row above too */
	if (!row || (row + 1 == mb_rows (decoder) && end - first <= mb_width))
	    continue;
	for (j = from; j < end; j++)
	    if (j - mb_width < first &&
		!mpeg2_conceal_is_decoded (decoder, j - mb_width))
		break;
	if (j < end)
	    continue;
	e = mpeg2_conceal_dc_step (decoder, row, from % mb_width,
				   from % mb_width + end - from,
				   has_ref_of (decoder), chroma);
	if (e < from % mb_width + end - from)
	    return row * mb_width + e;
    }
    return to;
}

/*
 * A slice whose row lies above the row where the slice before it started,
 * or in that row when the slice before it reached the row's end, belongs
 * to a later picture whose header was lost: the slices of a picture come
 * in order and never overlap. It is not decoded into this one, and its
 * judgement passes it over; the slices after it are the later picture's
 * too (conceal_later). (Beyond 2800 lines the start code alone does not
 * give the row; such slices are decoded as they come.)
 */
int mpeg2_conceal_passes (mpeg2_decoder_t * decoder, int code)
{
    const int * pending = decoder->conceal_pending;
    int mb_width = decoder->width >> 4;
    int row = pending[0] / mb_width;

    if (!decoder->conceal_count || decoder->vertical_position_extension ||
	pending[0] >= pending[1] || code - 1 > row ||
	(code - 1 == row && pending[1] < (row + 1) * mb_width))
	return 0;
    decoder->conceal_slice_start = CONCEAL_PASSED;
    return 1;
}

/*
 * whether vector MV (half samples) of the macroblock at COL, ROW points
 * past the picture, where the slice decoder clamps it (allowing a margin
 * of 16 or 32 samples measured less with scripts/concealment-bench)
 */
static int outside (const mpeg2_decoder_t * decoder, const int * mv,
		    int col, int row)
{
    return ((unsigned int) (32 * col + mv[0]) > decoder->limit_x ||
	    (unsigned int) (32 * row + mv[1]) > decoder->limit_y_16);
}

/*
 * The first macroblock of [FIRST, TO), in the notes of an MPEG-1 slice of
 * a P or B picture, that a valid stream cannot have: a vector that points
 * past the picture, or a run of skipped macroblocks that reaches its end
 * (a picture ends with a coded macroblock). The slice decoder clamps such
 * vectors and goes on, so they show where it was out of step before it
 * met an invalid code, or where it fell back into step. TO if none.
 */
static int first_impossible (const mpeg2_decoder_t * decoder, int first,
			     int to)
{
    const mpeg2_conceal_mv_t * mv = decoder->conceal_mv;
    int mb_width = decoder->width >> 4;
    int i, run;

    for (i = first; i < to; i += run) {
	int modes = mv[i].modes, col = i % mb_width, row = i / mb_width;

	run = modes >> CONCEAL_RUN_SHIFT;
	if (run < 1)
	    run = 1;
	else if (i + run >= decoder->conceal_count)
	    return i;
	if (((modes & CONCEAL_FORWARD) && outside (decoder, mv[i].mv[0],
						    col, row)) ||
	    ((modes & CONCEAL_BACKWARD) && outside (decoder, mv[i].mv[1],
						     col, row)))
	    return i;
    }
    return to;
}

void mpeg2_conceal_slice (mpeg2_decoder_t * decoder, int code,
			  const uint8_t * start, const uint8_t * end)
{
    int mb_width = decoder->width >> 4;
    int first = decoder->conceal_slice_start;
    int last, stop, clean;

    decoder->conceal_slice_start = -1;
    if (!decoder->conceal_count)
	return;
    if (first == CONCEAL_PASSED) {
	decoder->conceal_damaged++;
	decoder->conceal_seen = 1;
	decoder->conceal_later = 1;
	return;
    }
    decoder->conceal_slices++;
    if (first < 0) {
	/* its header was refused: only the row it starts in is known */
	first = (code - 1) * mb_width;
	settle (decoder, first);
	wait (decoder, first, first, first, 0);
	return;
    }
    /*
     * A slice that starts where the slice before it started, or before,
     * was decoded over it: it belongs to a later picture whose header was
     * lost (MPEG-1 slices may share a row, so its row alone does not tell
     * before it is decoded), and nothing of the slice before is kept.
     */
    if (decoder->conceal_pending[0] < decoder->conceal_pending[1] &&
	first <= decoder->conceal_pending[0]) {
	decoder->conceal_pending[2] = decoder->conceal_pending[0];
	decoder->conceal_pending[3] = 0;
	decoder->conceal_later = 1;
    }
    settle (decoder, first);
    last = CONCEAL_INDEX (decoder);	/* one past its last */
    if (last > decoder->conceal_count)
	last = decoder->conceal_count;
    if (last < first)
	last = first;
    log_slice (decoder, first, last);
    clean = (decoder->conceal_error < 0 &&
	     slice_ended_cleanly (decoder, start, end));
    /* an MPEG-2 slice stays in its row */
    if (!decoder->mpeg1 && last > (first / mb_width + 1) * mb_width)
	clean = 0;
    /*
     * In a stream that has shown damage, an MPEG-1 slice of a P or B
     * picture that holds what no valid stream has was decoded out of step,
     * even where it ended as a slice may: a decoder out of step often falls
     * back into step before the slice's end.
     */
    if (clean && decoder->conceal_seen && decoder->mpeg1 &&
	(decoder->coding_type == P_TYPE || decoder->coding_type == B_TYPE) &&
	first_impossible (decoder, first, last) < last)
	clean = 0;
    /*
     * After an error the decoder goes on out of step for a while before
     * it meets an invalid code: none of a slice of one row of a P or B
     * picture is kept, of a longer one, or of one in an I picture, what
     * comes a few macroblocks before the first error.
     */
    stop = first;
    if (!clean) {
	stop = (decoder->conceal_error >= 0 && decoder->conceal_error < last) ?
	    decoder->conceal_error : last;
	/* an MPEG-2 slice that left its row was out of step by its end */
	if (!decoder->mpeg1 && stop > (first / mb_width + 1) * mb_width)
	    stop = (first / mb_width + 1) * mb_width;
	/* what a valid stream cannot have was decoded out of step too */
	if (decoder->mpeg1 && (decoder->coding_type == P_TYPE ||
			       decoder->coding_type == B_TYPE))
	    stop = first_impossible (decoder, first, stop);
	/* an I picture decoded out of place from some row on was out of
	 * step just before it, whatever came after (a slice of a picture
	 * coded as one runs to its end with bits left over); so was one
	 * whose level departs from the reference after rows that repeat it */
	if (decoder->coding_type == I_TYPE) {
	    stop = mpeg2_conceal_misplaced (decoder, first, stop);
	    if (has_ref_of (decoder))
		stop = mpeg2_conceal_shifted (decoder, first, stop);
	}
	stop -= CONCEAL_MARGIN;
	/* an I picture keeps it even of a slice of one row: what its fill
	 * puts there is worse than what precedes the error */
	if (stop - first < mb_width && decoder->coding_type == I_TYPE &&
	    stop > first)
	    clean = 2;
	else if (stop - first < mb_width || stop < first)
	    stop = first;
    }
    /*
     * After a slice of a later picture, the slices are that picture's,
     * decoded with this picture's coding type and references: one that
     * decoded intact stands in for this picture's lost rows, nothing of a
     * damaged one is kept.
     */
    if (clean != 1 && decoder->conceal_later) {
	clean = 0;
	stop = first;
    }
    /*
     * In a stream that has shown damage, an I picture's slice whose DC
     * level steps against the rows above is kept only up to the step: a
     * flipped bit decoded as a valid code, or the decoder out of step.
     */
    if (decoder->conceal_seen && decoder->coding_type == I_TYPE) {
	/* chroma only in the part of a damaged slice before its error:
	 * coloured content steps in chroma against the rows above far more
	 * often than in luma, where a clean slice would lose it */
	int dc = dc_step (decoder, first, clean == 1 ? last : stop,
			  clean != 1);

	if (dc < (clean == 1 ? last : stop)) {
	    clean = (clean == 1) ? 3 : 0;
	    stop = dc;
	}
    }
    /*
     * The part of a damaged MPEG-1 slice after what is kept of it that
     * runs in step to the slice's end is decoded again where it belongs
     * (resync.c), and marked decoded when the slice is settled.
     */
    if ((clean == 0 || clean == 2) && !decoder->conceal_later) {
	int end_at, to;
	int from = mpeg2_conceal_resync (decoder, start, end, first,
					 stop > first ? stop : first,
					 decoder->coding_type != I_TYPE ||
					 has_ref_of (decoder), &end_at);

	/* what the run holds that a valid stream does not, or a step of
	 * its DC level, is where it went out of step again unseen: it is
	 * kept up to there */
	to = end_at;
	if (from < to && decoder->coding_type == I_TYPE) {
	    if (has_ref_of (decoder))
		to = mpeg2_conceal_shifted (decoder, from, to);
	    to = dc_step (decoder, from, to, 0);
	} else if (from < to)
	    to = first_impossible (decoder, from, to);
	if (to < end_at)
	    to -= CONCEAL_MARGIN;
	decoder->conceal_resumed = from;
	decoder->conceal_resumed_end = to;
    }
    wait (decoder, first, last, stop, clean);
}

/*
 * Settles what a P or B picture keeps of its damaged slices (what comes
 * before the margin before their first error, up to where their successor
 * starts), now that the rows below are decoded: each is kept up to its
 * first macroblock that moves where the nearest decoded macroblocks above
 * and below it in its column repeat the reference (a slideshow's
 * pictures, a still background). A decoder out of step, which the bytes
 * of a later slice or a flipped bit keep decoding valid codes, leaves
 * there what the picture does not hold, and the copy of the reference
 * fills the rest; where the picture moves around it, or no other slice
 * was decoded in its columns (a picture coded as one slice), what
 * precedes the error is kept as before.
 */
static void settle_prefixes (mpeg2_decoder_t * decoder)
{
    uint8_t * flags = decoder->conceal_flags;
    int count = decoder->conceal_count;
    int from = 0, to, j;

    flush (decoder);
    mpeg2_conceal_expand (decoder);
    while (from < count) {
	if (!(flags[from] & CONCEAL_PREFIX)) {
	    from++;
	    continue;
	}
	for (to = from; to < count && (flags[to] & CONCEAL_PREFIX); to++)
	    ;
	for (j = from; j < to && !mpeg2_conceal_moves_in_still (decoder, j);
	     j++)
	    ;
	for (; from < to; from++) {
	    flags[from] &= ~CONCEAL_PREFIX;
	    if (from >= j) {
		flags[from] &= ~CONCEAL_DECODED;
		decoder->conceal_decoded--;
	    }
	}
    }
}

void mpeg2_conceal_end (mpeg2_decoder_t * decoder)
{
    int count = decoder->conceal_count;
    uint8_t * frame;
    int i, has_ref;

    if (!count)
	return;
    settle (decoder, count);
    /*
     * Gaps are not trusted in a damaged picture, nor one without slices;
     * the parts of an I picture's damaged slices before their errors are
     * not kept where the picture is still: a copy of the reference is
     * better there.
     */
    if (decoder->conceal_gaps) {
	int drop = CONCEAL_GAP * (decoder->conceal_damaged ||
				  !decoder->conceal_slices);

	flush (decoder);
	settle_steps (decoder);
	drop |= CONCEAL_STEPPED;
	/* the parts before the errors keep their mark: the fill weighs them
	 * against what it puts there */
	if (has_ref_of (decoder) && decoder->coding_type == I_TYPE &&
	    mpeg2_conceal_still_picture (decoder))
	    for (i = 0; i < count; i++)
		if (decoder->conceal_flags[i] & CONCEAL_PREFIX) {
		    decoder->conceal_flags[i] &= ~CONCEAL_DECODED;
		    decoder->conceal_decoded--;
		}
	for (i = 0; i < count; i++)
	    if (decoder->conceal_flags[i] & drop) {
		decoder->conceal_flags[i] &= ~(CONCEAL_DECODED | drop);
		decoder->conceal_decoded--;
	    }
    }
    /* only a damaged slice leaves such a part: a clean picture with gaps
     * does not pay for it */
    if (decoder->conceal_gaps && decoder->conceal_damaged &&
	(decoder->coding_type == P_TYPE || decoder->coding_type == B_TYPE))
	settle_prefixes (decoder);
    frame = frame_of (decoder, decoder->picture_dest[0]);
    if (decoder->conceal_decoded < count) {
	/* an I picture's forward reference is the previous reference */
	has_ref = has_ref_of (decoder);
	flush (decoder);
	mpeg2_conceal_expand (decoder);
	/* a stale reference is not copied far from decoded macroblocks */
	if (has_ref && decoder->coding_type == I_TYPE)
	    has_ref = 1 + mpeg2_conceal_reference_fits (decoder);
	/* the fill reads the modes of decoded macroblocks from their bytes */
	for (i = 0; i < count &&
		 (decoder->coding_type == P_TYPE ||
		  decoder->coding_type == B_TYPE); i++)
	    if (decoder->conceal_flags[i] & CONCEAL_DECODED)
		decoder->conceal_flags[i] |=
		    decoder->conceal_mv[i].modes & CONCEAL_MODES;
	/* a P or B picture's forward reference is the previous reference;
	 * whether the picture is still decides where a column has none */
	if (decoder->coding_type == P_TYPE || decoder->coding_type == B_TYPE)
	    has_ref = 1 + mpeg2_conceal_still_picture (decoder);
	for (i = 0; i < count; i++)
	    if ((decoder->conceal_flags[i] & (CONCEAL_DECODED |
						CONCEAL_PREFIX)) ==
		CONCEAL_PREFIX)
		mpeg2_conceal_fill_or_keep (decoder, i, has_ref);
	    else if (!(decoder->conceal_flags[i] & CONCEAL_DECODED))
		mpeg2_conceal_fill (decoder, i, has_ref);
	mpeg2_conceal_seams (decoder);
    }
    decoder->conceal_count = 0;
    CONCEAL_LOG (decoder)[0] = CONCEAL_LOG (decoder)[1] = 0;
    if (decoder->coding_type != B_TYPE && frame != decoder->conceal_ref[0]) {
	decoder->conceal_ref[1] = decoder->conceal_ref[0];
	decoder->conceal_ref[0] = frame;
    }
}
