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

/* what the byte of a macroblock says */
#define CONCEAL_INTRA MACROBLOCK_INTRA		/* intra coded */
#define CONCEAL_BACKWARD MACROBLOCK_MOTION_BACKWARD	/* mv[1] holds its vector */
#define CONCEAL_FORWARD MACROBLOCK_MOTION_FORWARD	/* mv[0] holds its vector */
#define CONCEAL_DECODED 0x40	/* in a slice judged intact */
#define CONCEAL_FILLED 0x80	/* concealed */

/*
 * The vectors of a macroblock, [forward, backward][x, y] in half samples,
 * as the slice decoder's predictors held them after it. One per macroblock
 * of the picture (of the field, for field pictures), row by row, beside
 * one byte of flags; both written for every macroblock the slice decoder
 * passes, even in damaged slices. Only CONCEAL_DECODED ones are trusted.
 */
typedef struct {
    int mv[2][2];
} mpeg2_conceal_mv_t;

struct mpeg2_decoder_s;

/*
 * Notes the macroblock at the slice decoder's position, the one after the
 * last noted: its modes and vectors. ZERO (a constant) is set for a skipped
 * macroblock of a P picture, whose vector is zero whatever the predictors
 * hold.
 */
#define CONCEAL_NOTE(decoder,modes,zero)				\
do {									\
    if ((decoder)->conceal_flags) {					\
	int i_ = (decoder)->conceal_index++;				\
	mpeg2_conceal_mv_t * mv_ = (decoder)->conceal_mv + i_;		\
	(decoder)->conceal_flags[i_] =					\
	    (modes) & (CONCEAL_INTRA | CONCEAL_FORWARD | CONCEAL_BACKWARD);	\
	if (zero)							\
	    mv_->mv[0][0] = mv_->mv[0][1] = 0;				\
	else								\
	    memcpy (mv_->mv[0], (decoder)->f_motion.pmv[0],		\
		    sizeof (mv_->mv[0]));				\
	memcpy (mv_->mv[1], (decoder)->b_motion.pmv[0],			\
		sizeof (mv_->mv[1]));					\
    }									\
} while (0)

/* Notes where a slice's first macroblock is, once its header is parsed. */
#define CONCEAL_SLICE_START(decoder)					\
do {									\
    (decoder)->conceal_slice_start = (decoder)->conceal_index =		\
	((decoder)->v_offset >> 4) * ((decoder)->width >> 4) +		\
	((decoder)->offset >> 4);					\
    (decoder)->conceal_error = -1;					\
} while (0)

/* Notes the macroblock where the slice decoder first met an invalid code. */
#define CONCEAL_ERROR(decoder)						\
do {									\
    if ((decoder)->conceal_error < 0)					\
	(decoder)->conceal_error = (decoder)->conceal_index;		\
} while (0)

/* mpeg2_init: no map yet, no reference picture */
void mpeg2_conceal_init (struct mpeg2_decoder_s * decoder);
/* mpeg2_close */
void mpeg2_conceal_close (struct mpeg2_decoder_s * decoder);
/* mpeg2_reset: the frame buffers no longer hold a usable reference */
void mpeg2_conceal_reset (struct mpeg2_decoder_s * decoder);
/* a picture (or field) starts, after mpeg2_init_fbuf */
void mpeg2_conceal_start (struct mpeg2_decoder_s * decoder);
/* a slice with start code CODE ended; its data were [start, end) */
void mpeg2_conceal_slice (struct mpeg2_decoder_s * decoder, int code,
			  const uint8_t * start, const uint8_t * end);
/* the slices of a picture (or field) ended: fill what was not decoded */
void mpeg2_conceal_end (struct mpeg2_decoder_s * decoder);
/* fills macroblock I; HAS_REF: an I picture's forward reference is real */
void mpeg2_conceal_fill (struct mpeg2_decoder_s * decoder, int i,
			 int has_ref);

#endif /* LIBMPEG2_CONCEAL_H */
