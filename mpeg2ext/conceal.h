/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * conceal.h
 * Error concealment for libmpeg2: which macroblocks of the picture being
 * decoded came out of intact slice data, and how the others are filled in
 * before the picture is shown or predicted from. Included by the library's
 * internal header; the hooks below are what slice.c, decode.c and header.c
 * call.
 */

#ifndef LIBMPEG2_CONCEAL_H
#define LIBMPEG2_CONCEAL_H

#include <string.h>
#include <stdint.h>

/*
 * What the byte of a macroblock says. The bytes are written only when a
 * picture has something to fill (conceal.c): which macroblocks are in
 * slices judged intact, then their modes copied in from the notes, then
 * which ones were filled.
 */
#define CONCEAL_INTRA MACROBLOCK_INTRA		/* intra coded */
#define CONCEAL_COPIED MACROBLOCK_PATTERN	/* filled: the still copy, or kept as decoded */
#define CONCEAL_BACKWARD MACROBLOCK_MOTION_BACKWARD	/* mv[1] holds its vector */
#define CONCEAL_FORWARD MACROBLOCK_MOTION_FORWARD	/* mv[0] holds its vector */
#define CONCEAL_MODES (CONCEAL_INTRA | CONCEAL_FORWARD | CONCEAL_BACKWARD)
#define CONCEAL_STEPPED 0x08	/* after a DC step of an I picture's slice */
#define CONCEAL_PREFIX 0x10	/* before the error of a slice, kept for now */
#define CONCEAL_GAP 0x20	/* in no slice (MPEG-1), counted decoded */
#define CONCEAL_DECODED 0x40	/* in a slice judged intact */
#define CONCEAL_FILLED 0x80	/* concealed */

/*
 * The note of a macroblock: its vectors, [forward, backward][x, y] in half
 * samples, as the slice decoder's predictors held them after it, and its
 * macroblock modes as the slice decoder had them (only CONCEAL_MODES of
 * them count). One per macroblock of the picture (of the field, for field
 * pictures), row by row, beside one byte of flags; in P and B pictures
 * written for every macroblock the slice decoder passes, even in damaged
 * slices, and never cleared: only those of CONCEAL_DECODED macroblocks are
 * trusted. A run of skipped macroblocks, whose notes are all alike, is
 * noted once, in its first macroblock's note, with the run's length in the
 * bits of modes from CONCEAL_RUN_SHIFT up (0 in a coded macroblock's); the
 * notes after it are written only when the picture has something to fill
 * (mpeg2_conceal_end), by the expansion of the slices' runs (conceal.c).
 */
typedef struct {
    int mv[2][2];
    int modes;
} mpeg2_conceal_mv_t;

#define CONCEAL_RUN_SHIFT 8	/* above every macroblock mode */
#define CONCEAL_RUN_MAX (1 << 22)	/* longer than any picture's */

struct mpeg2_decoder_s;

/*
 * mpeg2_slice's own: where the next note goes and how far the one after is
 * (0 where nothing is noted: then every note lands in the sink), so that
 * a note is plain copies with no test.
 */
#define CONCEAL_LOCALS							\
    mpeg2_conceal_mv_t conceal_sink_;					\
    mpeg2_conceal_mv_t * conceal_note_ = &conceal_sink_;		\
    size_t conceal_step_ = 0

/*
 * Notes the macroblock at the slice decoder's position, the one after the
 * last noted: its modes and vectors. ZERO (a constant) is set for a skipped
 * macroblock of a P picture, whose vector is zero whatever the predictors
 * hold.
 */
#define CONCEAL_NOTE(decoder,mb_modes,zero)				\
    CONCEAL_NOTE_RUN (decoder, mb_modes, zero, 1, 0)

/*
 * Notes the run of N macroblocks skipped from the slice decoder's position
 * on, before the decoder passes them: their predictors stay as they are
 * over the run (a P picture's skipped macroblocks zero the forward ones,
 * which the note writes as zero). RUN is N where it can be more than one,
 * else 0 (a constant): the length noted.
 */
