/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * kernels.c: SSE2 and AVX2 versions of libmpeg2's IDCT, motion
 * compensation and chunk copy that give the same bytes as its C code.
 *
 * IDCT. The C code (idct.c) runs a row pass and a column pass over a block
 * whose coefficients are stored in its own permuted order; every step is
 * integer arithmetic, so it can be reproduced exactly:
 * - each butterfly is a sum of two products of an int16 coefficient and a
 *   constant below 2^12, which pmaddwd computes exactly on interleaved pairs;
 * - ((t0 +- t1) >> 8) * 181 is an arithmetic shift and a 32-bit multiply
 *   (pmulld with AVX2, a pmullw and pmulhuw pair with SSE2);
 * - a row whose coefficients 1 to 7 are zero takes a shortcut in C that
 *   equals the full formula without its rounding term 2048;
 * - a row result is stored as int16, which keeps bits 12 to 27 of the
 *   32-bit sum (pslld 4, psrad 16);
 * - column results stay within +-3826, so packssdw and packuswb clip
 *   exactly as the library's clip table does.
 * The kernels leave the block as the C code does: all zero after a full
 * IDCT, only coefficients 0 and 63 cleared after a DC-only add.
 *
 * MC. pavgb is (a + b + 1) >> 1. The four-point average (a+b+c+d+2) >> 2 is
 * pavgb (x, y) with x = pavgb (a, b) and y = pavgb (c, d), less one where
 * ((a ^ b) | (c ^ d)) & (x ^ y) has its low bit set. Every load reads only
 * bytes that the C code reads.
 */

#include "kernels.h"

#if defined(__x86_64__) || defined(__SSE2__)

#include <string.h>
#include <immintrin.h>

#define W1 2841
#define W2 2676
#define W3 2408
#define W5 1609
#define W6 1108
#define W7 565

#define PAIR(a,b) _mm_set_epi16 (b, a, b, a, b, a, b, a)
#define PAIR256(a,b) _mm256_set_epi16 (b, a, b, a, b, a, b, a, \
				       b, a, b, a, b, a, b, a)

/* v * 181 modulo 2^32 in each 32-bit lane, with SSE2 only. */
static inline __m128i mul181_sse2 (__m128i v)
{
    __m128i lo = _mm_mullo_epi16 (v, _mm_set1_epi16 (181));
    __m128i carry = _mm_mulhi_epu16 (v, _mm_set1_epi32 (181));
    return _mm_add_epi32 (lo, _mm_slli_epi32 (carry, 16));
}

/* One pass of the IDCT over four or eight lanes: p02, p13, p47 and p56
 * hold, for each row or column, coefficients 0 and 2, 1 and 3, 4 and 7, 5
 * and 6 of the libmpeg2 order (0 2 4 6 1 3 5 7 of the natural one) as
 * 16-bit pairs, the first in the low half; rnd is the rounding term. The
 * eight results, before the final shift, go to out. */
#define IDCT_PAIRS(p02, p13, p47, p56, rnd, out, MADD, ADD, SUB, SRAI, MUL181, PAIRK) \
do {									\
    __typeof__ (rnd) t0, t1, t2, t3, a0, a1, a2, a3, b0, b1, b2, b3;	\
    t0 = ADD (MADD (p02, PAIRK (2048, 2048)), rnd);			\
    t1 = ADD (MADD (p02, PAIRK (2048, -2048)), rnd);			\
    t2 = MADD (p13, PAIRK (W2, W6));					\
    t3 = MADD (p13, PAIRK (W6, -W2));					\
    a0 = ADD (t0, t2);  a1 = ADD (t1, t3);				\
    a2 = SUB (t1, t3);  a3 = SUB (t0, t2);				\
    t0 = MADD (p47, PAIRK (W1, W7));					\
    t1 = MADD (p47, PAIRK (W7, -W1));					\
    t2 = MADD (p56, PAIRK (W3, W5));					\
    t3 = MADD (p56, PAIRK (-W5, W3));					\
    b0 = ADD (t0, t2);  b3 = ADD (t1, t3);				\
    t0 = SUB (t0, t2);  t1 = SUB (t1, t3);				\
    b1 = MUL181 (SRAI (ADD (t0, t1), 8));				\
    b2 = MUL181 (SRAI (SUB (t0, t1), 8));				\
    out[0] = ADD (a0, b0);  out[7] = SUB (a0, b0);			\
    out[1] = ADD (a1, b1);  out[6] = SUB (a1, b1);			\
    out[2] = ADD (a2, b2);  out[5] = SUB (a2, b2);			\
    out[3] = ADD (a3, b3);  out[4] = SUB (a3, b3);			\
} while (0)

/* The first pass's rounding term of four rows from their pairs: 2048
 * unless inputs 1 to 7 are all zero (the shortcut). p02 holds inputs 0
 * and 2, ac the other pairs or'ed together. */
static inline __m128i lane_rounding_sse2 (__m128i p02, __m128i ac)
{
    ac = _mm_or_si128 (ac, _mm_and_si128 (p02, _mm_set1_epi32 ((int) 0xffff0000)));
    return _mm_andnot_si128 (_mm_cmpeq_epi32 (ac, _mm_setzero_si128 ()),
			     _mm_set1_epi32 (2048));
}

/* Row i of the result from the second pass's sums of columns 0 to 3 and 4
 * to 7. */
