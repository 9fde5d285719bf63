/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * conceal_fill.c
 * Filling in one macroblock that error concealment (conceal.c) could not
 * trust.
 *
 * When the slices end, before the picture is displayed or predicted from,
 * every macroblock that was not decoded is filled in, top to bottom:
 * - in P and B pictures, copied from the forward reference with the zero
 *   vector where the picture around the macroblock repeats it, otherwise
 *   predicted from the reference pictures with the zero vector or a vector
 *   of a decoded or already filled neighbour, whichever fits the known
 *   pixels around the macroblock best;
 * - in I pictures, copied from the previous reference picture where one
 *   was decoded since the start or the last reset and the picture around
 *   the macroblock is still or no decoded row is next to it, otherwise
 *   interpolated between the nearest known rows above and below (each
 *   field on its own in frame pictures); in an I picture without such a
 *   reference (the stream's first, or a new sequence's of another size),
 *   interpolated only where the macroblock is the only one lost between
 *   decoded rows, elsewhere filled with flat levels guessed from the
 *   nearest decoded blocks around it.
 * Then, where a filled macroblock that is not the copy of a still picture
 * steps against a flat decoded (or copied) neighbour, the step runs down
 * over the half of it next to that neighbour.
 * Prediction goes through the library's motion compensation functions, so
 * a picture without errors is never touched and every pixel written is
 * computed as the library computes predictions (and then smoothed at the
 * edges, as above). All reads stay inside the
 * frame buffers: vectors are clipped to the picture as the slice decoder
 * clips them, and edges are compared only where there is a neighbour.
 */

#include "config.h"

#include <stdlib.h>
#include <string.h>
#include <inttypes.h>

#include "mpeg2.h"
#include "attributes.h"
#include "mpeg2_internal.h"

extern mpeg2_mc_t mpeg2_mc;

#define KNOWN (CONCEAL_DECODED | CONCEAL_FILLED)

/*
 * The mean absolute luma difference to the reference under which the
 * neighbours of a macroblock count as still (measured with
 * scripts/concealment-bench).
 */
#define CONCEAL_STILL 3

/*
 * How many times less than the reference changes from the neighbours'
 * place to a macroblock's the neighbours of a macroblock of an I picture
 * must have changed over time for the copy (measured with
 * scripts/concealment-bench: 1/2, 1, 2 and 4 tried).
 */
#define CONCEAL_TEMPORAL 2

/*
 * An I picture's reference is stale where the median change over time of
 * the picture's decoded macroblocks is above CONCEAL_STALE and more than
 * CONCEAL_STALE_RATIO / 2 times the median change of the reference from
 * one macroblock row to the next (measured with scripts/concealment-bench:
 * ratios of 2/2 to 4/2 tried, and means instead of medians).
 */
#define CONCEAL_STALE 8
#define CONCEAL_STALE_RATIO 3

/* quarters of a level counted for those medians; larger ones count last */
#define CONCEAL_LEVELS 1024

/*
 * The mean step against the row above (in luma, or in one chroma
 * component) from which the rest of a macroblock row of an I picture counts
 * as shifted in its DC level, in a stream that has shown damage before
 * (measured with scripts/concealment-bench).
 */
#ifndef CONCEAL_DC_STEP
#define CONCEAL_DC_STEP 24
#endif

/*
 * The macroblocks a chroma step must cover at least where the part of the
 * row checked ends before the row's end (the part of a damaged slice before
 * its error, a slice that ends inside its row): the edge of a coloured
 * object steps in chroma against the row above over a few macroblocks with
 * little step in luma (4 tried on the bench: a slideshow's graphics lost
 * 0.6 dB).
 */
#define CONCEAL_DC_CHROMA_PART 6

/*
 * How far into a filled macroblock (in samples of its 16) the step against
 * a decoded neighbour runs down, and how much the neighbour's three samples
 * next to the edge may vary (the sum of their two absolute differences) for
 * it to count as flat (measured with scripts/concealment-bench).
 */
#define CONCEAL_SEAM_DEPTH 8
#define CONCEAL_SEAM_FLAT 8

/* component-wise median of N vectors, mean of the middle two for even N */
static void median (int (* v)[2], int n, int mv[2])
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
 * The position in half samples that vector MV points to from luma position
 * X, Y, clipped to the picture as the slice decoder clips its vectors.
 */
static void clip_position (const mpeg2_decoder_t * decoder, int x, int y,
			   const int mv[2], unsigned int * pos_x,
			   unsigned int * pos_y)
{
    *pos_x = 2 * x + mv[0];
    *pos_y = 2 * y + mv[1];
    if (*pos_x > decoder->limit_x)
	*pos_x = ((int)*pos_x < 0) ? 0 : decoder->limit_x;
    if (*pos_y > decoder->limit_y_16)
	*pos_y = ((int)*pos_y < 0) ? 0 : decoder->limit_y_16;
}

/*
 * The width and height of a macroblock in PLANE (0 luma, 1 and 2 chroma)
 * of the picture being decoded, and the plane's stride.
 */
static void plane_geometry (const mpeg2_decoder_t * decoder, int plane,
			    int * w, int * h, int * stride)
{
    *w = *h = 16;
    *stride = decoder->stride;
    if (plane && decoder->chroma_format != 2) {
	*w = 8;
	*h = decoder->chroma_format ? 16 : 8;
	*stride = decoder->uv_stride;
    }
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
    unsigned int pos_x, pos_y;
    int mx, my, xy_half, offset;

    clip_position (decoder, x, y, mv, &pos_x, &pos_y);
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
    const uint8_t * flags = decoder->conceal_flags;
    int mb_width = decoder->width >> 4;
    int rows = decoder->conceal_count / mb_width;
    int has_above = row > 0 && (flags[i - mb_width] & KNOWN);
    int has_left = col > 0 && (flags[i - 1] & KNOWN);
    int below, plane;

    /* the nearest decoded macroblock further down the column */
    for (below = row + 1; below < rows; below++)
	if (flags[below * mb_width + col] & CONCEAL_DECODED)
	    break;

    for (plane = 0; plane < 3; plane++) {
	int w, h, stride;
	uint8_t * dest;
	const uint8_t * above_line, * below_line;

	plane_geometry (decoder, plane, &w, &h, &stride);
	dest = decoder->picture_dest[plane] + row * h * stride + col * w;
	above_line = has_above ? dest - stride : NULL;
	below_line = (below < rows) ?
	    dest + (below - row) * h * stride : NULL;
	if (decoder->picture_structure == FRAME_PICTURE && !decoder->mpeg1) {
	    /* each field from its own lines: interlaced motion stays apart */
	    interpolate (dest, 2 * stride, w, h >> 1,
			 above_line ? above_line - stride : NULL, 0,
			 below_line, (below - row - 1) * (h >> 1), has_left);
	    interpolate (dest + stride, 2 * stride, w, h >> 1, above_line, 0,
			 below_line ? below_line + stride : NULL,
			 (below - row - 1) * (h >> 1), has_left);
	} else
	    interpolate (dest, stride, w, h, above_line, 0, below_line,
			 (below - row - 1) * h, has_left);
    }
}

/*
 * Whether macroblock I is the only one lost in its column between decoded
 * macroblocks right above and below it: the interpolation between their
 * lines fills it well, also where lines of the picture's content cross
 * the gap (a graphic's thin edges). Across more lost rows, or from one
 * side, it draws the lines it starts from through rows they do not reach.
 */
