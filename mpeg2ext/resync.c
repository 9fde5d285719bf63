/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * resync.c
 * Error concealment for libmpeg2: the rest of a damaged MPEG-1 slice,
 * decoded in step again. An MPEG-1 picture is often coded as one slice,
 * so that the first error would lose all of it that follows. Past the
 * error the slice's data are whole again (a lost packet takes a run of
 * bytes, a flipped bit one code), and the variable-length codes fall back
 * into step by themselves; what is not known there is where the
 * macroblocks belong and what the predictors held. A slice ends with a
 * coded macroblock, the picture's last or the one before the next slice's
 * first, which places the run that reaches the slice's end; the predictors
 * are known from the first macroblock that resets them, the DC levels of
 * an I picture, which never reset in a slice, from the decoded rows above
 * or the reference.
 */

#include "config.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "mpeg2.h"
#include "attributes.h"
#include "mpeg2_internal.h"

/* trial decodes of a slice, in macroblocks, per macroblock of the picture */
#define RESYNC_BUDGET 4
/* a trial that fails after this many macroblocks was in step: the next
 * one starts after where it failed, not one bit after where it started */
#define RESYNC_IN_STEP 8
/* trials from the bits after a run's start to find where another joins it */
#define RESYNC_JOIN_TRIES 48
#define RESYNC_JOIN_MBS 24
/*
 * macroblocks after the join that may still be garbage: two trials can
 * join before they fall into step; fewer in a slice that another follows,
 * most often of a row, which would keep little else (measured with
 * scripts/concealment-bench: 2, 5 and 12)
 */
#define RESYNC_MARGIN 12
#define RESYNC_MARGIN_SHORT 5
/* the macroblocks kept of a damaged slice end this many before what was
 * judged out of step (conceal.c's CONCEAL_MARGIN) */
#define RESYNC_KEPT_MARGIN 2
/*
 * The DC level of an I picture's run: levels around the median within
 * which half the run repeats the reference, or half the samples along its
 * top edge the decoded ones above, for the median to tell; macroblocks of
 * the edge that the one above needs
 */
#define RESYNC_REF_SPREAD 4
#define RESYNC_ABOVE_SPREAD 6
#define RESYNC_ABOVE_MIN 4
/* how much more the run's samples must spread than their differences
 * from the reference, for the reference to tell its level */
#define RESYNC_TEXTURE 3

typedef struct {
    mpeg2_decoder_t * decoder;
    const uint8_t * start;
    long total;			/* bits of the slice's data */
    uint8_t * scratch[3];
    mpeg2_conceal_node_t * nodes;	/* the run that reaches the end */
    mpeg2_conceal_node_t * trial;	/* a run that joins it */
    int max;
    int budget;
    int end;			/* one past the run's last macroblock */
} resync_t;

/* the DC and vector predictors as a slice starts them */
static void reset_predictors (mpeg2_decoder_t * decoder)
{
    decoder->dc_dct_pred[0] = decoder->dc_dct_pred[1] =
	decoder->dc_dct_pred[2] = 16384;
    decoder->f_motion.pmv[0][0] = decoder->f_motion.pmv[0][1] = 0;
    decoder->b_motion.pmv[0][0] = decoder->b_motion.pmv[0][1] = 0;
}

static void set_state (mpeg2_decoder_t * decoder,
		       const mpeg2_conceal_node_t * node)
{
    int k;

    memcpy (decoder->f_motion.pmv[0], node->pmv[0], sizeof (node->pmv[0]));
    memcpy (decoder->b_motion.pmv[0], node->pmv[1], sizeof (node->pmv[1]));
    for (k = 0; k < 3; k++)
	decoder->dc_dct_pred[k] = node->dc[k];
    for (k = 0; k < 4; k++)
	decoder->quantizer_matrix[k] = node->quantizer[k];
}

/*
 * A trial from bit BIT, at a macroblock address increment, into the
 * scratch frame: the nodes written, with *STOP and *CLEAN as
 * mpeg2_slice_tail sets them.
 */
static int trial (resync_t * r, long bit, mpeg2_conceal_node_t * nodes,
		  int max, long * stop, int * clean)
{
    mpeg2_decoder_t * decoder = r->decoder;
    int n;

    reset_predictors (decoder);
    n = mpeg2_slice_tail (decoder, r->start, bit, 0, 1, r->scratch, nodes,
			  max, NULL, stop, clean);
    r->budget -= n + 1;
    return n;
}