static inline void column_results_sse2 (const __m128i * lo, const __m128i * hi,
					__m128i * r)
{
    int i;

    for (i = 0; i < 8; i++)
	r[i] = _mm_packs_epi32 (_mm_srai_epi32 (lo[i], 17),
				_mm_srai_epi32 (hi[i], 17));
}

/* Word orders that put a row's pairs side by side: 0 2 1 3 in the low
 * half, 4 7 5 6 in the high half. */
#define ORDER_0213 _MM_SHUFFLE (3, 1, 2, 0)
#define ORDER_4756 _MM_SHUFFLE (2, 1, 3, 0)

/* The pairs 0 2, 1 3, 4 7 and 5 6 (p[0] to p[3]) of four rows a to d, one
 * row a lane. */
static inline __attribute__ ((always_inline)) void
row_pairs_sse2 (__m128i a, __m128i b, __m128i c, __m128i d, __m128i * p)
{
    __m128i u0, u1, u2, u3;

    a = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (a, ORDER_0213), ORDER_4756);
    b = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (b, ORDER_0213), ORDER_4756);
    c = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (c, ORDER_0213), ORDER_4756);
    d = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (d, ORDER_0213), ORDER_4756);
    u0 = _mm_unpacklo_epi32 (a, b);  u1 = _mm_unpacklo_epi32 (c, d);
    u2 = _mm_unpackhi_epi32 (a, b);  u3 = _mm_unpackhi_epi32 (c, d);
    p[0] = _mm_unpacklo_epi64 (u0, u1);  p[1] = _mm_unpackhi_epi64 (u0, u1);
    p[2] = _mm_unpacklo_epi64 (u2, u3);  p[3] = _mm_unpackhi_epi64 (u2, u3);
}

/* The second pass and the final shift, from the first pass's results of
 * rows 0 1 4 5 (a) and 2 3 7 6 (b), one row a lane (a[i], b[i]: value i
 * of each, before the shift by 12). A row result as int16 keeps bits 12 to
 * 27 of its sum: those of a in the low half of each lane and those of b in
 * the high half make column i's pairs 0 2, 1 3, 4 7 and 5 6, which a 4 x 4
 * transpose gathers over columns 0 to 3 and 4 to 7. */
static inline __attribute__ ((always_inline)) void
second_pass_sse2 (const __m128i * a, const __m128i * b, __m128i * r)
{
    __m128i q[8], c[8], lo[8], hi[8], u0, u1, u2, u3;
    int m;

    /* b == NULL: rows 2 3 7 6 are all zero (so are their results) */
    for (m = 0; m < 8; m++)
	q[m] = b ? _mm_or_si128 (_mm_srli_epi32 (_mm_slli_epi32 (a[m], 4), 16),
				 _mm_and_si128 (_mm_slli_epi32 (b[m], 4),
						_mm_set1_epi32 ((int) 0xffff0000)))
	    : _mm_srli_epi32 (_mm_slli_epi32 (a[m], 4), 16);
    for (m = 0; m < 8; m += 4) {
	u0 = _mm_unpacklo_epi32 (q[m], q[m + 1]);
	u1 = _mm_unpacklo_epi32 (q[m + 2], q[m + 3]);
	u2 = _mm_unpackhi_epi32 (q[m], q[m + 1]);
	u3 = _mm_unpackhi_epi32 (q[m + 2], q[m + 3]);
	c[m] = _mm_unpacklo_epi64 (u0, u1);
	c[m + 1] = _mm_unpackhi_epi64 (u0, u1);
	c[m + 2] = _mm_unpacklo_epi64 (u2, u3);
	c[m + 3] = _mm_unpackhi_epi64 (u2, u3);
    }
    IDCT_PAIRS (c[0], c[1], c[2], c[3], _mm_set1_epi32 (65536), lo, _mm_madd_epi16,
		_mm_add_epi32, _mm_sub_epi32, _mm_srai_epi32, mul181_sse2, PAIR);
    IDCT_PAIRS (c[4], c[5], c[6], c[7], _mm_set1_epi32 (65536), hi, _mm_madd_epi16,
		_mm_add_epi32, _mm_sub_epi32, _mm_srai_epi32, mul181_sse2, PAIR);
    column_results_sse2 (lo, hi, r);
}

/* Both passes (x[i]: row i of the block); on return r[i] holds row i of
 * the result (within +-3826). Each half of the first pass gathers its four
 * rows' pairs with two word shuffles a row and a 4 x 4 transpose; the rows
 * 0 1 4 5 and 2 3 7 6 make the halves' results the second pass's pairs
 * with a shift and a mask, no 8 x 8 transpose. */
static inline __attribute__ ((always_inline)) void
idct_full_sse2 (const __m128i * x, __m128i * r)
{
    __m128i p[4], out0[8], out1[8];

    row_pairs_sse2 (x[0], x[1], x[4], x[5], p);
    IDCT_PAIRS (p[0], p[1], p[2], p[3],
		lane_rounding_sse2 (p[0], _mm_or_si128 (p[1], _mm_or_si128 (p[2], p[3]))),
		out0, _mm_madd_epi16, _mm_add_epi32, _mm_sub_epi32, _mm_srai_epi32,
		mul181_sse2, PAIR);
    row_pairs_sse2 (x[2], x[3], x[7], x[6], p);
    IDCT_PAIRS (p[0], p[1], p[2], p[3],
		lane_rounding_sse2 (p[0], _mm_or_si128 (p[1], _mm_or_si128 (p[2], p[3]))),
		out1, _mm_madd_epi16, _mm_add_epi32, _mm_sub_epi32, _mm_srai_epi32,
		mul181_sse2, PAIR);
    second_pass_sse2 (out0, out1, r);
}

