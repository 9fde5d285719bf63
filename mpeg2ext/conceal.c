/*
 * conceal.c
 * Error concealment for libmpeg2.
 *
 * While the slices of a picture (of a field, for field pictures) are
 * decoded, every macroblock the slice decoder passes is noted with its
 * vectors; when a slice ends, its macroblocks count as decoded only if the
 * slice ended cleanly: its last macroblock ended in the slice's own data,
 * only zero stuffing followed, and an MPEG-2 slice stayed in its row. After
 * a lost transport packet or a damaged bit the decoder goes on reading the
 * rest of the slice out of step, and the macroblocks it writes until it
 * meets an invalid code cannot be told from good ones, so none of that
 * slice is kept.
 *
 * When the slices end, before the picture is displayed or predicted from,
 * every macroblock that was not decoded is filled in:
 * - in P and B pictures, predicted from the reference with the median of
 *   the vectors of its decoded or already filled neighbours (zero where
 *   there are none), forward, backward or both as they predict;
 * - in I pictures, copied from the previous reference picture where one
 *   was decoded since the start or the last reset;
 * - otherwise interpolated between the nearest decoded rows above and
 *   below.
 * Prediction goes through the library's motion compensation functions, so
 * a picture without errors is never touched and every pixel written is
 * computed as the library computes predictions. All reads stay inside the
 * reference frame: vectors are clipped to the picture as the slice decoder
 * clips them.
 */

#include "config.h"

#include <stdlib.h>
#include <string.h>
#include <inttypes.h>

#include "mpeg2.h"
#include "attributes.h"
#include "mpeg2_internal.h"

extern mpeg2_mc_t mpeg2_mc;

void mpeg2_conceal_init (mpeg2_decoder_t * decoder)
{
    decoder->conceal_mb = NULL;
    decoder->conceal_size = 0;
    decoder->conceal_count = 0;
    decoder->conceal_decoded = 0;
    decoder->conceal_slice_start = -1;
    decoder->conceal_ref[0] = decoder->conceal_ref[1] = NULL;
}

void mpeg2_conceal_close (mpeg2_decoder_t * decoder)
{
    mpeg2_free (decoder->conceal_mb);
    mpeg2_conceal_init (decoder);
}

void mpeg2_conceal_reset (mpeg2_decoder_t * decoder)
{
    decoder->conceal_count = 0;
    decoder->conceal_slice_start = -1;
    decoder->conceal_ref[0] = decoder->conceal_ref[1] = NULL;
}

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
	mpeg2_free (decoder->conceal_mb);
	decoder->conceal_mb = (mpeg2_conceal_mb_t *)
	    mpeg2_malloc (frame * sizeof (mpeg2_conceal_mb_t),
			  MPEG2_ALLOC_MPEG2DEC);
	decoder->conceal_size = decoder->conceal_mb ? frame : 0;
	decoder->conceal_ref[0] = decoder->conceal_ref[1] = NULL;
    }
    decoder->conceal_slice_start = -1;
    decoder->conceal_decoded = 0;
    decoder->conceal_count = 0;
    if (decoder->conceal_mb == NULL)
	return;
    decoder->conceal_count = (decoder->width >> 4) * mb_rows (decoder);
    memset (decoder->conceal_mb, 0,
	    decoder->conceal_count * sizeof (mpeg2_conceal_mb_t));
}

/*
 * Whether the slice decoder stopped where the slice's data end: at most
 * zero bits (stuffing) between the bits it consumed and END.
 */
static int slice_ended_cleanly (const mpeg2_decoder_t * decoder,
				const uint8_t * start, const uint8_t * end)
{
    long consumed = ((decoder->bitstream_ptr - start) * 8 - 16 +
		     decoder->bitstream_bits);
    long total = (end - start) * 8;
    const uint8_t * p;

    if (consumed > total)
	return 0;
    if (consumed == total)
	return 1;
    p = start + (consumed >> 3);
    if (*p++ & (0xff >> (consumed & 7)))
	return 0;
    while (p < end)
	if (*p++)
	    return 0;
    return 1;
}