static int between_rows (const mpeg2_decoder_t * decoder, int i)
{
    int mb_width = decoder->width >> 4;

    return (i >= mb_width && i + mb_width < decoder->conceal_count &&
	    (decoder->conceal_flags[i - mb_width] & CONCEAL_DECODED) &&
	    (decoder->conceal_flags[i + mb_width] & CONCEAL_DECODED));
}

/* the mean of the 8 x 8 block of one plane at P (rows STRIDE apart) */
static int block_mean (const uint8_t * p, int stride)
{
    int x, y, sum = 0;

    for (y = 0; y < 8; y++, p += stride)
	for (x = 0; x < 8; x++)
	    sum += p[x];
    return (sum + 32) >> 6;
}

/*
 * Spatial concealment of macroblock I at column COL, row ROW of an I
 * picture that has no reference to copy from, where it is not the only
 * one lost between decoded rows: each 8 x 8 block of each plane takes a
 * flat level, the mean of the levels of the nearest decoded blocks to its
 * left, right, above and below, each weighted by the inverse of its
 * distance in blocks (a guess at the block's DC coefficient), then runs
 * from the edge of each decoded block next to it to that level across
 * the block. The P and B pictures of the group predict from the picture,
 * and carry lines drawn through the lost rows over the whole group;
 * flat levels err less there. A block with no decoded one in its row or
 * column (a picture that lost all but its first macroblocks) continues
 * the level of the blocks filled left of and above it.
 */
static void conceal_flat (const mpeg2_decoder_t * decoder, int col, int row)
{
    static const int dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
    const uint8_t * flags = decoder->conceal_flags;
    int mb_width = decoder->width >> 4;
    int rows = decoder->conceal_count / mb_width;
    int plane;

    for (plane = 0; plane < 3; plane++) {
	int w, h, stride;
	int bw, bh, bx, by, k, t, x, y, d;
	uint8_t * base = decoder->picture_dest[plane];

	plane_geometry (decoder, plane, &w, &h, &stride);
	bw = w >> 3;		/* blocks of the plane in a macroblock */
	bh = h >> 3;
	for (by = row * bh; by < (row + 1) * bh; by++)
	    for (bx = col * bw; bx < (col + 1) * bw; bx++) {
		uint8_t * dest = base + 8 * (by * stride + bx);
		int next[4], sum = 0, weights = 0, level;

		for (k = 0; k < 4; k++) {
		    next[k] = 0;
		    for (x = bx + dx[k], y = by + dy[k], d = 1;
			 x >= 0 && x < mb_width * bw && y >= 0 && y < rows * bh;
			 x += dx[k], y += dy[k], d++)
			if (flags[(y / bh) * mb_width + x / bw] &
			    CONCEAL_DECODED) {
			    /* the inverse distance in 840ths, exact up to
			     * eight blocks away */
			    sum += (840 / d) *
				block_mean (base + 8 * (y * stride + x), stride);
			    weights += 840 / d;
			    next[k] = (d == 1);
			    break;
			}
		}
		if (weights)
		    level = (sum + weights / 2) / weights;
		else {
		    /* none in its row or column: the level of the blocks
		     * filled before it, left and above (every block of the
		     * picture above and left of it is filled or decoded) */
		    if (bx > 0)
			sum += block_mean (dest - 8, stride), weights++;
		    if (by > 0)
			sum += block_mean (dest - 8 * stride, stride), weights++;
		    level = weights ? (sum + weights / 2) / weights : 128;
		}
		for (y = 0; y < 8; y++)
		    memset (dest + y * stride, level, 8);
		/* from the edge of each decoded block next to it, line by
		 * line, to the level */
		for (k = 0; k < 4; k++)
		    for (t = 0; t < 8 && next[k]; t++)
			for (x = 0; x < 8; x++) {
			    const uint8_t * e;
			    uint8_t * q;

			    if (k == 0) {
				e = dest + x * stride - 1;
				q = dest + x * stride + t;
			    } else if (k == 1) {
				e = dest + x * stride + 8;
				q = dest + x * stride + 7 - t;
			    } else if (k == 2) {
				e = dest - stride + x;
				q = dest + t * stride + x;
			    } else {
				e = dest + 8 * stride + x;
				q = dest + (7 - t) * stride + x;
			    }
			    *q = (*e * (8 - t) + *q * (t + 1) + 4) / 9;
			}
	    }
    }
}

/*
 * How badly the luma of the macroblock at column COL, row ROW fits the
 * known pixels around it: absolute differences along its edges with the
 * neighbours that are known. In frame pictures each edge row is compared
 * with the row two lines away, of the same field, so that interlaced
 * motion does not count as a mismatch.
 */
static int boundary_cost (const mpeg2_decoder_t * decoder, int col, int row)
{
    const uint8_t * flags = decoder->conceal_flags;
    int mb_width = decoder->width >> 4;
    int rows = decoder->conceal_count / mb_width;
    int i = row * mb_width + col, stride = decoder->stride;
    int frame = decoder->picture_structure == FRAME_PICTURE;
    const uint8_t * d = decoder->picture_dest[0] + 16 * (row * stride + col);
    int cost = 0, k;

    if (row > 0 && (flags[i - mb_width] & KNOWN))
	for (k = 0; k < 16; k++)
	    cost += (abs (d[k] - d[k - (1 + frame) * stride]) +
		     abs (d[k + frame * stride] - d[k - stride]));
    if (row + 1 < rows && (flags[i + mb_width] & CONCEAL_DECODED))
	for (k = 0; k < 16; k++)
	    cost += (abs (d[k + 15 * stride] - d[k + (16 + frame) * stride]) +
		     abs (d[k + (15 - frame) * stride] - d[k + 16 * stride]));
    if (col > 0 && (flags[i - 1] & KNOWN))
	for (k = 0; k < 16; k++)
	    cost += 2 * abs (d[k * stride] - d[k * stride - 1]);
    if (col + 1 < mb_width && (flags[i + 1] & CONCEAL_DECODED))
	for (k = 0; k < 16; k++)
	    cost += 2 * abs (d[k * stride + 15] - d[k * stride + 16]);
    return cost;
}

/*
 * Where macroblock COL of row ROW lies in PLANE (0 luma, 1 and 2 chroma) of
 * the picture being decoded: the offset of its first sample, its width,
 * and the stride.
 */
static int plane_at (const mpeg2_decoder_t * decoder, int plane, int row,
		     int col, int * w, int * stride)
{
    int h;

    plane_geometry (decoder, plane, w, &h, stride);
    return row * h * *stride + col * *w;
}

/*
 * The levels of a macroblock row in an I picture against the row above it,
 * in one plane: a flipped bit in a DC difference that still decodes as a
 * valid code shifts the DC level of every later block of that component in
 * its slice, and the rest of the row shows as a bar brighter or darker (or
 * of another colour) than the picture around it. The mean signed
 * difference of macroblock COL's first lines from the lines above it (of
 * the same field in frame pictures).
 */