static inline void load_block_sse2 (const int16_t * block, __m128i * x)
{
    int i;

    for (i = 0; i < 8; i++)
	x[i] = _mm_load_si128 ((const __m128i *) (block + 8 * i));
}

/* Result rows r to dest, clipped to 0..255, or added to it. */
static inline void copy_rows_sse2 (const __m128i * r, uint8_t * dest, const int stride)
{
    int i;

    for (i = 0; i < 8; i++)
	_mm_storel_epi64 ((__m128i *) (dest + i * stride), _mm_packus_epi16 (r[i], r[i]));
}

static inline void add_rows_sse2 (const __m128i * r, uint8_t * dest, const int stride)
{
    int i;

    for (i = 0; i < 8; i++) {
	__m128i d = _mm_loadl_epi64 ((const __m128i *) (dest + i * stride));
	d = _mm_add_epi16 (r[i], _mm_unpacklo_epi8 (d, _mm_setzero_si128 ()));
	_mm_storel_epi64 ((__m128i *) (dest + i * stride), _mm_packus_epi16 (d, d));
    }
}

static inline void clear_block_sse2 (int16_t * block)
{
    int i;

    for (i = 0; i < 8; i++)
	_mm_store_si128 ((__m128i *) (block + 8 * i), _mm_setzero_si128 ());
}

void kelm_idct_copy_sse2 (int16_t * block, uint8_t * dest, const int stride)
{
    __m128i x[8], r[8];

    load_block_sse2 (block, x);
    idct_full_sse2 (x, r);
    clear_block_sse2 (block);
    copy_rows_sse2 (r, dest, stride);
}

/* The C code's DC-only add: dest + ((block[0] + 64) >> 7), clipped. */
static inline void idct_dc_add_sse2 (int16_t * block, uint8_t * dest,
				     const int stride)
{
    int dc = (block[0] + 64) >> 7;
    __m128i plus = _mm_set1_epi8 ((char) (dc > 0 ? (dc > 255 ? 255 : dc) : 0));
    __m128i minus = _mm_set1_epi8 ((char) (dc < 0 ? (dc < -255 ? 255 : -dc) : 0));
    int i;

    block[0] = block[63] = 0;
    for (i = 0; i < 8; i++) {
	__m128i d = _mm_loadl_epi64 ((const __m128i *) (dest + i * stride));
	d = _mm_subs_epu8 (_mm_adds_epu8 (d, plus), minus);
	_mm_storel_epi64 ((__m128i *) (dest + i * stride), d);
    }
}

/*
 * Blocks of the shapes the block parser tells (kernels.h). A block whose
 * coefficients lie in one row or in one column is transformed in one
 * dimension: idct_1d_sse2 computes the library's idct_row or idct_col
 * (without the shortcut) of one row or column v, the eight results in
 * one pass over four lanes. Its butterflies before the shift of the odd
 * part are linear, so each lane sums the products of v's pairs with the
 * constants that the butterflies compose to: a_k in a, and b0, t0 - t2
 * + t1 - t3, t0 - t2 - t1 + t3, b3 in b, of which the middle two take
 * the shift and the product by 181. On return lo holds the sums of
 * results 0 to 3 and hi those of results 7 to 4 (before the final
 * shift).
 */
static inline __attribute__ ((always_inline)) void
idct_1d_sse2 (__m128i v, __m128i rnd, __m128i * lo, __m128i * hi)
{
    const __m128i middle = _mm_set_epi32 (0, -1, -1, 0);
    __m128i p, p02, p13, p47, p56, a, b;

    /* the pairs 0 2, 1 3, 4 7, 5 6 as 32-bit elements, each broadcast */
    p = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (v, ORDER_0213), ORDER_4756);
    p02 = _mm_shuffle_epi32 (p, _MM_SHUFFLE (0, 0, 0, 0));
    p13 = _mm_shuffle_epi32 (p, _MM_SHUFFLE (1, 1, 1, 1));
    p47 = _mm_shuffle_epi32 (p, _MM_SHUFFLE (2, 2, 2, 2));
    p56 = _mm_shuffle_epi32 (p, _MM_SHUFFLE (3, 3, 3, 3));
    a = _mm_add_epi32 (
	_mm_add_epi32 (_mm_madd_epi16 (p02, _mm_set_epi16 (2048, 2048, -2048, 2048,
							   -2048, 2048, 2048, 2048)),
		       _mm_madd_epi16 (p13, _mm_set_epi16 (-W6, -W2, W2, -W6,
							   -W2, W6, W6, W2))),
	rnd);
    b = _mm_add_epi32 (
	_mm_madd_epi16 (p47, _mm_set_epi16 (-W1, W7, W1 + W7, W1 - W7,
					    W7 - W1, W1 + W7, W7, W1)),
	_mm_madd_epi16 (p56, _mm_set_epi16 (W3, -W5, W3 - W5, -W3 - W5,
					    -W5 - W3, W5 - W3, W5, W3)));
    b = _mm_or_si128 (_mm_andnot_si128 (middle, b),
		      _mm_and_si128 (middle, mul181_sse2 (_mm_srai_epi32 (b, 8))));
    *lo = _mm_add_epi32 (a, b);
    *hi = _mm_sub_epi32 (a, b);
}