void mpeg2_conceal_slice (mpeg2_decoder_t * decoder,
			  const uint8_t * start, const uint8_t * end)
{
    int mb_width = decoder->width >> 4;
    int first = decoder->conceal_slice_start;
    int last, i;

    decoder->conceal_slice_start = -1;
    if (first < 0 || first >= decoder->conceal_count)
	return;
    /*
     * The slice decoder stops with offset == width, past the row, when it
     * leaves the picture's last row; v_offset has moved on already.
     */
    last = (decoder->v_offset >> 4) * mb_width;
    if (decoder->offset < decoder->width)
	last += decoder->offset >> 4;
    if (last > decoder->conceal_count)
	last = decoder->conceal_count;
    if (last <= first)
	return;
    if (!decoder->mpeg1 && last > (first / mb_width + 1) * mb_width)
	return;
    if (!slice_ended_cleanly (decoder, start, end))
	return;
    for (i = first; i < last; i++)
	if (!(decoder->conceal_mb[i].flags & CONCEAL_DECODED)) {
	    decoder->conceal_mb[i].flags |= CONCEAL_DECODED;
	    decoder->conceal_decoded++;
	}
}

#define KNOWN (CONCEAL_DECODED | CONCEAL_FILLED)

/* component-wise median of N vectors, mean of the middle two for even N */
static void median (int16_t (* v)[2], int n, int mv[2])
{
    int c, i, j, t, x[4];

    for (c = 0; c < 2; c++) {
	for (i = 0; i < n; i++)
	    x[i] = v[i][c];
	for (i = 1; i < n; i++)
	    for (j = i; j > 0 && x[j - 1] > x[j]; j--) {
		t = x[j]; x[j] = x[j - 1]; x[j - 1] = t;
	    }
	mv[c] = (n & 1) ? x[n >> 1] : (x[(n >> 1) - 1] + x[n >> 1]) >> 1;
    }
}

/*
 * The vector for direction DIR (0 forward, 1 backward) of macroblock I,
 * from its neighbours above and below that are known and predicted that
 * way. Returns how many there were; MV is zero when none.
 */
static int guess_vector (const mpeg2_decoder_t * decoder, int i, int dir,
			 int mv[2])
{
    const mpeg2_conceal_mb_t * mb = decoder->conceal_mb;
    int mb_width = decoder->width >> 4;
    int flag = dir ? CONCEAL_BACKWARD : CONCEAL_FORWARD;
    int16_t v[4][2];
    int near[2], k, n = 0;

    near[0] = i - mb_width;
    near[1] = i + mb_width;
    for (k = 0; k < 2; k++) {
	int j = near[k];

	if (j < 0 || j >= decoder->conceal_count)
	    continue;
	if ((mb[j].flags & KNOWN) && (mb[j].flags & flag)) {
	    v[n][0] = mb[j].mv[dir][0];
	    v[n][1] = mb[j].mv[dir][1];
	    n++;
	}
    }
    mv[0] = mv[1] = 0;
    if (n)
	median (v, n, mv);
    return n;
}

/*
 * Predicts the macroblock at luma position X, Y of the picture from REF
 * with vector MV (half pels), as the slice decoder predicts a frame or
 * field macroblock: clipped to the picture, chroma vectors halved.
 */