/*
 * Finds the run of macroblocks from bit FROM on that reaches the data's
 * end in step: trials from one bit after another, or after where one that
 * was in step for a while failed. Its nodes are r->nodes; how many, or 0.
 */
static int find_run (resync_t * r, long from)
{
    long bit = from, stop;
    int clean, n;

    while (bit < r->total && r->budget > 0) {
	n = trial (r, bit, r->nodes, r->max, &stop, &clean);
	if (clean && n &&
	    mpeg2_conceal_zeros_from (r->start, r->start + (r->total >> 3), stop))
	    return n;
	if (n >= RESYNC_IN_STEP)
	    bit = r->nodes[n - 1].bit + 1;
	else
	    bit++;
    }
    return 0;
}

/*
 * The first node of the run (N nodes) that a trial from one of the bits
 * after its first node's start joins: what comes before it may be the
 * garbage the codes decoded before they fell into step. -1 if none joins.
 */
static int joined (resync_t * r, int n)
{
    long bit = r->nodes[0].bit, stop;
    int tries, clean, m, i, j;

    for (tries = 0; tries < RESYNC_JOIN_TRIES && r->budget > 0; tries++) {
	m = trial (r, ++bit, r->trial, RESYNC_JOIN_MBS, &stop, &clean);
	for (i = 0, j = 0; i < m; i++) {
	    while (j < n && r->nodes[j].bit < r->trial[i].bit)
		j++;
	    if (j == n)
		break;
	    if (r->nodes[j].bit == r->trial[i].bit)
		return j;
	}
    }
    return -1;
}

/*
 * The median of a histogram of differences (offset by 255) of TOTAL
 * samples, and in *SPREAD how far around it half of them lie.
 */
static int median (const int * hist, int total, int * spread)
{
    int half = (total + 1) / 2, left = half, k, in, d;

    for (k = 0; k < 510; k++)
	if ((left -= hist[k]) <= 0)
	    break;
    for (d = 0, in = hist[k]; in < half && d < 255; ) {
	d++;
	in += ((k - d >= 0) ? hist[k - d] : 0) +
	    ((k + d < 511) ? hist[k + d] : 0);
    }
    *spread = d;
    return k - 255;
}

/*
 * The median of the differences between plane C of macroblocks [FROM, TO)
 * and the reference, in levels, over every fourth sample each way, with
 * *SPREAD as median sets it, and with TEXTURE how far the samples of the
 * plane themselves spread around theirs.
 */
static int against_ref (const resync_t * r, int c, int from, int to,
			int * spread, int * texture)
{
    const mpeg2_decoder_t * decoder = r->decoder;
    const int mb_width = decoder->width >> 4;
    const int size = c ? 8 : 16;
    const int stride = c ? decoder->uv_stride : decoder->stride;
    const uint8_t * plane = decoder->picture_dest[c];
    const uint8_t * ref = decoder->f_motion.ref[0][c];
    int hist[511], self[511];
    int total = 0, i, x, y;

    memset (hist, 0, sizeof (hist));
    memset (self, 0, sizeof (self));
    for (i = from; i < to; i++) {
	size_t o = (i / mb_width) * size * stride + (i % mb_width) * size;

	for (y = 1; y < size; y += 4)
	    for (x = 1; x < size; x += 4) {
		hist[255 + plane[o + y * stride + x] -
		     ref[o + y * stride + x]]++;
		self[plane[o + y * stride + x]]++;
		total++;
	    }
    }
    if (texture)
	median (self, total, texture);
    return median (hist, total, spread);
}

/*
 * How far the DC level of plane C of the run [FROM, r->end) lies from
 * where it belongs, in levels: the median of the differences between its
 * first row of samples and the last row of the decoded macroblocks above
 * (the kept part of the slice, [FIRST, KEEP), counts as decoded), or,
 * where the reference is real and repeats the kept part, between the run
 * and the reference, whichever spreads less around its median. *OK is 0
 * where neither tells: too few samples above, and a reference that the
 * run does not repeat but for the shift (another scene, moving content).
 */