#define CONCEAL_NOTE_RUN(decoder,mb_modes,zero,n,run)			\
do {									\
    conceal_note_->modes = (mb_modes) |					\
	((run) ? ((run) < CONCEAL_RUN_MAX ? (run) : CONCEAL_RUN_MAX) <<	\
	 CONCEAL_RUN_SHIFT : 0);					\
    if (zero)								\
	conceal_note_->mv[0][0] = conceal_note_->mv[0][1] = 0;		\
    else								\
	memcpy (conceal_note_->mv[0], (decoder)->f_motion.pmv[0],	\
		sizeof (conceal_note_->mv[0]));				\
    memcpy (conceal_note_->mv[1], (decoder)->b_motion.pmv[0],		\
	    sizeof (conceal_note_->mv[1]));				\
    /* integer arithmetic: a damaged run can reach past the picture,	\
     * where the decoder stops before it notes again */			\
    conceal_note_ = (mpeg2_conceal_mv_t *)				\
	((uintptr_t) conceal_note_ + (n) * conceal_step_);		\
} while (0)

/*
 * The macroblock at the slice decoder's position: the one it works on, or
 * after a slice the one after its last (past the picture after its end).
 */
#define CONCEAL_INDEX(decoder)						\
    (((decoder)->v_offset >> 4) * ((decoder)->width >> 4) +		\
     ((decoder)->offset >> 4))

/*
 * Notes where a slice's first macroblock is, once its header is parsed.
 * Only P and B pictures note their macroblocks: an I picture's fill uses
 * no vectors.
 */
#define CONCEAL_SLICE_START(decoder)					\
do {									\
    int s_ = CONCEAL_INDEX (decoder);					\
    (decoder)->conceal_slice_start = s_;				\
    (decoder)->conceal_error = -1;					\
    if ((decoder)->conceal_mv && ((decoder)->coding_type == P_TYPE ||	\
				  (decoder)->coding_type == B_TYPE)) {	\
	conceal_note_ = (decoder)->conceal_mv + s_;			\
	conceal_step_ = sizeof (mpeg2_conceal_mv_t);			\
	if (s_ < CONCEAL_LOG (decoder)[1])				\
	    mpeg2_conceal_expand (decoder);				\
    }									\
} while (0)

/*
 * The slices whose runs are not expanded yet, in a block after the notes:
 * [0] how many, [1] the end of the last (none starts before it, so that
 * they do not overlap), then the [first, end) of each. A slice that starts
 * before that end has them expanded first: it writes over their notes.
 */
#define CONCEAL_LOG(decoder)						\
    ((int *) ((decoder)->conceal_mv + (decoder)->conceal_size))

/* conceal_slice_start of a slice that mpeg2_slice passed over */
#define CONCEAL_PASSED (-2)

/* Notes the macroblock where the slice decoder first met an invalid code. */
#define CONCEAL_ERROR(decoder)						\
do {									\
    if ((decoder)->conceal_error < 0)					\
	(decoder)->conceal_error = CONCEAL_INDEX (decoder);		\
} while (0)

/*
 * A macroblock that a trial decode passed (mpeg2_slice_tail): where its
 * modes start, in bits from the slice data's start; its index; the state
 * the slice decoder held before it (forward and backward predictors, DC
 * predictors, quantiser matrices); and what the macroblock before it, with
 * its run of skipped ones, set to values a valid stream fixes
 * (CONCEAL_KNOWN_*).
 */
typedef struct {
    long bit;
    int index;
    int resets;
    int pmv[2][2];
    int dc[3];
    uint16_t * quantizer[4];
} mpeg2_conceal_node_t;

#define CONCEAL_KNOWN_DC 1	/* the DC predictors reset */
#define CONCEAL_KNOWN_PMV 2	/* the forward and backward predictors */
#define CONCEAL_KNOWN_QUANT 4	/* a quantiser given */

/* mpeg2_init: no map yet, no reference picture */
void mpeg2_conceal_init (struct mpeg2_decoder_s * decoder);
/* mpeg2_close */
void mpeg2_conceal_close (struct mpeg2_decoder_s * decoder);
/* mpeg2_reset: the frame buffers no longer hold a usable reference */
void mpeg2_conceal_reset (struct mpeg2_decoder_s * decoder);
/* a picture (or field) starts, after mpeg2_init_fbuf */
void mpeg2_conceal_start (struct mpeg2_decoder_s * decoder);
/*
 * before a slice with start code CODE is decoded: whether it is passed over
 * (not decoded), as a slice of a later picture whose header was lost
 */
int mpeg2_conceal_passes (struct mpeg2_decoder_s * decoder, int code);
/* writes the notes of the runs of the slices in CONCEAL_LOG, and empties it */
void mpeg2_conceal_expand (struct mpeg2_decoder_s * decoder);
/* a slice with start code CODE ended; its data were [start, end) */
void mpeg2_conceal_slice (struct mpeg2_decoder_s * decoder, int code,
			  const uint8_t * start, const uint8_t * end);
