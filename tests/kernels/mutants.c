/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Deliberately broken kernels, each with a fault that a plausible kernel
 * could have; the checks must catch every one. */
#include <stdio.h>
#include <string.h>
#include <emmintrin.h>

#include "tests/kernels/checkkernels.h"

/* Leaves the coefficients in the block. */
static void copy_keeps_block (int16_t * block, uint8_t * dest, int stride)
{
    int16_t keep[64];
    memcpy (keep, block, sizeof (keep));
    kelm_idct_copy_sse2 (block, dest, stride);
    memcpy (block, keep, sizeof (keep));
}

/* Rounds rows without AC coefficients as the full formula does. */
static void copy_rounds_shortcut (int16_t * block, uint8_t * dest, int stride)
{
    int r, k;
    for (r = 0; r < 8; r++) {
	int ac = 0;
	for (k = 1; k < 8; k++) ac |= block[8 * r + k];
	if (!ac && block[8 * r] < 32767 && (block[8 * r] & 1)) block[8 * r]++;
    }
    kelm_idct_copy_sse2 (block, dest, stride);
}

/* Takes a block whose rows 2, 3, 6 and 7 are zero but for coefficient 63
 * (the mismatch control's) for one of rows 0, 1, 4 and 5 alone. */
static void copy_drops_63_of_four_rows (int16_t * block, uint8_t * dest, int stride)
{
    static const int rows[4] = { 2, 3, 6, 7 };
    int r, k, other = 0;
    for (r = 0; r < 4; r++)
	for (k = 0; k < 8; k++)
	    if (8 * rows[r] + k != 63) other |= block[8 * rows[r] + k];
    if (!other) block[63] = 0;
    kelm_idct_copy_sse2 (block, dest, stride);
}

/* Clears the whole block after a DC-only add. */
static void add_clears_all (int last, int16_t * block, uint8_t * dest, int stride)
{
    kelm_idct_add_sse2 (last, block, dest, stride);
    memset (block, 0, 64 * sizeof (*block));
}

/* Averages four points as pavgb (pavgb (a, b), pavgb (c, d)). */
static void put_xy_16_uncorrected (uint8_t * dest, const uint8_t * ref, int stride, int height)
{
    do {
	__m128i x = _mm_avg_epu8 (_mm_loadu_si128 ((const __m128i *) ref),
				  _mm_loadu_si128 ((const __m128i *) (ref + 1)));
	__m128i y = _mm_avg_epu8 (_mm_loadu_si128 ((const __m128i *) (ref + stride)),
				  _mm_loadu_si128 ((const __m128i *) (ref + stride + 1)));
	_mm_storeu_si128 ((__m128i *) dest, _mm_avg_epu8 (x, y));
	ref += stride;
	dest += stride;
    } while (--height);
}

/* Rounds the two-point average down. */
static void put_x_8_floor (uint8_t * dest, const uint8_t * ref, int stride, int height)
{
    do {
	int i;
	for (i = 0; i < 8; i++) dest[i] = (uint8_t) ((ref[i] + ref[i + 1]) >> 1);
	ref += stride;
	dest += stride;
    } while (--height);
}

/* Forgets the bytes that the previous block ended with. */
static int scan_forgets_shift (const uint8_t * src, uint8_t * dst, int bytes, uint32_t * shift)
{
    uint32_t fresh = 0xffffff00;
    int n = kelm_copy_chunk (src, dst, bytes, &fresh);
    *shift = fresh;
    return n;
}

/* Also copies the start code's value byte. */
static int scan_copies_code (const uint8_t * src, uint8_t * dst, int bytes, uint32_t * shift)
{
    int n = kelm_copy_chunk (src, dst, bytes, shift);
    if (n) dst[n - 1] = src[n - 1];
    return n;
}

long check_mutants (idct_copy_fct * c_copy, idct_add_fct * c_add)
{
    kelm_mc_fct * put[8], * avg[8];
    long saved = iterations, missed = 0;
    int i;

    iterations = 20000;
    quiet = 1;
#define CAUGHT(what, call) \
    if (!(call)) { fprintf (stderr, "broken kernel not caught: %s\n", what); missed++; }
    CAUGHT ("IDCT leaving the block", check_idct ("", copy_keeps_block, NULL, c_copy, c_add));
    CAUGHT ("IDCT rounding shortcut rows",
	    check_idct ("", copy_rounds_shortcut, NULL, c_copy, c_add));
    CAUGHT ("IDCT of four rows dropping coefficient 63",
	    check_idct ("", copy_drops_63_of_four_rows, NULL, c_copy, c_add));
    CAUGHT ("DC-only add clearing the block", check_idct ("", NULL, add_clears_all, c_copy, c_add));
    for (i = 0; i < 8; i++) {
	put[i] = kelm_mc_put_sse2[i];
	avg[i] = kelm_mc_avg_sse2[i];
    }
    put[3] = put_xy_16_uncorrected;
    CAUGHT ("uncorrected four-point average", check_mc ("", put, reference_mc_put ()));
    put[3] = kelm_mc_put_sse2[3];
    put[5] = put_x_8_floor;
    CAUGHT ("two-point average rounded down", check_mc ("", put, reference_mc_put ()));
    (void) avg;
    CAUGHT ("scan forgetting the previous bytes", check_scan ("", scan_forgets_shift));
    CAUGHT ("scan copying the code byte", check_scan ("", scan_copies_code));
#undef CAUGHT
    quiet = 0;
    iterations = saved;
    return missed;
}