static int edge_step (const mpeg2_decoder_t * decoder, int plane, int row,
		      int col)
{
    int w, stride, at = plane_at (decoder, plane, row, col, &w, &stride);
    int frame = decoder->picture_structure == FRAME_PICTURE;
    const uint8_t * d = decoder->picture_dest[plane] + at;
    int k, sum = 0;

    for (k = 0; k < w; k++)
	sum += (d[k] - d[k - (1 + frame) * stride] +
		d[k + frame * stride] - d[k - stride]);
    return sum / (2 * w);
}

static int median_of (int * v, int n)
{
    int i, j, t;

    for (i = 1; i < n; i++)
	for (j = i; j > 0 && v[j - 1] > v[j]; j--) {
	    t = v[j]; v[j] = v[j - 1]; v[j - 1] = t;
	}
    return (n & 1) ? v[n >> 1] : (v[(n >> 1) - 1] + v[n >> 1]) / 2;
}

/*
 * the mean signed difference of macroblock COL of row ROW to the reference,
 * in one plane
 */
static int ref_step (const mpeg2_decoder_t * decoder, int plane, int row,
		     int col)
{
    int w, stride, at = plane_at (decoder, plane, row, col, &w, &stride);
    const uint8_t * d = decoder->picture_dest[plane] + at;
    const uint8_t * r = decoder->f_motion.ref[0][plane] + at;
    int x, y, sum = 0;

    for (y = 0; y < w; y += w / 4)	/* four of its lines */
	for (x = 0; x < w; x++)
	    sum += d[y * stride + x] - r[y * stride + x];
    return sum / (4 * w);
}

/*
 * mpeg2_conceal_dc_step in one plane. In chroma the step must start after
 * the first macroblock checked (a row whose colour differs all along from
 * the row above is an edge of the picture's content: the level of a
 * coloured background changing down the picture), and where the part
 * checked ends before the row's end it must cover half of it and
 * CONCEAL_DC_CHROMA_PART macroblocks.
 */
static int plane_dc_step (const mpeg2_decoder_t * decoder, int plane,
			  int row, int from, int to, int has_ref)
{
    int step[256], v[256];
    int c, e, k, n = to - from, after, before, along, len;
    int part = plane && to < (decoder->width >> 4);

    for (c = 0; c < n; c++)
	step[c] = edge_step (decoder, plane, row, from + c);
    for (e = plane ? 1 : 0; e + 3 <= n; e++) {
	len = n - e;
	if (abs (step[e]) < CONCEAL_DC_STEP || 8 * len < n)
	    continue;
	if (part && (2 * len < n || len < CONCEAL_DC_CHROMA_PART))
	    continue;
	/* most of the rest steps the same way */
	for (k = e, along = 0; k < n; k++)
	    along += ((step[k] > 0) == (step[e] > 0) &&
		      abs (step[k]) >= CONCEAL_DC_STEP / 2);
	if (4 * along < 3 * len)
	    continue;
	memcpy (v, step + e, len * sizeof (int));
	after = median_of (v, len);
	if (abs (after) < CONCEAL_DC_STEP || (after > 0) != (step[e] > 0))
	    continue;
	if (e) {
	    memcpy (v, step, e * sizeof (int));
	    before = median_of (v, e);
	    if (abs (before) >= CONCEAL_DC_STEP / 2)
		continue;
	}
	/* and against the reference, where there is one */
	if (has_ref) {
	    for (k = e; k < n; k++)
		v[k - e] = ref_step (decoder, plane, row, from + k);
	    after = median_of (v, len);
	    if (abs (after) < CONCEAL_DC_STEP || (after > 0) != (step[e] > 0))
		continue;
	}
	return from + e;
    }
    return to;
}

int mpeg2_conceal_dc_step (const mpeg2_decoder_t * decoder, int row,
			   int from, int to, int has_ref, int chroma)
{
    int plane, e, first = to;

    if (to - from < 3 || to - from > 256)
	return to;
    for (plane = 0; plane < (chroma ? 3 : 1); plane++) {
	e = plane_dc_step (decoder, plane, row, from, to, has_ref);
	if (e < first)
	    first = e;
    }
    return first;
}

int mpeg2_conceal_fits_below (const mpeg2_decoder_t * decoder, int row,
			      int from, int to)
{
    int v[256], c, n = to - from, plane;

    if (n < 1 || n > 256)
	return 0;
    for (plane = 0; plane < 3; plane++) {
	/* a chroma component that the run does not step in against the row
	 * above says nothing of it (the step may lie in the other planes) */
	if (plane) {
	    for (c = 0; c < n; c++)
		v[c] = edge_step (decoder, plane, row, from + c);
	    if (abs (median_of (v, n)) < CONCEAL_DC_STEP)
		continue;
	}
	for (c = 0; c < n; c++)
	    v[c] = edge_step (decoder, plane, row + 1, from + c);
	if (abs (median_of (v, n)) >= CONCEAL_DC_STEP / 2)
	    return 0;
    }
    return 1;
}

/*
 * The sum of absolute luma differences of the first lines of macroblock I
 * from the last lines of macroblock J (of the same field in frame
 * pictures), as if J lay right above I.
 */
static int top_fit (const mpeg2_decoder_t * decoder, int i, int j)
{
    int mb_width = decoder->width >> 4, stride = decoder->stride;
    int frame = decoder->picture_structure == FRAME_PICTURE;
    const uint8_t * d = decoder->picture_dest[0] +
	16 * ((i / mb_width) * stride + i % mb_width);
    const uint8_t * a = decoder->picture_dest[0] +
	16 * ((j / mb_width + 1) * stride + j % mb_width);
    int k, sum = 0;

    for (k = 0; k < 16; k++)
	sum += (abs (d[k] - a[k - (1 + frame) * stride]) +
		abs (d[k + frame * stride] - a[k - stride]));
    return sum;
}

/*
 * The mean absolute luma difference along the top edges of a row of
 * macroblocks against the row above from which they can count as out of
 * place (measured with scripts/concealment-bench: 4 and 8 the same).
 */
#define CONCEAL_MISPLACED_FIT 8

/* the shifts looked for, in macroblocks: what the content is behind */
#define CONCEAL_SHIFTS 4
static const int conceal_shifts[CONCEAL_SHIFTS] = {-2, -1, 1, 2};

/*
 * A decoder out of step that reads some bits as a macroblock too many (or
 * a macroblock's bits as part of another) and falls back into step decodes
 * the rest of the slice well but a macroblock or two out of place: the
 * rows below are whole, but each macroblock holds what belongs K places
 * back, and the DC levels, predicted from block to block, do not step. The
 * first row of macroblocks out of place fits the row above it badly along
 * its top edges and well where the row above is taken K places back; the
 * row before it fits the row above as it is. Reads only the luma of the
 * slice's own macroblocks [FROM, TO).
 */