/* the slices of a picture (or field) ended: fill what was not decoded */
void mpeg2_conceal_end (struct mpeg2_decoder_s * decoder);
/*
 * fills macroblock I; HAS_REF: the forward reference is real (1: an I
 * picture's when it is the previous reference, a P or B picture's always),
 * and a P or B picture is still against it or decoded nothing, or it fits
 * an I picture (2: mpeg2_conceal_reference_fits)
 */
void mpeg2_conceal_fill (struct mpeg2_decoder_s * decoder, int i,
			 int has_ref);
/*
 * conceals macroblock I of an I picture, which holds what a damaged slice
 * decoded before its error, unless what it holds fits the known pixels
 * around it better than the fill does
 */
void mpeg2_conceal_fill_or_keep (struct mpeg2_decoder_s * decoder, int i,
				 int has_ref);
/*
 * the first macroblock of [FROM, TO) in row ROW of an I picture from which
 * the luma (or with CHROMA a chroma component) steps against the row above
 * as a shifted DC level does, and against the reference where HAS_REF says
 * it is real, or TO
 */
int mpeg2_conceal_dc_step (const struct mpeg2_decoder_s * decoder, int row,
			   int from, int to, int has_ref, int chroma);
/*
 * whether macroblocks [FROM, TO) of row ROW continue into the row below it
 * without a step as a shifted DC level makes, in the luma and in each
 * chroma component they step in against the row above
 */
int mpeg2_conceal_fits_below (const struct mpeg2_decoder_s * decoder,
			      int row, int from, int to);
/*
 * the first macroblock of [FROM, TO), decoded macroblocks of an I picture's
 * slice, from which the picture is decoded a macroblock or two out of
 * place, or TO
 */
int mpeg2_conceal_misplaced (const struct mpeg2_decoder_s * decoder,
			     int from, int to);
/*
 * the first macroblock of [FROM, TO), decoded macroblocks of a damaged I
 * slice, from which the picture departs from its reference in one
 * direction after a row or more that repeats it, or TO
 */
int mpeg2_conceal_shifted (const struct mpeg2_decoder_s * decoder,
			   int from, int to);
/* slice.c: decodes the rest of an MPEG-1 slice (see there) */
int mpeg2_slice_tail (struct mpeg2_decoder_s * decoder, const uint8_t * data,
		      long bit, int index, int increment,
		      uint8_t * const * frame, mpeg2_conceal_node_t * nodes,
		      int max, mpeg2_conceal_mv_t * notes, long * stop,
		      int * clean);
/* slice.c: the first macroblock of the next slice (see there) */
int mpeg2_slice_first (struct mpeg2_decoder_s * decoder, int code,
		       const uint8_t * data, const uint8_t * end);
/*
 * resync.c: decodes in place the part of a damaged MPEG-1 slice whose data
 * are [START, END) that runs in step to its end, after its macroblocks
 * [FIRST, KEEP) kept; HAS_REF: an I picture's reference is real. Returns
 * the first macroblock decoded so, *LAST one past the slice's last (the
 * picture's count where none is).
 */
int mpeg2_conceal_resync (struct mpeg2_decoder_s * decoder,
			  const uint8_t * start, const uint8_t * end,
			  int first, int keep, int has_ref, int * last);
/*
 * whether the data [START, END) hold only zero bits from bit BIT on, and
 * BIT lies within them or at their end (conceal.c)
 */
int mpeg2_conceal_zeros_from (const uint8_t * start, const uint8_t * end,
			      long bit);
/* whether macroblock J is decoded so far in this picture (conceal.c) */
int mpeg2_conceal_is_decoded (const struct mpeg2_decoder_s * decoder, int j);

/*
 * Smooths the steps at the edges of the macroblocks filled in the picture
 * against their decoded neighbours (conceal_fill.c).
 */
void mpeg2_conceal_seams (struct mpeg2_decoder_s * decoder);
/* whether an I picture's decoded macroblocks are still, or there are none */
int mpeg2_conceal_still_picture (struct mpeg2_decoder_s * decoder);
/* whether an I picture's reference fits its decoded macroblocks (not stale) */
int mpeg2_conceal_reference_fits (const struct mpeg2_decoder_s * decoder);
/*
 * whether macroblock I of a P or B picture moves where the nearest decoded
 * macroblocks above and below it in its column repeat the reference
 * (notes expanded)
 */
int mpeg2_conceal_moves_in_still (const struct mpeg2_decoder_s * decoder,
				  int i);

#endif /* LIBMPEG2_CONCEAL_H */