static void predict (const mpeg2_decoder_t * decoder, uint8_t * const * ref,
		     const int mv[2], int x, int y,
		     mpeg2_mc_fct * const * table)
{
    int stride = decoder->stride;
    int uv_stride = decoder->uv_stride;
    unsigned int pos_x = 2 * x + mv[0];
    unsigned int pos_y = 2 * y + mv[1];
    int mx, my, xy_half, offset;

    if (pos_x > decoder->limit_x)
	pos_x = ((int)pos_x < 0) ? 0 : decoder->limit_x;
    if (pos_y > decoder->limit_y_16)
	pos_y = ((int)pos_y < 0) ? 0 : decoder->limit_y_16;
    mx = pos_x - 2 * x;
    my = pos_y - 2 * y;
    xy_half = ((pos_y & 1) << 1) | (pos_x & 1);
    table[xy_half] (decoder->picture_dest[0] + y * stride + x,
		    ref[0] + (pos_x >> 1) + (pos_y >> 1) * stride, stride, 16);

    if (decoder->chroma_format == 0) {
	mx /= 2;
	my /= 2;
	xy_half = ((my & 1) << 1) | (mx & 1);
	offset = ((x + mx) >> 1) + ((y + my) >> 1) * uv_stride;
	y = (y >> 1) * uv_stride + (x >> 1);
	table[4 + xy_half] (decoder->picture_dest[1] + y, ref[1] + offset,
			    uv_stride, 8);
	table[4 + xy_half] (decoder->picture_dest[2] + y, ref[2] + offset,
			    uv_stride, 8);
    } else if (decoder->chroma_format == 1) {
	mx /= 2;
	xy_half = ((my & 1) << 1) | (mx & 1);
	offset = ((x + mx) >> 1) + ((2 * y + my) >> 1) * uv_stride;
	y = y * uv_stride + (x >> 1);
	table[4 + xy_half] (decoder->picture_dest[1] + y, ref[1] + offset,
			    uv_stride, 16);
	table[4 + xy_half] (decoder->picture_dest[2] + y, ref[2] + offset,
			    uv_stride, 16);
    } else {
	offset = (pos_x >> 1) + (pos_y >> 1) * stride;
	y = y * stride + x;
	table[xy_half] (decoder->picture_dest[1] + y, ref[1] + offset,
			stride, 16);
	table[xy_half] (decoder->picture_dest[2] + y, ref[2] + offset,
			stride, 16);
    }
}

/*
 * Fills a W x H block of one plane at DEST (rows STRIDE apart) from the
 * line ABOVE (NULL if none) and the line BELOW (NULL if none), which lie
 * DA rows above the block's first row and DB rows below its last row:
 * linear interpolation between them, a copy of the one there is, or a
 * copy of the column LEFT of the block, or mid grey.
 */
static void interpolate (uint8_t * dest, int stride, int w, int h,
			 const uint8_t * above, int da,
			 const uint8_t * below, int db, int left)
{
    int i, j;

    for (j = 0; j < h; j++, dest += stride) {
	int wa = db + (h - 1 - j) + 1, wb = da + j + 1, sum = wa + wb;

	for (i = 0; i < w; i++) {
	    if (above && below)
		dest[i] = (above[i] * wa + below[i] * wb + (sum >> 1)) / sum;
	    else if (above)
		dest[i] = above[i];
	    else if (below)
		dest[i] = below[i];
	    else
		dest[i] = left ? dest[-1] : 128;
	}
    }
}

/* spatial concealment of macroblock I at column COL, row ROW */
static void conceal_spatial (const mpeg2_decoder_t * decoder, int i,
			     int col, int row)
{
    const mpeg2_conceal_mb_t * mb = decoder->conceal_mb;
    int mb_width = decoder->width >> 4;
    int rows = decoder->conceal_count / mb_width;
    int has_above = row > 0 && (mb[i - mb_width].flags & KNOWN);
    int has_left = col > 0 && (mb[i - 1].flags & KNOWN);
    int below, plane;

    /* the nearest decoded macroblock further down the column */
    for (below = row + 1; below < rows; below++)
	if (mb[below * mb_width + col].flags & CONCEAL_DECODED)
	    break;

    for (plane = 0; plane < 3; plane++) {
	int w = 16, h = 16, stride = decoder->stride;
	uint8_t * dest;
	const uint8_t * above_line, * below_line;

	if (plane && decoder->chroma_format != 2) {
	    w = 8;
	    h = decoder->chroma_format ? 16 : 8;
	    stride = decoder->uv_stride;
	}
	dest = decoder->picture_dest[plane] + row * h * stride + col * w;
	above_line = has_above ? dest - stride : NULL;
	below_line = (below < rows) ?
	    dest + (below - row) * h * stride : NULL;
	interpolate (dest, stride, w, h, above_line, 0, below_line,
		     (below - row - 1) * h, has_left);
    }
}