static int level_offset (const resync_t * r, int c, int from, int first,
			 int keep, int has_ref, int * ok)
{
    const mpeg2_decoder_t * decoder = r->decoder;
    const int mb_width = decoder->width >> 4;
    const int size = c ? 8 : 16;
    const int stride = c ? decoder->uv_stride : decoder->stride;
    const uint8_t * plane = decoder->picture_dest[c];
    int hist[511];
    int total = 0, i, k, above = 0, spread_above = 255, spread_ref = 255;
    int by_ref = 0;

    memset (hist, 0, sizeof (hist));
    for (i = from; i < r->end && i < from + mb_width; i++) {
	int j = i - mb_width;
	const uint8_t * p;

	if (j < 0 || !((j >= first && j < keep) ||
		       (j < first && mpeg2_conceal_is_decoded (decoder, j))))
	    continue;
	p = plane + (i / mb_width) * size * stride + (i % mb_width) * size;
	for (k = 0; k < size; k++)
	    hist[255 + p[k] - p[k - stride]]++;
	total += size;
    }
    if (total >= RESYNC_ABOVE_MIN * size)
	above = median (hist, total, &spread_above);
    if (has_ref) {
	int spread;

	/* the reference must repeat what the slice decoded before its error */
	if (keep > first && abs (against_ref (r, c, first, keep, &spread,
					     NULL)) <= 1 &&
	    spread <= RESYNC_REF_SPREAD) {
	    by_ref = against_ref (r, c, from, r->end, &spread_ref, &spread);
	    /* flat content fits any flat reference at some shift */
	    if (spread < RESYNC_TEXTURE * (spread_ref + 1))
		spread_ref = 255;
	}
    }
    *ok = (spread_ref <= RESYNC_REF_SPREAD ||
	   spread_above <= RESYNC_ABOVE_SPREAD);
    return (spread_ref <= spread_above) ? by_ref : above;
}

/* the scratch frame, of the picture's size and strides, or NULL */
static int scratch (mpeg2_decoder_t * decoder, uint8_t * planes[3])
{
    unsigned int luma = decoder->stride_frame * decoder->height;
    unsigned int size = luma + luma / 2;

    if (decoder->conceal_scratch_size < size) {
	mpeg2_free (decoder->conceal_scratch);
	decoder->conceal_scratch = (uint8_t *)
	    mpeg2_malloc (size, MPEG2_ALLOC_MPEG2DEC);
	decoder->conceal_scratch_size = decoder->conceal_scratch ? size : 0;
	if (!decoder->conceal_scratch)
	    return 0;
    }
    planes[0] = decoder->conceal_scratch;
    planes[1] = planes[0] + luma;
    planes[2] = planes[1] + luma / 4;
    return 1;
}