/* The eight 16-bit values v added to the eight pixels of the row at dest,
 * clipped to 0..255 as the library's clip table does. */
static inline __attribute__ ((always_inline)) void
add_row_sse2 (uint8_t * dest, __m128i v)
{
    __m128i d = _mm_loadl_epi64 ((const __m128i *) dest);
    d = _mm_add_epi16 (v, _mm_unpacklo_epi8 (d, _mm_setzero_si128 ()));
    _mm_storel_epi64 ((__m128i *) dest, _mm_packus_epi16 (d, d));
}

/* Coefficients in row 0 alone: the row pass of that row (rounding with
 * 2048 unless coefficients 1 to 7 are zero, the shortcut), whose results
 * as int16 (u) are the only inputs of their columns, so that every row of
 * the result is (u * 2048 + 65536) >> 17 = (u + 32) >> 6. */
static inline void idct_row_add_sse2 (int16_t * block, uint8_t * dest,
				      const int stride)
{
    const __m128i zero = _mm_setzero_si128 ();
    const __m128i x = _mm_load_si128 ((const __m128i *) block);
    const int ac = _mm_movemask_epi8 (_mm_cmpeq_epi16 (x, zero)) | 3;
    __m128i lo, hi, v;
    int i;

    idct_1d_sse2 (x, _mm_set1_epi32 (ac == 0xffff ? 0 : 2048), &lo, &hi);
    hi = _mm_shuffle_epi32 (hi, _MM_SHUFFLE (0, 1, 2, 3));
    lo = _mm_srai_epi32 (_mm_add_epi32 (_mm_srai_epi32 (_mm_slli_epi32 (lo, 4), 16),
					_mm_set1_epi32 (32)), 6);
    hi = _mm_srai_epi32 (_mm_add_epi32 (_mm_srai_epi32 (_mm_slli_epi32 (hi, 4), 16),
					_mm_set1_epi32 (32)), 6);
    v = _mm_packs_epi32 (lo, hi);
    _mm_store_si128 ((__m128i *) block, zero);
    for (i = 0; i < 8; i++)
	add_row_sse2 (dest + i * stride, v);
}

/* Coefficients in column 0 alone: every row takes the row pass's shortcut
 * (all eight values block[8 r] >> 1), so every column is the same and row
 * k of the result is one value, result k of the column pass of those. */
#define ADD_ROW_OF(k,w,imm) add_row_sse2 (dest + (k) * stride, _mm_shuffle_epi32 (w, imm))
static inline void idct_column_add_sse2 (int16_t * block, uint8_t * dest,
					 const int stride)
{
    __m128i c = _mm_cvtsi32_si128 ((uint16_t) block[0]);
    __m128i lo, hi, w;
    int i;

    c = _mm_insert_epi16 (c, block[8], 1);
    c = _mm_insert_epi16 (c, block[16], 2);
    c = _mm_insert_epi16 (c, block[24], 3);
    c = _mm_insert_epi16 (c, block[32], 4);
    c = _mm_insert_epi16 (c, block[40], 5);
    c = _mm_insert_epi16 (c, block[48], 6);
    c = _mm_insert_epi16 (c, block[56], 7);
    for (i = 0; i < 64; i += 8)
	block[i] = 0;
    idct_1d_sse2 (_mm_srai_epi16 (c, 1), _mm_set1_epi32 (65536), &lo, &hi);
    hi = _mm_shuffle_epi32 (hi, _MM_SHUFFLE (0, 1, 2, 3));
    w = _mm_packs_epi32 (_mm_srai_epi32 (lo, 17), _mm_srai_epi32 (hi, 17));
    lo = _mm_unpacklo_epi16 (w, w);
    hi = _mm_unpackhi_epi16 (w, w);
    ADD_ROW_OF (0, lo, 0x00);  ADD_ROW_OF (1, lo, 0x55);
    ADD_ROW_OF (2, lo, 0xaa);  ADD_ROW_OF (3, lo, 0xff);
    ADD_ROW_OF (4, hi, 0x00);  ADD_ROW_OF (5, hi, 0x55);
    ADD_ROW_OF (6, hi, 0xaa);  ADD_ROW_OF (7, hi, 0xff);
}

/* Rows 2, 3, 6 and 7 all zero: their half of the row pass gives zeros. */
static inline void idct_half_add_sse2 (int16_t * block, uint8_t * dest,
				       const int stride)
{
    __m128i x[8], p[4], out0[8], r[8];

    load_block_sse2 (block, x);
    row_pairs_sse2 (x[0], x[1], x[4], x[5], p);
    IDCT_PAIRS (p[0], p[1], p[2], p[3],
		lane_rounding_sse2 (p[0], _mm_or_si128 (p[1], _mm_or_si128 (p[2], p[3]))),
		out0, _mm_madd_epi16, _mm_add_epi32, _mm_sub_epi32, _mm_srai_epi32,
		mul181_sse2, PAIR);
    second_pass_sse2 (out0, NULL, r);
    _mm_store_si128 ((__m128i *) block, _mm_setzero_si128 ());
    _mm_store_si128 ((__m128i *) (block + 8), _mm_setzero_si128 ());
    _mm_store_si128 ((__m128i *) (block + 32), _mm_setzero_si128 ());
    _mm_store_si128 ((__m128i *) (block + 40), _mm_setzero_si128 ());
    add_rows_sse2 (r, dest, stride);
}