/* the frame that a plane pointer of the current picture points into */
static uint8_t * frame_of (const mpeg2_decoder_t * decoder, uint8_t * plane)
{
    return (decoder->picture_structure == BOTTOM_FIELD) ?
	plane - decoder->stride_frame : plane;
}

static void conceal_mb (mpeg2_decoder_t * decoder, int i, int has_ref)
{
    mpeg2_conceal_mb_t * mb = decoder->conceal_mb + i;
    int mb_width = decoder->width >> 4;
    int col = i % mb_width, row = i / mb_width;
    int fwd[2], bwd[2], nf, nb;

    mb->flags = CONCEAL_FILLED;
    mb->mv[0][0] = mb->mv[0][1] = mb->mv[1][0] = mb->mv[1][1] = 0;
    switch (decoder->coding_type) {
    case P_TYPE:
	guess_vector (decoder, i, 0, fwd);
	predict (decoder, decoder->f_motion.ref[0], fwd, 16 * col, 16 * row,
		 mpeg2_mc.put);
	mb->flags |= CONCEAL_FORWARD;
	mb->mv[0][0] = fwd[0];
	mb->mv[0][1] = fwd[1];
	break;
    case B_TYPE:
	nf = guess_vector (decoder, i, 0, fwd);
	nb = guess_vector (decoder, i, 1, bwd);
	if (nf || !nb) {
	    predict (decoder, decoder->f_motion.ref[0], fwd, 16 * col,
		     16 * row, mpeg2_mc.put);
	    mb->flags |= CONCEAL_FORWARD;
	    mb->mv[0][0] = fwd[0];
	    mb->mv[0][1] = fwd[1];
	}
	if (nb) {
	    predict (decoder, decoder->b_motion.ref[0], bwd, 16 * col,
		     16 * row, nf ? mpeg2_mc.avg : mpeg2_mc.put);
	    mb->flags |= CONCEAL_BACKWARD;
	    mb->mv[1][0] = bwd[0];
	    mb->mv[1][1] = bwd[1];
	}
	break;
    default:
	fwd[0] = fwd[1] = 0;
	if (has_ref)
	    predict (decoder, decoder->f_motion.ref[0], fwd, 16 * col,
		     16 * row, mpeg2_mc.put);
	else
	    conceal_spatial (decoder, i, col, row);
    }
}

void mpeg2_conceal_end (mpeg2_decoder_t * decoder)
{
    int count = decoder->conceal_count;
    uint8_t * frame;
    int i, has_ref;

    if (!count)
	return;
    decoder->conceal_count = 0;
    frame = frame_of (decoder, decoder->picture_dest[0]);
    if (decoder->conceal_decoded < count) {
	uint8_t * ref = frame_of (decoder, decoder->f_motion.ref[0][0]);

	/* an I picture's forward reference is the previous reference */
	has_ref = (ref != frame && (ref == decoder->conceal_ref[0] ||
				    ref == decoder->conceal_ref[1]));
	decoder->conceal_count = count;	/* for the neighbour lookups */
	for (i = 0; i < count; i++)
	    if (!(decoder->conceal_mb[i].flags & CONCEAL_DECODED))
		conceal_mb (decoder, i, has_ref);
	decoder->conceal_count = 0;
    }
    if (decoder->coding_type != B_TYPE && frame != decoder->conceal_ref[0]) {
	decoder->conceal_ref[1] = decoder->conceal_ref[0];
	decoder->conceal_ref[0] = frame;
    }
}