int mpeg2_conceal_misplaced (const mpeg2_decoder_t * decoder, int from,
			     int to)
{
    int mb_width = decoder->width >> 4;
    int n = to - from, i, k, x, s0, sk, b0, best = to;
    int * fit;

    if (n < 3 * mb_width)
	return to;
    fit = (int *) mpeg2_malloc (n * (1 + CONCEAL_SHIFTS) * sizeof (int),
				MPEG2_ALLOC_MPEG2DEC);
    if (fit == NULL)
	return to;
    /* for each macroblock from the second row on, its fit against the
     * row above, then against the row above taken each shift back (-1
     * where that lies outside the slice, or not in a row above its own:
     * in a picture one or two macroblocks wide a shift forward reaches
     * its own row or the one below, whose lines may lie past the
     * picture's) */
    for (i = from + mb_width; i < to; i++)
	for (k = 0; k <= CONCEAL_SHIFTS; k++) {
	    int j = i - mb_width - (k ? conceal_shifts[k - 1] : 0);

	    fit[(1 + CONCEAL_SHIFTS) * (i - from) + k] =
		(j >= from && j / mb_width < i / mb_width) ?
		top_fit (decoder, i, j) : -1;
	}
    for (x = from + 2 * mb_width; x + mb_width <= to && best == to; x++) {
	for (s0 = b0 = 0, i = x; i < x + mb_width; i++) {
	    s0 += fit[(1 + CONCEAL_SHIFTS) * (i - from)];
	    b0 += fit[(1 + CONCEAL_SHIFTS) * (i - mb_width - from)];
	}
	if (s0 < CONCEAL_MISPLACED_FIT * 32 * mb_width || 2 * b0 >= s0)
	    continue;
	for (k = 1; k <= CONCEAL_SHIFTS && best == to; k++) {
	    for (sk = 0, i = x; i < x + mb_width; i++) {
		int f = fit[(1 + CONCEAL_SHIFTS) * (i - from) + k];

		if (f < 0)
		    break;
		sk += f;
	    }
	    if (i == x + mb_width && 2 * sk < s0)
		best = x;
	}
    }
    mpeg2_free (fit);
    return best;
}

/*
 * The change of level, in levels, from which the rest of a damaged I slice
 * counts as shifted against the reference (the smallest shift a flipped
 * bit of a DC difference makes that shows).
 */
#define CONCEAL_LEVEL_SHIFT 2

/*
 * The mean absolute deviation, in levels, of a block's difference from the
 * reference under which it counts as a DC level shifted alone.
 */
#define CONCEAL_SHIFT_FLAT 2

/* the sum of the differences of plane PLANE of macroblock J from the
 * forward reference, in 256ths of a level */
static int level_change (const mpeg2_decoder_t * decoder, int plane, int j)
{
    int mb_width = decoder->width >> 4, w, h, stride, x, y, sum = 0;
    int at;
    const uint8_t * d, * r;

    plane_geometry (decoder, plane, &w, &h, &stride);
    at = (j / mb_width) * h * stride + (j % mb_width) * w;
    d = decoder->picture_dest[plane] + at;
    r = decoder->f_motion.ref[0][plane] + at;
    for (y = 0; y < h; y++, d += stride, r += stride)
	for (x = 0; x < w; x++)
	    sum += d[x] - r[x];
    return sum * (256 / (w * h));
}

/*
 * Adds the steps between neighbouring samples of the W x H macroblock of
 * one plane at P, at column COL and row ROW of the picture, to STEPS[1]
 * where they cross an edge of 8 x 8 blocks (those toward the macroblocks
 * to the left and above included) and to STEPS[0] inside the blocks, and
 * how many of each to N.
 */
static void add_steps (const uint8_t * p, int stride, int w, int h, int col,
		       int row, int64_t * steps, int64_t * n)
{
    int x, y;

    for (y = 0; y < h; y++, p += stride)
	for (x = 0; x < w; x++) {
	    if (x || col) {
		steps[!(x & 7)] += abs (p[x] - p[x - 1]);
		n[!(x & 7)]++;
	    }
	    if (y || row) {
		steps[!(y & 7)] += abs (p[x] - p[x - stride]);
		n[!(y & 7)]++;
	    }
	}
}

/*
 * The sum over the 8 x 8 blocks of the W x H macroblock of one plane at D
 * of the absolute deviations of its difference from R (at the same place)
 * from that difference's mean in the block, in 64ths of a level.
 */
static int64_t block_deviation (const uint8_t * d, const uint8_t * r,
				int stride, int w, int h)
{
    int64_t dev = 0;
    int bx, by, x, y;

    for (by = 0; by < h; by += 8)
	for (bx = 0; bx < w; bx += 8) {
	    int at = by * stride + bx, sum = 0;

	    for (y = 0; y < 8; y++)
		for (x = 0; x < 8; x++)
		    sum += d[at + y * stride + x] - r[at + y * stride + x];
	    for (y = 0; y < 8; y++)
		for (x = 0; x < 8; x++)
		    dev += abs (64 * (d[at + y * stride + x] -
				      r[at + y * stride + x]) - sum);
	}
    return dev;
}

/*
 * Whether macroblocks [FROM, TO) of plane PLANE, which depart from the
 * forward reference in one direction, do so as a decoder's error does
 * rather than as new content: their difference from the reference is flat
 * inside each 8 x 8 block, a mean deviation under CONCEAL_SHIFT_FLAT (a
 * DC level shifted, the rest decoded right), or their steps across the
 * edges of the blocks exceed their steps inside them by more than the
 * reference's do at the same place (the blocks that a decoder out of step
 * makes do not join). A new scene under rows that repeat the reference (a
 * cut between two pictures with the same white top) is neither.
 */
static int shift_like (const mpeg2_decoder_t * decoder, int plane, int from,
		       int to)
{
    int mb_width = decoder->width >> 4, w, h, stride, j;
    int64_t steps[2][2] = {{0, 0}, {0, 0}}, n[2][2] = {{0, 0}, {0, 0}};
    int64_t dev = 0, blocks = 0;

    plane_geometry (decoder, plane, &w, &h, &stride);
    for (j = from; j < to; j++) {
	int col = j % mb_width, row = j / mb_width;
	int at = row * h * stride + col * w;
	const uint8_t * d = decoder->picture_dest[plane] + at;
	const uint8_t * r = decoder->f_motion.ref[0][plane] + at;

	add_steps (d, stride, w, h, col, row, steps[0], n[0]);
	add_steps (r, stride, w, h, col, row, steps[1], n[1]);
	dev += block_deviation (d, r, stride, w, h);
	blocks += (w >> 3) * (h >> 3);
    }
    if (dev < (int64_t) CONCEAL_SHIFT_FLAT * 64 * 64 * blocks)
	return 1;
    /* the mean step across edges less the mean step inside, against the
     * reference's, the counts (the same for both) multiplied out */
    return ((steps[0][1] - steps[1][1]) * n[0][0] >
	    (steps[0][0] - steps[1][0]) * n[0][1]);
}

/*
 * The first macroblock of [FROM, TO), decoded macroblocks of a damaged I
 * slice, from which the picture departs from its reference in one
 * direction in some plane, after a row or more that repeats it: three
 * quarters of the macroblocks before it within half of CONCEAL_LEVEL_SHIFT
 * of the reference; from it to TO, a row at least, it and half of them
 * CONCEAL_LEVEL_SHIFT or more off in one direction, three quarters at
 * least half that. A flipped bit of a DC difference that decodes as a
 * valid code shifts the level of the rest of an MPEG-1 picture coded as
 * one slice, often by a few levels only, which no step against the rows
 * above shows in textured content; the decoder then goes on out of step
 * and meets its error late, or at the picture's end. TO if there is none.
 */