int mpeg2_conceal_resync (mpeg2_decoder_t * decoder, const uint8_t * start,
			  const uint8_t * end, int first, int keep, int has_ref,
			  int * last)
{
    const int mb_width = decoder->width >> 4;
    const int count = mb_width * (decoder->height >> 4);
    const int saved_error = decoder->conceal_error;	/* the tail resets it */
    resync_t r;
    mpeg2_conceal_node_t * block, at;
    long from, stop;
    int n, j, e, known, shift, clean, end_at, target, resets = 0;
    int result = count;
    uint16_t * guess[4];

    *last = count;
    if (!decoder->mpeg1 || decoder->picture_structure != FRAME_PICTURE ||
	(decoder->coding_type != I_TYPE && decoder->coding_type != P_TYPE &&
	 decoder->coding_type != B_TYPE) || end <= start || keep < first)
	return count;
    /* the slice ends just before the next one, or with the picture */
    end_at = count - 1;
    if ((unsigned int) (decoder->conceal_next - 1) < 0xaf)
	end_at = mpeg2_slice_first (decoder, decoder->conceal_next,
				    decoder->conceal_next_data,
				    decoder->conceal_next_end) - 1;
    if (end_at < keep || end_at >= count)
	return count;
    r.decoder = decoder;
    r.start = start;
    r.end = end_at + 1;
    r.total = (end - start) * 8;
    r.max = end_at + 1 - keep;
    if (r.max < 1 || !scratch (decoder, r.scratch))
	return count;
    block = (mpeg2_conceal_node_t *)
	mpeg2_malloc ((count + RESYNC_JOIN_MBS) * sizeof (*block),
		      MPEG2_ALLOC_MPEG2DEC);
    if (!block)
	return count;
    r.nodes = block;
    r.trial = block + count;
    r.budget = RESYNC_BUDGET * count;
    /*
     * Where the slice decoder met its first invalid code, or where what it
     * decoded was judged out of step (the kept part's end, and the margin
     * before it): a trial from the slice's first macroblock decodes as it
     * did, and stops there.
     */
    target = (saved_error >= first) ? saved_error : keep + RESYNC_KEPT_MARGIN;
    /* judged out of step without an invalid code: only a slice that ends
     * the picture (one that another follows often ran past its start, and
     * what it decoded there is judged later) */
    if (saved_error < first && end_at != count - 1)
	goto out;
    for (from = 5; from < r.total && (start[from >> 3] & (0x80 >> (from & 7)));
	 from += 9)
	;	/* quantiser_scale_code, then extra_bit_slice and its bytes */
    reset_predictors (decoder);
    n = mpeg2_slice_tail (decoder, start, from + 1, first, 1, r.scratch,
			  r.nodes, target + 1 - first, NULL, &stop, &clean);
    if (!n || r.nodes[n - 1].index < first)
	goto out;
    from = r.nodes[n - 1].bit;
    /* the quantiser the slice's header gave, for a run that sets none */
    guess[0] = decoder->quantizer_prescale[0][start[0] >> 3];
    guess[1] = decoder->quantizer_prescale[1][start[0] >> 3];
    guess[2] = decoder->chroma_quantizer[0][start[0] >> 3];
    guess[3] = decoder->chroma_quantizer[1][start[0] >> 3];

    n = find_run (&r, from);
    j = n ? joined (&r, n) : -1;
    if (j < 0)
	goto out;
    /* the run's last macroblock is the slice's */
    shift = end_at - r.nodes[n - 1].index;
    /*
     * Its state is known from the first macroblock after the join whose
     * predecessor reset what it needs: the vectors and DC levels of a P or
     * B picture's; an I picture's DC levels are found from the rows above.
     */
    j += (end_at < count - 1) ? RESYNC_MARGIN_SHORT : RESYNC_MARGIN;
    for (e = j, known = -1; e < n; e++) {
	if (e > j)
	    resets |= r.nodes[e].resets;
	if (decoder->coding_type == I_TYPE ||
	    (resets & (CONCEAL_KNOWN_DC | CONCEAL_KNOWN_PMV)) ==
	    (CONCEAL_KNOWN_DC | CONCEAL_KNOWN_PMV)) {
	    if (known < 0)
		known = e;
	    if (resets & CONCEAL_KNOWN_QUANT)
		break;
	}
    }
    /* a run that gives no quantiser was coded with the slice's */
    if (e == n)
	e = known < 0 ? n : known;
    if (j >= n || e == n || r.nodes[e].index + shift < keep)
	goto out;
    at = r.nodes[e];
    at.index += shift;
    if (!(resets & CONCEAL_KNOWN_QUANT))
	memcpy (at.quantizer, guess, sizeof (guess));
    mpeg2_conceal_expand (decoder);
    set_state (decoder, &at);
    mpeg2_slice_tail (decoder, start, at.bit, at.index, 0,
		      decoder->picture_dest, r.nodes, r.max,
		      (decoder->coding_type == I_TYPE) ? NULL :
		      decoder->conceal_mv, &stop, &clean);
    if (decoder->coding_type == I_TYPE) {
	/* the DC levels: against the decoded rows above, or the reference;
	 * where neither tells, the run is left to the fill */
	int c, ok, moved = 0;

	for (c = 0; c < 3; c++) {
	    int d = level_offset (&r, c, at.index, first, keep, has_ref,
				  &ok);

	    if (!ok)
		goto out;
	    at.dc[c] -= d * 128;
	    moved |= d;
	}
	if (moved) {
	    set_state (decoder, &at);
	    mpeg2_slice_tail (decoder, start, at.bit, at.index, 0,
			      decoder->picture_dest, r.nodes, r.max, NULL,
			      &stop, &clean);
	}
    }
    result = at.index;
    *last = end_at + 1;
out:
    mpeg2_free (block);
    decoder->conceal_error = saved_error;
    return result;
}