void kelm_idct_add_sse2 (const int last, int16_t * block, uint8_t * dest,
			 const int stride)
{
    const int positions = last >> KELM_POSITIONS_SHIFT;
    __m128i x[8], r[8];

    if (last == 129 && (block[0] & (7 << 4)) != (4 << 4)) {
	idct_dc_add_sse2 (block, dest, stride);
	return;
    }
    if (positions) {
	if (positions < 8) {
	    idct_row_add_sse2 (block, dest, stride);
	    return;
	}
	if (!(positions & 7)) {
	    idct_column_add_sse2 (block, dest, stride);
	    return;
	}
	if (!(positions & 16)) {
	    idct_half_add_sse2 (block, dest, stride);
	    return;
	}
    }
    load_block_sse2 (block, x);
    idct_full_sse2 (x, r);
    clear_block_sse2 (block);
    add_rows_sse2 (r, dest, stride);
}

/*
 * The IDCT of an intra block whose only coefficients are the DC and the
 * mismatch control's 16 at position 63, as mpeg2_idct_copy_dc computes it:
 * the first pass makes row 0 eight times block[0] >> 1 and row 7 the fixed
 * row 2 -6 9 -11 11 -9 6 -2, so that result (k, j) is d0 + t[k][j] >> 17,
 * clipped, where d0 comes from row 0 and t[k][j] is what row 7's value in
 * column j adds in the column pass (its b terms; W7 times 2 is 1130).
 * Without the 16 every result is d0 >> 17.
 */
static const int32_t dc_mismatch[64] __attribute__ ((aligned (16))) = {
     1130,  -3390,   5085,  -6215,   6215,  -5085,   3390,  -1130,
    -3258,   9593, -14661,  17557, -17738,  14480,  -9774,   3077,
     4706, -14480,  21539, -26607,  26426, -21720,  14299,  -4887,
    -5682,  17046, -25569,  31251, -31251,  25569, -17046,   5682,
     5682, -17046,  25569, -31251,  31251, -25569,  17046,  -5682,
    -4706,  14480, -21539,  26607, -26426,  21720, -14299,   4887,
     3258,  -9593,  14661, -17557,  17738, -14480,   9774,  -3077,
    -1130,   3390,  -5085,   6215,  -6215,   5085,  -3390,   1130
};

void kelm_idct_copy_dc_sse2 (int16_t * block, uint8_t * dest, const int stride)
{
    const int d0 = (block[0] >> 1) * 2048 + 65536;
    int i;

    if (block[63]) {
	const __m128i d = _mm_set1_epi32 (d0);
	for (i = 0; i < 8; i++) {
	    const __m128i * t = (const __m128i *) (dc_mismatch + 8 * i);
	    __m128i w = _mm_packs_epi32 (
		_mm_srai_epi32 (_mm_add_epi32 (d, _mm_load_si128 (t)), 17),
		_mm_srai_epi32 (_mm_add_epi32 (d, _mm_load_si128 (t + 1)), 17));
	    _mm_storel_epi64 ((__m128i *) (dest + i * stride), _mm_packus_epi16 (w, w));
	}
    } else {
	int v = d0 >> 17;
	__m128i b = _mm_set1_epi8 ((char) (v < 0 ? 0 : (v > 255 ? 255 : v)));
	for (i = 0; i < 8; i++)
	    _mm_storel_epi64 ((__m128i *) (dest + i * stride), b);
    }
    block[0] = block[63] = 0;
}

/*
 * AVX2: each pass works on all eight rows (columns) at once, lanes 0-3 in
 * the low half of a register and 4-7 in the high half, and takes its pairs
 * straight from eight coefficients a lane: a byte shuffle puts each lane's
 * pairs (0 2, 1 3, 4 7, 5 6) side by side, and a 4 x 4 transpose of 32-bit
 * elements within each half gathers one pair of every lane in a register.
 * The first pass's results, packed to 16 bits, are again eight values of
 * each column, so the second pass takes its pairs the same way.
 */
#define AVX2 __attribute__ ((target ("avx2")))

/* y[m] holds the eight 16-bit coefficients of lane m in its low half and
 * of lane m + 4 in its high half (m = 0 to 3); p[0] to p[3] receive the
 * pairs 0 2, 1 3, 4 7 and 5 6 of the eight lanes. */