int mpeg2_conceal_shifted (const mpeg2_decoder_t * decoder, int from, int to)
{
    const int t = 256 * CONCEAL_LEVEL_SHIFT;
    int mb_width = decoder->width >> 4;
    int n = to - from, plane, i, k, best = to;
    int * v, * near, * half[2], * full[2];

    if (n < 3 * mb_width)
	return to;
    v = (int *) mpeg2_malloc (6 * (n + 1) * sizeof (int),
			      MPEG2_ALLOC_MPEG2DEC);
    if (v == NULL)
	return to;
    near = v + (n + 1);
    half[0] = near + (n + 1);
    half[1] = half[0] + (n + 1);
    full[0] = half[1] + (n + 1);
    full[1] = full[0] + (n + 1);
    for (plane = 0; plane < 3; plane++) {
	for (i = 0; i < n; i++)
	    v[i] = level_change (decoder, plane, from + i);
	/* near: how many of [0, i) repeat the reference; half, full: how
	 * many of [i, n) are off by t / 2, t or more, up (0) or down (1) */
	near[0] = 0;
	for (i = 0; i < n; i++)
	    near[i + 1] = near[i] + (abs (v[i]) < t / 2);
	half[0][n] = half[1][n] = full[0][n] = full[1][n] = 0;
	for (i = n - 1; i >= 0; i--) {
	    half[0][i] = half[0][i + 1] + (v[i] >= t / 2);
	    half[1][i] = half[1][i + 1] + (v[i] <= -t / 2);
	    full[0][i] = full[0][i + 1] + (v[i] >= t);
	    full[1][i] = full[1][i + 1] + (v[i] <= -t);
	}
	for (k = mb_width; k + mb_width <= n && from + k < best; k++) {
	    int up = v[k] > 0, len = n - k;

	    if (4 * near[k] >= 3 * k && abs (v[k]) >= t &&
		4 * half[!up][k] >= 3 * len && 2 * full[!up][k] >= len) {
		/* the first such macroblock is where new content starts, if
		 * it is that: what comes after it departs as new content */
		if (shift_like (decoder, plane, from + k, to))
		    best = from + k;
		break;
	    }
	}
    }
    mpeg2_free (v);
    return best;
}

typedef struct {
    int dirs;			/* CONCEAL_FORWARD | CONCEAL_BACKWARD */
    int mv[2][2];
} guess_t;

static void apply (mpeg2_decoder_t * decoder, const guess_t * g,
		   int col, int row)
{
    if (g->dirs & CONCEAL_FORWARD)
	predict (decoder, decoder->f_motion.ref[0], g->mv[0], 16 * col,
		 16 * row, mpeg2_mc.put);
    if (g->dirs & CONCEAL_BACKWARD)
	predict (decoder, decoder->b_motion.ref[0], g->mv[1], 16 * col,
		 16 * row, (g->dirs & CONCEAL_FORWARD) ?
		 mpeg2_mc.avg : mpeg2_mc.put);
}

/*
 * mean absolute luma difference x 256 of macroblock J to the same place
 * of reference REF
 */
static int sad_to (const mpeg2_decoder_t * decoder, int j,
		   const uint8_t * ref)
{
    int mb_width = decoder->width >> 4, stride = decoder->stride;
    int at = 16 * ((j / mb_width) * stride + j % mb_width), x, y, sad = 0;
    const uint8_t * d = decoder->picture_dest[0] + at;

    for (ref += at, y = 0; y < 16; y++, d += stride, ref += stride)
	for (x = 0; x < 16; x++)
	    sad += abs (d[x] - ref[x]);
    return sad;
}

/*
 * Whether filled macroblock J repeats the same place of reference REF (a
 * mean absolute luma difference under CONCEAL_STILL): the zero vector
 * predicts it as well as the vector it was filled with. Flat content (a
 * black background) fits any vector, and the fill keeps whichever of its
 * candidates fitted its edges by a hair.
 */
static int repeats (const mpeg2_decoder_t * decoder, int j,
		    const uint8_t * ref)
{
    return sad_to (decoder, j, ref) < CONCEAL_STILL * 256;
}

/*
 * mean absolute luma difference x 256 of macroblock J to its prediction
 * from reference REF with vector MV (half samples, clipped to the picture
 * as predict clips it, clip_position)
 */
static int sad_moved (const mpeg2_decoder_t * decoder, int j,
		      const uint8_t * ref, const int mv[2])
{
    int mb_width = decoder->width >> 4, stride = decoder->stride;
    int x0 = 16 * (j % mb_width), y0 = 16 * (j / mb_width);
    unsigned int pos_x, pos_y;
    const uint8_t * d = decoder->picture_dest[0] + y0 * stride + x0;
    const uint8_t * r;
    int hx, hy, x, y, sad = 0;

    clip_position (decoder, x0, y0, mv, &pos_x, &pos_y);
    hx = pos_x & 1;
    hy = pos_y & 1;
    r = ref + (pos_x >> 1) + (pos_y >> 1) * stride;
    for (y = 0; y < 16; y++, d += stride, r += stride)
	for (x = 0; x < 16; x++) {
	    int p = (r[x] + r[x + hx] + r[x + hy * stride] +
		     r[x + hx + hy * stride] + 2) >> 2;
	    sad += abs (d[x] - p);
	}
    return sad;
}

/*
 * Whether decoded macroblock J with vector MV from reference REF is flat
 * content that any vector fits: it repeats the reference at its place, and
 * the zero vector predicts it about as well as its own vector does (within
 * half a level on average, as a prediction's rounding differs). Content
 * that moves a little (a smooth picture shifted by half a sample) may
 * repeat the reference as closely, but its vector predicts it better.
 * (Measured with scripts/concealment-bench: with no margin, `city-720`
 * and `alien-320` gained 0.06 to 0.16 dB less; with a margin of 3/4 of a
 * level, the concealment tests' half-sample motion lost its vector.)
 */
static int flat_decoded (const mpeg2_decoder_t * decoder, int j,
			 const uint8_t * ref, const int mv[2])
{
    int zero = sad_to (decoder, j, ref);

    return (zero < CONCEAL_STILL * 256 &&
	    zero <= sad_moved (decoder, j, ref, mv) + 128);
}

/*
 * The vectors that direction DIR of the known neighbours of macroblock I
 * used, plus their median; zero when there are none. A neighbour whose
 * vector is not zero but that repeats the reference at its place (flat
 * content) says nothing of how the picture moves. A decoded one offers the
 * zero vector instead, which predicts it as well, and counts neither as
 * still nor as moving below: its vector, fitting the flat edges by a hair,
 * would be carried along a lost row from the background into graphics or
 * objects on it, where the zero vector is close. A filled one is left out
 * where the other neighbours that hold a vector in this direction hold the
 * zero vector (still graphics beside a flat background, whose content moves
 * inside still edges): such a vector shifts their edges, and the edges next
 * to the background fit the shift. Where they move, it is kept: on flat
 * colour bars a filled neighbour's vector is the motion of a pattern moving
 * over them, which the macroblock shares.
 */
static int candidates (const mpeg2_decoder_t * decoder, int i, int dir,
		       int (* v)[2])
{
    const uint8_t * flags = decoder->conceal_flags;
    int mb_width = decoder->width >> 4;
    int flag = dir ? CONCEAL_BACKWARD : CONCEAL_FORWARD;
    const uint8_t * ref = (dir ? decoder->b_motion.ref[0][0] :
			   decoder->f_motion.ref[0][0]);
    int near[4], flat[4], offer[4][2], k, n = 0, m[2], zero = 0, moving = 0;

    near[0] = i - mb_width;
    near[1] = i + mb_width;
    near[2] = (i % mb_width) ? i - 1 : -1;
    near[3] = ((i + 1) % mb_width) ? i + 1 : -1;
    for (k = 0; k < 4; k++) {
	int j = near[k];
	const int * mv;

	flat[k] = -1;		/* no vector in this direction */
	if (j < 0 || j >= decoder->conceal_count ||
	    !(flags[j] & KNOWN) || !(flags[j] & flag))
	    continue;
	mv = decoder->conceal_mv[j].mv[dir];
	offer[k][0] = mv[0];
	offer[k][1] = mv[1];
	if ((flags[j] & CONCEAL_DECODED) && (mv[0] | mv[1]) &&
	    flat_decoded (decoder, j, ref, mv)) {
	    offer[k][0] = offer[k][1] = 0;
	    flat[k] = 0;
	    continue;
	}
	flat[k] = ((mv[0] | mv[1]) && !(flags[j] & CONCEAL_DECODED) &&
		   repeats (decoder, j, ref));
	if (!flat[k]) {
	    zero += !(mv[0] | mv[1]);
	    moving += !!(mv[0] | mv[1]);
	}
    }
    for (k = 0; k < 4; k++)
	if (!flat[k] || (flat[k] > 0 && (moving || !zero))) {
	    v[n][0] = offer[k][0];
	    v[n][1] = offer[k][1];
	    n++;
	}
    if (n > 2) {
	median (v, n, m);
	v[n][0] = m[0];
	v[n][1] = m[1];
	n++;
    }
    return n;
}

/* mean absolute luma difference x 256 of macroblock J to the forward
 * reference */
static int ref_sad (const mpeg2_decoder_t * decoder, int j)
{
    return sad_to (decoder, j, decoder->f_motion.ref[0][0]);
}

/* SAD of the reference's macroblocks I and J */
static int ref_pair_sad (const mpeg2_decoder_t * decoder, int i, int j)
{
    int mb_width = decoder->width >> 4, stride = decoder->stride;
    int a = 16 * ((i / mb_width) * stride + i % mb_width);
    int b = 16 * ((j / mb_width) * stride + j % mb_width);
    const uint8_t * r = decoder->f_motion.ref[0][0];
    int x, y, sad = 0;

    for (y = 0; y < 16; y++)
	for (x = 0; x < 16; x++)
	    sad += abs (r[a + y * stride + x] - r[b + y * stride + x]);
    return sad;
}

/*
 * Whether a macroblock of a P or B picture with note MV and macroblock
 * modes MODES is predicted, not intra coded, with zero vectors only.
 */
static int zero_vectors (const mpeg2_conceal_mv_t * mv, int modes)
{
    return (!(modes & CONCEAL_INTRA) &&
	    (modes & (CONCEAL_FORWARD | CONCEAL_BACKWARD)) &&
	    (!(modes & CONCEAL_FORWARD) || !(mv->mv[0][0] | mv->mv[0][1])) &&
	    (!(modes & CONCEAL_BACKWARD) || !(mv->mv[1][0] | mv->mv[1][1])));
}

/*
 * Whether decoded macroblock J can show that the picture repeats its
 * reference there: any macroblock of an I picture; in P and B pictures one
 * predicted with zero vectors (a vector, or intra coding, says the picture
 * moves there, however little the pixels differ).
 */
static int zero_motion (const mpeg2_decoder_t * decoder, int j)
{
    if (decoder->coding_type != P_TYPE && decoder->coding_type != B_TYPE)
	return 1;
    return zero_vectors (decoder->conceal_mv + j, decoder->conceal_flags[j]);
}

/*
 * The nearest decoded macroblock from I on in steps of STEP (a row up or
 * down its column), or -1.
 */
static int nearest_decoded (const mpeg2_decoder_t * decoder, int i, int step)
{
    int j;

    for (j = i + step; j >= 0 && j < decoder->conceal_count; j += step)
	if (decoder->conceal_flags[j] & CONCEAL_DECODED)
	    return j;
    return -1;
}

/*
 * Whether the picture around macroblock I is still: the nearest decoded
 * macroblocks above and below it in its column differ little from the same
 * place of the reference (and in P and B pictures are predicted with zero
 * vectors), or, in I pictures, differ from it much less than the
 * reference's macroblock I differs from theirs. Without any, in P and B
 * pictures STILL_PICTURE decides: whether the picture's decoded
 * macroblocks are still, or none was decoded. In I pictures only the
 * decoded macroblocks right above and below count, and without them
 * STILL_PICTURE says whether the reference fits the picture
 * (mpeg2_conceal_reference_fits): the interpolation from rows further
 * away draws lines of the picture's content through rows it does not
 * reach (an MPEG-1 picture of one slice loses everything after its
 * error), and the reference is the better guess there unless it is stale.
 */
static int still (const mpeg2_decoder_t * decoder, int i, int still_picture)
{
    int mb_width = decoder->width >> 4;
    int intra = (decoder->coding_type != P_TYPE &&
		 decoder->coding_type != B_TYPE);
    int near[2], k, n = 0, sad = 0, spatial = 0;

    near[0] = nearest_decoded (decoder, i, -mb_width);
    near[1] = nearest_decoded (decoder, i, mb_width);
    if (intra) {
	if (near[0] >= 0 && i - near[0] > mb_width)
	    near[0] = -1;
	if (near[1] >= 0 && near[1] - i > mb_width)
	    near[1] = -1;
	if (near[0] < 0 && near[1] < 0)
	    return still_picture;
    }
    for (k = 0; k < 2; k++)
	if (near[k] >= 0) {
	    if (!zero_motion (decoder, near[k]))
		return 0;
	    sad += ref_sad (decoder, near[k]);
	    n++;
	}
    if (!n)
	return still_picture;
    if (sad < CONCEAL_STILL * 256 * n)
	return 1;
    if (!intra)
	return 0;
    /*
     * An I picture's neighbours changed over time, but less than the
     * picture changes from their place to the macroblock's (in the
     * reference): the copy is the better guess there.
     */
    for (k = 0; k < 2; k++)
	if (near[k] >= 0)
	    spatial += ref_pair_sad (decoder, i, near[k]);
    return CONCEAL_TEMPORAL * sad < spatial;
}

/* adds the mean absolute luma difference SAD / 256 to HIST, in quarters */
static void count_level (int * hist, int sad)
{
    hist[(sad >> 6) < CONCEAL_LEVELS ? sad >> 6 : CONCEAL_LEVELS - 1]++;
}

/* the median of the N values counted in HIST, in quarters */
static int median_level (const int * hist, int n)
{
    int k, seen = 0;

    for (k = 0; k < CONCEAL_LEVELS - 1; k++)
	if (2 * (seen += hist[k]) >= n)
	    break;
    return k;
}

/*
 * Whether the reference of an I picture fits its decoded macroblocks: the
 * median of their change over time is small, or not much more than the
 * median change of the reference from each of their places to the place
 * below. Otherwise it is stale: the picture faded or cut to another
 * scene, or the reference lost most of its content and holds an older
 * picture's copy, which an MPEG-1 stream coded as one slice per picture
 * carries on from picture to picture when each loses the rest after its
 * error. A macroblock without a decoded one right above or below is then
 * filled as without a reference; copied, it shows the stale picture.
 */