AVX2 static inline __attribute__ ((always_inline)) void
pairs_of_lanes_avx2 (__m256i * y, __m256i * p)
{
    const __m256i order = _mm256_setr_epi8 (0, 1, 4, 5, 2, 3, 6, 7,
					    8, 9, 14, 15, 10, 11, 12, 13,
					    0, 1, 4, 5, 2, 3, 6, 7,
					    8, 9, 14, 15, 10, 11, 12, 13);
    __m256i t0, t1, t2, t3;
    int m;

    for (m = 0; m < 4; m++)
	y[m] = _mm256_shuffle_epi8 (y[m], order);
    t0 = _mm256_unpacklo_epi32 (y[0], y[1]);
    t1 = _mm256_unpackhi_epi32 (y[0], y[1]);
    t2 = _mm256_unpacklo_epi32 (y[2], y[3]);
    t3 = _mm256_unpackhi_epi32 (y[2], y[3]);
    p[0] = _mm256_unpacklo_epi64 (t0, t2);
    p[1] = _mm256_unpackhi_epi64 (t0, t2);
    p[2] = _mm256_unpacklo_epi64 (t1, t3);
    p[3] = _mm256_unpackhi_epi64 (t1, t3);
}

AVX2 static inline __m256i mul181_avx2 (__m256i v)
{
    return _mm256_mullo_epi32 (v, _mm256_set1_epi32 (181));
}

/* The 32-bit values of a (lanes 0-7) then b as sixteen int16 in lane
 * order: a in the low half, b in the high half. */
AVX2 static inline __m256i pack_lanes_avx2 (__m256i a, __m256i b)
{
    return _mm256_permute4x64_epi64 (_mm256_packs_epi32 (a, b),
				     _MM_SHUFFLE (3, 1, 2, 0));
}

/* Both passes; on return w[m] holds row 2m of the result in its low half
 * and row 2m + 1 in its high half, as int16 (within +-3826). */
AVX2 static inline __attribute__ ((always_inline)) void
idct_avx2 (const int16_t * block, __m256i * w)
{
    __m256i y[4], p[4], out[8], rnd, ac;
    int m;

    for (m = 0; m < 4; m++)
	y[m] = _mm256_inserti128_si256 (
	    _mm256_castsi128_si256 (_mm_load_si128 ((const __m128i *) (block + 8 * m))),
	    _mm_load_si128 ((const __m128i *) (block + 8 * m + 32)), 1);
    pairs_of_lanes_avx2 (y, p);
    /* rows without AC coefficients take the library's shortcut, which
     * rounds without the 2048 */
    ac = _mm256_or_si256 (_mm256_or_si256 (
	     _mm256_and_si256 (p[0], _mm256_set1_epi32 ((int) 0xffff0000)), p[1]),
			  _mm256_or_si256 (p[2], p[3]));
    rnd = _mm256_andnot_si256 (_mm256_cmpeq_epi32 (ac, _mm256_setzero_si256 ()),
			       _mm256_set1_epi32 (2048));
    IDCT_PAIRS (p[0], p[1], p[2], p[3], rnd, out, _mm256_madd_epi16,
		_mm256_add_epi32, _mm256_sub_epi32, _mm256_srai_epi32,
		mul181_avx2, PAIR256);
    /* a row result as int16 keeps bits 12 to 27 of the 32-bit sum; out[i]
     * holds value i of every row, which is column i's eight inputs */
    for (m = 0; m < 8; m++)
	out[m] = _mm256_srai_epi32 (_mm256_slli_epi32 (out[m], 4), 16);
    for (m = 0; m < 4; m++)
	y[m] = pack_lanes_avx2 (out[m], out[m + 4]);
    pairs_of_lanes_avx2 (y, p);
    rnd = _mm256_set1_epi32 (65536);
    IDCT_PAIRS (p[0], p[1], p[2], p[3], rnd, out, _mm256_madd_epi16,
		_mm256_add_epi32, _mm256_sub_epi32, _mm256_srai_epi32,
		mul181_avx2, PAIR256);
    for (m = 0; m < 4; m++)
	w[m] = pack_lanes_avx2 (_mm256_srai_epi32 (out[2 * m], 17),
				_mm256_srai_epi32 (out[2 * m + 1], 17));
}

AVX2 void kelm_idct_copy_avx2 (int16_t * block, uint8_t * dest,
			       const int stride)
{
    __m256i w[4];
    int m;

    idct_avx2 (block, w);
    for (m = 0; m < 4; m++)
	_mm256_store_si256 ((__m256i *) (block + 16 * m), _mm256_setzero_si256 ());
    for (m = 0; m < 4; m += 2) {
	/* rows 2m and 2m + 2 in the low half, 2m + 1 and 2m + 3 in the high */
	__m256i b = _mm256_packus_epi16 (w[m], w[m + 1]);
	__m128i lo = _mm256_castsi256_si128 (b);
	__m128i hi = _mm256_extracti128_si256 (b, 1);
	uint8_t * d = dest + 2 * m * stride;
	_mm_storel_epi64 ((__m128i *) d, lo);
	_mm_storel_epi64 ((__m128i *) (d + stride), hi);
	_mm_storel_epi64 ((__m128i *) (d + 2 * stride), _mm_unpackhi_epi64 (lo, lo));
	_mm_storel_epi64 ((__m128i *) (d + 3 * stride), _mm_unpackhi_epi64 (hi, hi));
    }
}