int mpeg2_conceal_reference_fits (const mpeg2_decoder_t * decoder)
{
    int mb_width = decoder->width >> 4, j, n = 0, m = 0;
    int temporal[CONCEAL_LEVELS], spatial[CONCEAL_LEVELS];
    int t, sp;

    memset (temporal, 0, sizeof (temporal));
    memset (spatial, 0, sizeof (spatial));
    for (j = 0; j < decoder->conceal_count; j++)
	if ((decoder->conceal_flags[j] & (CONCEAL_DECODED | CONCEAL_PREFIX |
					   CONCEAL_STEPPED)) ==
	    CONCEAL_DECODED) {
	    count_level (temporal, ref_sad (decoder, j));
	    n++;
	    if (j + mb_width < decoder->conceal_count) {
		count_level (spatial, ref_pair_sad (decoder, j, j + mb_width));
		m++;
	    }
	}
    if (!n || !m)
	return 1;
    t = median_level (temporal, n);
    sp = median_level (spatial, m);
    return t <= 4 * CONCEAL_STALE || 2 * t <= CONCEAL_STALE_RATIO * sp;
}

/*
 * Whether the decoded macroblocks of a picture are still against its
 * reference, on average, or none was decoded: then a macroblock without
 * decoded ones in its column is copied from the reference too. In P and B
 * pictures at most one in eight of them may move (zero_motion).
 */
int mpeg2_conceal_still_picture (mpeg2_decoder_t * decoder)
{
    /* only I pictures mark DC steps; in P and B pictures the modes are in
     * the bytes by now, and the step's bit is that of CONCEAL_FORWARD */
    const int untrusted = CONCEAL_PREFIX |
	((decoder->coding_type == I_TYPE) ? CONCEAL_STEPPED : 0);
    int j, n = 0, moving = 0;
    long sad = 0;

    for (j = 0; j < decoder->conceal_count; j++)
	if ((decoder->conceal_flags[j] & (CONCEAL_DECODED | untrusted)) ==
	    CONCEAL_DECODED) {
	    if (!zero_motion (decoder, j)) {
		moving++;
		continue;
	    }
	    sad += ref_sad (decoder, j);
	    n++;
	}
    if (8 * moving > n + moving)
	return 0;
    return !n || sad < (long) CONCEAL_STILL * 256 * n;
}

/*
 * Whether macroblock J of a P or B picture repeats its reference, by its
 * note (expanded): predicted with zero vectors, not intra, and within
 * CONCEAL_STILL of the reference on average.
 */
static int noted_still (const mpeg2_decoder_t * decoder, int j)
{
    const mpeg2_conceal_mv_t * mv = decoder->conceal_mv + j;

    return (zero_vectors (mv, mv->modes & CONCEAL_MODES) &&
	    ref_sad (decoder, j) < CONCEAL_STILL * 256);
}

/*
 * Whether decoded macroblock I of a P or B picture moves (a vector, intra
 * coding, or more than CONCEAL_STILL from the reference) where the nearest
 * decoded macroblocks above and below it in its column (one at least)
 * repeat the reference: what a still picture does not hold.
 */
int mpeg2_conceal_moves_in_still (const mpeg2_decoder_t * decoder, int i)
{
    int mb_width = decoder->width >> 4, k, j, n = 0;

    for (k = -mb_width; k <= mb_width; k += 2 * mb_width) {
	for (j = i + k; j >= 0 && j < decoder->conceal_count; j += k)
	    if ((decoder->conceal_flags[j] &
		 (CONCEAL_DECODED | CONCEAL_PREFIX | CONCEAL_GAP)) ==
		CONCEAL_DECODED)
		break;
	if (j < 0 || j >= decoder->conceal_count)
	    continue;
	if (!noted_still (decoder, j))
	    return 0;
	n++;
    }
    return n && !noted_still (decoder, i);
}

/* tries guess G for macroblock COL, ROW; keeps it in BEST if it fits better */
static void try_guess (mpeg2_decoder_t * decoder, const guess_t * g,
		       int col, int row, guess_t * best, int * best_cost)
{
    int cost;

    apply (decoder, g, col, row);
    cost = boundary_cost (decoder, col, row);
    if (*best_cost < 0 || cost < *best_cost) {
	*best_cost = cost;
	*best = *g;
    }
}

/*
 * Conceals macroblock I. In P and B pictures, where the decoded macroblocks
 * around it repeat the reference (still), it is copied with the zero
 * vector: edges alone cannot tell a still picture from a small motion of
 * flat or finely textured content. Otherwise the candidates are the zero
 * vector forward and each vector a known neighbour used (and their median),
 * in B pictures also the best forward and backward ones averaged; the one
 * whose prediction fits the known pixels around the macroblock best wins.
 */
void mpeg2_conceal_fill (mpeg2_decoder_t * decoder, int i, int has_ref)
{
    mpeg2_conceal_mv_t * mv = decoder->conceal_mv + i;
    int mb_width = decoder->width >> 4;
    int col = i % mb_width, row = i / mb_width;
    int v[5][2];
    int dir, k, n, best_cost = -1, dir_cost[2] = {-1, -1};
    guess_t g, best, dir_best[2];

    decoder->conceal_flags[i] = CONCEAL_FILLED;
    memset (&g, 0, sizeof (g));
    g.dirs = CONCEAL_FORWARD;
    if (decoder->coding_type != P_TYPE && decoder->coding_type != B_TYPE) {
	memset (mv, 0, sizeof (*mv));
	if (has_ref && still (decoder, i, has_ref > 1)) {
	    apply (decoder, &g, col, row);
	    decoder->conceal_flags[i] |= CONCEAL_COPIED;
	} else if (has_ref < 2 && !between_rows (decoder, i))
	    conceal_flat (decoder, col, row);
	else
	    conceal_spatial (decoder, i, col, row);
	return;
    }

    if (has_ref && still (decoder, i, has_ref > 1)) {
	/* the picture around it repeats its reference: the zero vector */
	apply (decoder, &g, col, row);
	decoder->conceal_flags[i] |= CONCEAL_FORWARD | CONCEAL_COPIED;
	memset (mv->mv, 0, sizeof (mv->mv));
	return;
    }
    try_guess (decoder, &g, col, row, &best, &best_cost);
    dir_best[0] = best;
    dir_cost[0] = best_cost;
    for (dir = 0; dir < 1 + (decoder->coding_type == B_TYPE); dir++) {
	n = candidates (decoder, i, dir, v);
	g.dirs = dir ? CONCEAL_BACKWARD : CONCEAL_FORWARD;
	for (k = 0; k < n; k++) {
	    g.mv[dir][0] = v[k][0];
	    g.mv[dir][1] = v[k][1];
	    try_guess (decoder, &g, col, row, &dir_best[dir], &dir_cost[dir]);
	}
	if (dir_cost[dir] >= 0 && dir_cost[dir] < best_cost) {
	    best_cost = dir_cost[dir];
	    best = dir_best[dir];
	}
    }
    if (dir_cost[1] >= 0) {
	g.dirs = CONCEAL_FORWARD | CONCEAL_BACKWARD;
	g.mv[0][0] = dir_best[0].mv[0][0];
	g.mv[0][1] = dir_best[0].mv[0][1];
	g.mv[1][0] = dir_best[1].mv[1][0];
	g.mv[1][1] = dir_best[1].mv[1][1];
	try_guess (decoder, &g, col, row, &best, &best_cost);
    }
    apply (decoder, &best, col, row);
    decoder->conceal_flags[i] |= best.dirs;
    for (dir = 0; dir < 2; dir++) {
	mv->mv[dir][0] = best.mv[dir][0];
	mv->mv[dir][1] = best.mv[dir][1];
    }
}

/*
 * Copies macroblock COL, ROW of the picture into BUF (all three planes),
 * or back from it with BACK.
 */
static void swap_macroblock (mpeg2_decoder_t * decoder, int col, int row,
			     uint8_t * buf, int back)
{
    int plane, y;

    for (plane = 0; plane < 3; plane++) {
	int w, h, stride;
	uint8_t * d;

	plane_geometry (decoder, plane, &w, &h, &stride);
	d = decoder->picture_dest[plane] + row * h * stride + col * w;
	for (y = 0; y < h; y++, d += stride, buf += w)
	    if (back)
		memcpy (d, buf, w);
	    else
		memcpy (buf, d, w);
    }
}

/*
 * What a damaged slice of one row of a still I picture decoded before its
 * error is one more guess: the decoder may have gone out of step well
 * before the error (a flipped bit, or a cut packet continued by the bytes
 * of a later one) and left garbage that steps against the picture around
 * it, or it may show what changed since the reference (an object that
 * moved or went), which the copy of the reference does not. Whichever of
 * it and the fill fits the known pixels around the macroblock better is
 * kept, as the fill's own candidates are chosen.
 */
void mpeg2_conceal_fill_or_keep (mpeg2_decoder_t * decoder, int i,
				 int has_ref)
{
    uint8_t kept[3 * 256];
    int mb_width = decoder->width >> 4;
    int col = i % mb_width, row = i / mb_width, cost;

    swap_macroblock (decoder, col, row, kept, 0);
    cost = boundary_cost (decoder, col, row);
    mpeg2_conceal_fill (decoder, i, has_ref);
    if (cost < boundary_cost (decoder, col, row)) {
	/* what it decoded stands as the picture: no seam is smoothed into it */
	swap_macroblock (decoder, col, row, kept, 1);
	decoder->conceal_flags[i] |= CONCEAL_COPIED;
    }
}

/*
 * Across one edge of a filled macroblock: P is its sample next to the edge
 * and DP the step to the next one inward, Q the decoded neighbour's sample
 * next to the edge and DQ the step outward. Where the neighbour is flat
 * there, the step across the edge beyond the gradients on either side of
 * it runs down over the N samples of the filled side nearest the edge.
 */
static void seam_line (uint8_t * p, int dp, const uint8_t * q, int dq, int n)
{
    int a = p[0] - p[dp], b = q[0] - p[0], c = q[dq] - q[0];
    int e, t, v;

    if (abs (c) + abs (q[2 * dq] - q[dq]) > CONCEAL_SEAM_FLAT)
	return;
    e = abs (b) - (abs (a) + abs (c) + 1) / 2;
    if (e <= 0)
	return;
    if (b < 0)
	e = -e;
    for (t = 0; t < n; t++) {
	v = p[t * dp] + e * (n - t) / (n + 1);
	p[t * dp] = (v < 0) ? 0 : (v > 255) ? 255 : v;
    }
}

/*
 * Whether filled macroblock I and decoded macroblock J of a P or B picture
 * are predicted alike (the same directions and vectors, not intra): the
 * reference continues across their edge as it is.
 */
static int same_motion (const mpeg2_decoder_t * decoder, int i, int j)
{
    const uint8_t * flags = decoder->conceal_flags;
    const mpeg2_conceal_mv_t * a = decoder->conceal_mv + i;
    const mpeg2_conceal_mv_t * b = decoder->conceal_mv + j;
    int modes = flags[i] & CONCEAL_MODES;

    if (decoder->coding_type != P_TYPE && decoder->coding_type != B_TYPE)
	return 0;
    if (modes != (flags[j] & CONCEAL_MODES) || (modes & CONCEAL_INTRA))
	return 0;
    return ((!(modes & CONCEAL_FORWARD) ||
	     (a->mv[0][0] == b->mv[0][0] && a->mv[0][1] == b->mv[0][1])) &&
	    (!(modes & CONCEAL_BACKWARD) ||
	     (a->mv[1][0] == b->mv[1][0] && a->mv[1][1] == b->mv[1][1])));
}

/*
 * Smooths the luma of filled macroblock I at its edge with decoded
 * neighbour DIR (0 left, 1 right, 2 above, 3 below). Across a horizontal
 * edge of an MPEG-2 frame picture that may be interlaced, each field on its
 * own, over half as many of its lines.
 */
static void seam_edge (const mpeg2_decoder_t * decoder, int i, int dir)
{
    int mb_width = decoder->width >> 4, stride = decoder->stride;
    int n = CONCEAL_SEAM_DEPTH, step = stride, fields = 1, k, f;
    uint8_t * d = (decoder->picture_dest[0] +
		   16 * ((i / mb_width) * stride + i % mb_width));

    if (dir < 2) {
	uint8_t * p = d + (dir ? 15 : 0);

	for (k = 0; k < 16; k++, p += stride)
	    seam_line (p, dir ? -1 : 1, p + (dir ? 1 : -1), dir ? 1 : -1, n);
	return;
    }
    if (decoder->picture_structure == FRAME_PICTURE && !decoder->mpeg1 &&
	!decoder->frame_pred_frame_dct) {
	step = 2 * stride;
	fields = 2;
	n >>= 1;
    }
    for (f = 0; f < fields; f++) {
	uint8_t * p = d + (dir == 2 ? f : 15 - f) * stride;

	for (k = 0; k < 16; k++)
	    seam_line (p + k, dir == 2 ? step : -step,
		       p + k + (dir == 2 ? -step : step),
		       dir == 2 ? -step : step, n);
    }
}

/*
 * Where a filled macroblock meets a decoded one, the fill's guess and the
 * picture often step against each other: the copy of a reference whose
 * graphic or object has moved or changed since, a vector that fits the
 * edges only roughly. On a flat neighbour (a background, the inside of a
 * graphic) such a step is not the picture's, and it runs down over half of
 * the filled macroblock, which errs less than the step where the guess is
 * wrong and little where it is right. Not where the fill copied a still
 * picture (the copy is the picture there), nor where both macroblocks are
 * predicted alike. Only filled macroblocks are written.
 */
void mpeg2_conceal_seams (mpeg2_decoder_t * decoder)
{
    const uint8_t * flags = decoder->conceal_flags;
    int mb_width = decoder->width >> 4, i, k;

    for (i = 0; i < decoder->conceal_count; i++) {
	int col = i % mb_width, near[4];

	if ((flags[i] & (CONCEAL_FILLED | CONCEAL_COPIED)) != CONCEAL_FILLED)
	    continue;
	near[0] = col ? i - 1 : -1;
	near[1] = (col + 1 < mb_width) ? i + 1 : -1;
	near[2] = i - mb_width;
	near[3] = (i + mb_width < decoder->conceal_count) ? i + mb_width : -1;
	for (k = 0; k < 4; k++)
	    if (near[k] >= 0 && (flags[near[k]] & (CONCEAL_DECODED |
						   CONCEAL_COPIED)) &&
		!same_motion (decoder, i, near[k]))
		seam_edge (decoder, i, k);
    }
}