AVX2 void kelm_idct_add_avx2 (const int last, int16_t * block, uint8_t * dest,
			      const int stride)
{
    __m256i w[4];
    int m;

    if (last == 129 && (block[0] & (7 << 4)) != (4 << 4)) {
	idct_dc_add_sse2 (block, dest, stride);
	return;
    }
    idct_avx2 (block, w);
    for (m = 0; m < 4; m++)
	_mm256_store_si256 ((__m256i *) (block + 16 * m), _mm256_setzero_si256 ());
    for (m = 0; m < 4; m++) {
	uint8_t * d = dest + 2 * m * stride;
	__m256i s = _mm256_add_epi16 (w[m], _mm256_cvtepu8_epi16 (_mm_unpacklo_epi64 (
	    _mm_loadl_epi64 ((const __m128i *) d),
	    _mm_loadl_epi64 ((const __m128i *) (d + stride)))));
	__m128i b = _mm_packus_epi16 (_mm256_castsi256_si128 (s),
				      _mm256_extracti128_si256 (s, 1));
	_mm_storel_epi64 ((__m128i *) d, b);
	_mm_storel_epi64 ((__m128i *) (d + stride), _mm_unpackhi_epi64 (b, b));
    }
}

/* Motion compensation: put or average 16 or 8 bytes per line. */
#define LOAD16(p) _mm_loadu_si128 ((const __m128i *) (p))
#define STORE16(p,v) _mm_storeu_si128 ((__m128i *) (p), v)
#define LOAD8(p) _mm_loadl_epi64 ((const __m128i *) (p))
#define STORE8(p,v) _mm_storel_epi64 ((__m128i *) (p), v)

#define PREDICT_o(L,ref,stride) L (ref)
#define PREDICT_x(L,ref,stride) _mm_avg_epu8 (L (ref), L ((ref) + 1))
#define OP_put(L,dest,p) (p)
#define OP_avg(L,dest,p) _mm_avg_epu8 (p, L (dest))

/* Each line of a block also prefetches the next cache line to the right
 * in the reference and in the destination, which the next macroblocks of
 * the row will read and write: the copies otherwise wait on memory (about
 * 6 to 26 % faster decoding at 720 and 1080 lines). A prefetch never
 * faults and reads nothing that the result depends on. Narrow pictures
 * (a stride below MC_PREFETCH_STRIDE_16 for luma blocks, _8 for chroma:
 * 320 to 480 samples wide) keep their reference pictures in the cache,
 * and there the prefetches only cost their instructions (about 2 % of a
 * run at 320 x 240): each kernel has a loop with them and one without,
 * chosen by the stride once a call, the same for every call of a
 * stream. */
#define MC_PREFETCH_STRIDE_16 512
#define MC_PREFETCH_STRIDE_8 256
#define MC_PREFETCH(ref,dest) do {					\
    if (prefetch) {							\
	_mm_prefetch ((const char *) (ref) + 64, _MM_HINT_T0);		\
	_mm_prefetch ((const char *) (dest) + 64, _MM_HINT_T0);		\
    }									\
} while (0)

/* A kernel from the loop LINES (dest, ref, stride, height, prefetch),
 * forced inline so that each call below compiles to a loop of its own. */
#define MC_KERNEL(name,width)						\
static void name##_sse2 (uint8_t * dest, const uint8_t * ref,		\
			 const int stride, int height)			\
{									\
    if (stride >= MC_PREFETCH_STRIDE_##width)				\
	name##_lines (dest, ref, stride, height, 1);			\
    else								\
	name##_lines (dest, ref, stride, height, 0);			\
}
#define MC_LINES(name)							\
static inline __attribute__ ((always_inline)) void			\
name##_lines (uint8_t * dest, const uint8_t * ref, const int stride,	\
	      int height, const int prefetch)

#define MC_FUNC(op,xy,width,L,S)					\
MC_LINES (MC_##op##_##xy##_##width)					\
{									\
    do {								\
	MC_PREFETCH (ref, dest);					\
	S (dest, OP_##op (L, dest, PREDICT_##xy (L, ref, stride)));	\
	ref += stride;							\
	dest += stride;							\
    } while (--height);							\
}									\
MC_KERNEL (MC_##op##_##xy##_##width, width)

/* The vertical half-pel kernels keep each line's loads for the next line,
 * which reads them as its upper line: one load fewer per line for y; for
 * xy two loads, an average and an exclusive or fewer. The destination is
 * another picture, or the other field of the same frame, so no line
 * written is read later.
 *
 * xy: (a + b + c + d + 2) >> 2 from byte averages, which round up:
 * avg (avg (a, b), avg (c, d)) is one too large exactly when one of the
 * inner averages rounded up (a ^ b or c ^ d odd) and the outer one did
 * too (x ^ y odd). */
#define MC_FUNC_y(op,width,L,S)						\
MC_LINES (MC_##op##_y_##width)						\
{									\
    __m128i top = L (ref);						\
    do {								\
	const __m128i bottom = L (ref + stride);			\
	MC_PREFETCH (ref, dest);					\
	S (dest, OP_##op (L, dest, _mm_avg_epu8 (top, bottom)));	\
	top = bottom;							\
	ref += stride;							\
	dest += stride;							\
    } while (--height);							\
}									\
MC_KERNEL (MC_##op##_y_##width, width)

#define MC_FUNC_xy(op,width,L,S)					\
MC_LINES (MC_##op##_xy_##width)						\
{									\
    const __m128i one = _mm_set1_epi8 (1);				\
    __m128i a = L (ref), b = L (ref + 1);				\
    __m128i x = _mm_avg_epu8 (a, b), ab = _mm_xor_si128 (a, b);		\
    do {								\
	const __m128i c = L (ref + stride), d = L (ref + stride + 1);	\
	const __m128i y = _mm_avg_epu8 (c, d), cd = _mm_xor_si128 (c, d); \
	const __m128i odd = _mm_and_si128 (_mm_or_si128 (ab, cd),	\
					   _mm_xor_si128 (x, y));	\
	MC_PREFETCH (ref, dest);					\
	S (dest, OP_##op (L, dest,					\
			  _mm_sub_epi8 (_mm_avg_epu8 (x, y),		\
					_mm_and_si128 (odd, one))));	\
	x = y;								\
	ab = cd;							\
	ref += stride;							\
	dest += stride;							\
    } while (--height);							\
}									\
MC_KERNEL (MC_##op##_xy_##width, width)

#define MC_FUNCS(op,xy) \
    MC_FUNC (op, xy, 16, LOAD16, STORE16) MC_FUNC (op, xy, 8, LOAD8, STORE8)
#define MC_FUNCS_CARRIED(op,xy) \
    MC_FUNC_##xy (op, 16, LOAD16, STORE16) MC_FUNC_##xy (op, 8, LOAD8, STORE8)

MC_FUNCS (put, o)
MC_FUNCS (avg, o)
MC_FUNCS (put, x)
MC_FUNCS (avg, x)
MC_FUNCS_CARRIED (put, y)
MC_FUNCS_CARRIED (avg, y)
MC_FUNCS_CARRIED (put, xy)
MC_FUNCS_CARRIED (avg, xy)

kelm_mc_fct * const kelm_mc_put_sse2[8] = {
    MC_put_o_16_sse2, MC_put_x_16_sse2, MC_put_y_16_sse2, MC_put_xy_16_sse2,
    MC_put_o_8_sse2, MC_put_x_8_sse2, MC_put_y_8_sse2, MC_put_xy_8_sse2
};
kelm_mc_fct * const kelm_mc_avg_sse2[8] = {
    MC_avg_o_16_sse2, MC_avg_x_16_sse2, MC_avg_y_16_sse2, MC_avg_xy_16_sse2,
    MC_avg_o_8_sse2, MC_avg_x_8_sse2, MC_avg_y_8_sse2, MC_avg_xy_8_sse2
};

/* Start code scan. A byte at index k >= 3 follows a start code prefix when
 * src[k-3..k-1] is 00 00 01; sixteen such k are tested at once. Bytes
 * 0 to 2 depend on the previous block's last bytes and take the C loop. */
int kelm_copy_chunk (const uint8_t * src, uint8_t * dst, const int bytes,
		     uint32_t * shift_p)
{
    uint32_t shift = *shift_p;
    int i = 0;

    while (i < bytes && i < 3) {
	uint8_t byte = src[i++];
	if (shift == 0x00000100)
	    return i;
	shift = (shift | byte) << 8;
	dst[i - 1] = byte;
    }
    if (i == 3) {
	const __m128i zero = _mm_setzero_si128 (), one = _mm_set1_epi8 (1);
	while (i + 16 <= bytes) {
	    __m128i z0 = _mm_cmpeq_epi8 (LOAD16 (src + i - 3), zero);
	    __m128i z1 = _mm_cmpeq_epi8 (LOAD16 (src + i - 2), zero);
	    __m128i o2 = _mm_cmpeq_epi8 (LOAD16 (src + i - 1), one);
	    int hits = _mm_movemask_epi8 (_mm_and_si128 (_mm_and_si128 (z0, z1), o2));
	    if (hits) {
		int k = i + __builtin_ctz ((unsigned) hits);
		memcpy (dst + i, src + i, k - i);
		return k + 1;
	    }
	    STORE16 (dst + i, LOAD16 (src + i));
	    i += 16;
	}
	shift = ((uint32_t) src[i - 3] << 24 | (uint32_t) src[i - 2] << 16 |
		 (uint32_t) src[i - 1] << 8);
    }
    while (i < bytes) {
	uint8_t byte = src[i++];
	if (shift == 0x00000100)
	    return i;
	shift = (shift | byte) << 8;
	dst[i - 1] = byte;
    }
    *shift_p = shift;
    return 0;
}

int kelm_cpu_has_avx2 (void)
{
#ifdef KELM_KERNELS_AVX2
    __builtin_cpu_init ();
    return __builtin_cpu_supports ("avx2");
#else
    return 0;
#endif
}

int kelm_idct_takes_positions;

void kelm_idct_select (kelm_idct_copy_fct ** copy, kelm_idct_add_fct ** add)
{
    if (kelm_cpu_has_avx2 ()) {
	*copy = kelm_idct_copy_avx2;
	*add = kelm_idct_add_avx2;
	kelm_idct_takes_positions = 0;
    } else {
	*copy = kelm_idct_copy_sse2;
	*add = kelm_idct_add_sse2;
	kelm_idct_takes_positions = 1;
    }
}

void kelm_idct_dc_select (kelm_idct_copy_fct ** copy_dc)
{
    *copy_dc = kelm_idct_copy_dc_sse2;
}

void kelm_mc_select (kelm_mc_fct * put[8], kelm_mc_fct * avg[8])
{
    int i;

    for (i = 0; i < 8; i++) {
	put[i] = kelm_mc_put_sse2[i];
	avg[i] = kelm_mc_avg_sse2[i];
    }
}

#endif
