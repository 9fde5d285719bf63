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

/* The same row 7 (the first pass makes it 2 -6 9 -11 11 -9 6 -2, the d3
 * of each column's odd part) as terms of the second pass's odd part over
 * columns 0 to 3 and 4 to 7: in b0 (W7 d3), in b3 (-W1 d3), and in the sum
 * and the difference that b1 and b2 scale ((W7 - W1) d3, (W7 + W1) d3). */
#define MISMATCH_TERMS(a, b, c, d)					\
    { { W7 * a, W7 * b, W7 * c, W7 * d }, { -W1 * a, -W1 * b, -W1 * c, -W1 * d }, \
      { (W7 - W1) * a, (W7 - W1) * b, (W7 - W1) * c, (W7 - W1) * d },	\
      { (W7 + W1) * a, (W7 + W1) * b, (W7 + W1) * c, (W7 + W1) * d } }
static const int32_t mismatch_terms[2][4][4] __attribute__ ((aligned (16))) = {
    MISMATCH_TERMS (2, -6, 9, -11), MISMATCH_TERMS (11, -9, 6, -2)
};

/*
 * Sparse blocks. Most blocks of low-rate material have their coefficients
 * in the low frequencies: in the library's order, rows and columns 0, 1, 4
 * and 5 (frequencies 0 to 3). A zero row stays zero through the first
 * pass (its shortcut gives 0 >> 1), so when rows 2, 3, 6 and 7 are zero
 * the first pass runs on four rows and the second pass on their four
 * values per column; when columns 2, 3, 6 and 7 are zero the first pass
 * takes two coefficient pairs per row instead of four. Both reduce the
 * same formulas by their zero terms, so the results are the same.
 */

/* One pass over four lanes whose inputs 2, 3, 6 and 7 are zero: p01 and
 * p45 hold each lane's inputs 0 and 1, 4 and 5 as 16-bit pairs, rnd the
 * rounding term; d3, when not null, the terms of an input 7 (a row of
 * mismatch_terms), which the second pass of a block with the mismatch
 * control's row 7 has. With d2 = d3 = 0 each even result is one product sum;
 * b0 and b3 too, and the sum and difference of t0 - t2 and t1 - t3 that
 * b1 and b2 scale are each one product sum (the constants stay below
 * 2^12, the sums exact in 32 bits). */
static inline __attribute__ ((always_inline)) void
pass_narrow_sse2 (__m128i p01, __m128i p45, __m128i rnd, const int32_t (* d3)[4],
		  __m128i * out)
{
    __m128i a0, a1, a2, a3, b0, b1, b2, b3, s, d;

    a0 = _mm_add_epi32 (_mm_madd_epi16 (p01, PAIR (2048, W2)), rnd);
    a1 = _mm_add_epi32 (_mm_madd_epi16 (p01, PAIR (2048, W6)), rnd);
    a2 = _mm_add_epi32 (_mm_madd_epi16 (p01, PAIR (2048, -W6)), rnd);
    a3 = _mm_add_epi32 (_mm_madd_epi16 (p01, PAIR (2048, -W2)), rnd);
    b0 = _mm_madd_epi16 (p45, PAIR (W1, W3));
    b3 = _mm_madd_epi16 (p45, PAIR (W7, -W5));
    s = _mm_madd_epi16 (p45, PAIR (W1 + W7, W5 - W3));
    d = _mm_madd_epi16 (p45, PAIR (W1 - W7, -W3 - W5));
    if (d3) {
	b0 = _mm_add_epi32 (b0, _mm_load_si128 ((const __m128i *) d3[0]));
	b3 = _mm_add_epi32 (b3, _mm_load_si128 ((const __m128i *) d3[1]));
	s = _mm_add_epi32 (s, _mm_load_si128 ((const __m128i *) d3[2]));
	d = _mm_add_epi32 (d, _mm_load_si128 ((const __m128i *) d3[3]));
    }
    b1 = mul181_sse2 (_mm_srai_epi32 (s, 8));
    b2 = mul181_sse2 (_mm_srai_epi32 (d, 8));
    out[0] = _mm_add_epi32 (a0, b0);  out[7] = _mm_sub_epi32 (a0, b0);
    out[1] = _mm_add_epi32 (a1, b1);  out[6] = _mm_sub_epi32 (a1, b1);
    out[2] = _mm_add_epi32 (a2, b2);  out[5] = _mm_sub_epi32 (a2, b2);
    out[3] = _mm_add_epi32 (a3, b3);  out[4] = _mm_sub_epi32 (a3, b3);
}

/* The 32-bit elements 0 and 2 (inputs 0 1 and 4 5) of four rows, as the
 * pairs p01 and p45 of a pass_narrow_sse2 lane each. */
static inline __attribute__ ((always_inline)) void
narrow_pairs_sse2 (__m128i a, __m128i b, __m128i c, __m128i d,
		   __m128i * p01, __m128i * p45)
{
    __m128i ab = _mm_unpacklo_epi32 (a, b), cd = _mm_unpacklo_epi32 (c, d);
    __m128i ab2 = _mm_unpackhi_epi32 (a, b), cd2 = _mm_unpackhi_epi32 (c, d);
    *p01 = _mm_unpacklo_epi64 (ab, cd);
    *p45 = _mm_unpacklo_epi64 (ab2, cd2);
}

/* The first pass's rounding term of four lanes from their pairs: 2048
 * unless inputs 1 to 7 are all zero (the shortcut). ac holds the pairs
 * other than p01 or'ed together. */
static inline __m128i lane_rounding_sse2 (__m128i p01, __m128i ac)
{
    ac = _mm_or_si128 (ac, _mm_and_si128 (p01, _mm_set1_epi32 ((int) 0xffff0000)));
    return _mm_andnot_si128 (_mm_cmpeq_epi32 (ac, _mm_setzero_si128 ()),
			     _mm_set1_epi32 (2048));
}

/* First-pass results of rows 0, 1, 4 and 5 (out[i] holds value i of the
 * four rows, before the shift by 12) to the second pass's pairs: values of
 * rows 0 and 1 (p01) and 4 and 5 (p45) of columns 0 to 3 (lo) and 4 to 7
 * (hi), as int16 (bits 12 to 27). */
static inline __attribute__ ((always_inline)) void
rows_to_column_pairs_sse2 (const __m128i * out, __m128i * p01_lo, __m128i * p45_lo,
			   __m128i * p01_hi, __m128i * p45_hi)
{
    __m128i t[8], a, b, lo, hi;
    int i;

    for (i = 0; i < 8; i++)
	t[i] = _mm_srai_epi32 (_mm_slli_epi32 (out[i], 4), 16);
    for (i = 0; i < 8; i += 4) {
	/* a: p01 and p45 of column i, then of column i + 2; b: i + 1, i + 3 */
	a = _mm_packs_epi32 (t[i], t[i + 2]);
	b = _mm_packs_epi32 (t[i + 1], t[i + 3]);
	lo = _mm_unpacklo_epi32 (a, b);
	hi = _mm_unpackhi_epi32 (a, b);
	*(i ? p01_hi : p01_lo) = _mm_unpacklo_epi64 (lo, hi);
	*(i ? p45_hi : p45_lo) = _mm_unpackhi_epi64 (lo, hi);
    }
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
#define SECOND_PASS_SSE2(a, b, r)					\
do {									\
    __m128i q_[8], c_[8], lo_[8], hi_[8];				\
    int m_;								\
    for (m_ = 0; m_ < 8; m_++)						\
	q_[m_] = _mm_or_si128 (						\
	    _mm_srli_epi32 (_mm_slli_epi32 ((a)[m_], 4), 16),		\
	    _mm_and_si128 (_mm_slli_epi32 ((b)[m_], 4),			\
			   _mm_set1_epi32 ((int) 0xffff0000)));		\
    for (m_ = 0; m_ < 8; m_ += 4) {					\
	__m128i u0_ = _mm_unpacklo_epi32 (q_[m_], q_[m_ + 1]);		\
	__m128i u1_ = _mm_unpacklo_epi32 (q_[m_ + 2], q_[m_ + 3]);	\
	__m128i u2_ = _mm_unpackhi_epi32 (q_[m_], q_[m_ + 1]);		\
	__m128i u3_ = _mm_unpackhi_epi32 (q_[m_ + 2], q_[m_ + 3]);	\
	c_[m_] = _mm_unpacklo_epi64 (u0_, u1_);				\
	c_[m_ + 1] = _mm_unpackhi_epi64 (u0_, u1_);			\
	c_[m_ + 2] = _mm_unpacklo_epi64 (u2_, u3_);			\
	c_[m_ + 3] = _mm_unpackhi_epi64 (u2_, u3_);			\
    }									\
    IDCT_PAIRS (c_[0], c_[1], c_[2], c_[3], _mm_set1_epi32 (65536), lo_, \
		_mm_madd_epi16, _mm_add_epi32, _mm_sub_epi32, _mm_srai_epi32, \
		mul181_sse2, PAIR);					\
    IDCT_PAIRS (c_[4], c_[5], c_[6], c_[7], _mm_set1_epi32 (65536), hi_, \
		_mm_madd_epi16, _mm_add_epi32, _mm_sub_epi32, _mm_srai_epi32, \
		mul181_sse2, PAIR);					\
    column_results_sse2 (lo_, hi_, r);					\
} while (0)

/* The first pass over rows 0, 1, 4 and 5, all other rows being zero, then
 * the second pass on four values per column. narrow: columns 2, 3, 6 and 7
 * are zero too; mismatch: row 7 is not zero but the mismatch control's 16
 * at position 63 alone. */
static inline __attribute__ ((always_inline)) void
idct_four_rows_sse2 (const __m128i * x, const int narrow, const int mismatch, __m128i * r)
{
    __m128i out[8], lo[8], hi[8], p01_lo, p45_lo, p01_hi, p45_hi;

    if (narrow) {
	__m128i p01, p45;
	narrow_pairs_sse2 (x[0], x[1], x[4], x[5], &p01, &p45);
	pass_narrow_sse2 (p01, p45, lane_rounding_sse2 (p01, p45), NULL, out);
    } else {
	__m128i p[4];
	row_pairs_sse2 (x[0], x[1], x[4], x[5], p);
	IDCT_PAIRS (p[0], p[1], p[2], p[3],
		    lane_rounding_sse2 (p[0], _mm_or_si128 (p[1], _mm_or_si128 (p[2], p[3]))),
		    out, _mm_madd_epi16, _mm_add_epi32, _mm_sub_epi32, _mm_srai_epi32,
		    mul181_sse2, PAIR);
    }
    rows_to_column_pairs_sse2 (out, &p01_lo, &p45_lo, &p01_hi, &p45_hi);
    pass_narrow_sse2 (p01_lo, p45_lo, _mm_set1_epi32 (65536),
		      mismatch ? mismatch_terms[0] : NULL, lo);
    pass_narrow_sse2 (p01_hi, p45_hi, _mm_set1_epi32 (65536),
		      mismatch ? mismatch_terms[1] : NULL, hi);
    column_results_sse2 (lo, hi, r);
}

/* A block with coefficients in row 0 alone: the first pass runs on row 0,
 * its pairs in every lane, and the second pass makes every row the same:
 * with d0 = v alone, (v * 2048 + 65536) >> 17, which is (v + 32) >> 6.
 * mismatch: row 7 is the mismatch control's 16 at position 63 alone, whose
 * terms in row i of the second pass are row i of dc_mismatch. */
static inline __attribute__ ((always_inline)) void
idct_row0_sse2 (const __m128i * x, const int mismatch, __m128i * r)
{
    __m128i s, p02, p13, p47, p56, out[8], lo, hi;
    int i;

    s = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (x[0], ORDER_0213), ORDER_4756);
    p02 = _mm_shuffle_epi32 (s, 0x00);  p13 = _mm_shuffle_epi32 (s, 0x55);
    p47 = _mm_shuffle_epi32 (s, 0xaa);  p56 = _mm_shuffle_epi32 (s, 0xff);
    IDCT_PAIRS (p02, p13, p47, p56,
		lane_rounding_sse2 (p02, _mm_or_si128 (p13, _mm_or_si128 (p47, p56))),
		out, _mm_madd_epi16, _mm_add_epi32, _mm_sub_epi32, _mm_srai_epi32,
		mul181_sse2, PAIR);
    lo = _mm_unpacklo_epi64 (_mm_unpacklo_epi32 (out[0], out[1]),
			     _mm_unpacklo_epi32 (out[2], out[3]));
    hi = _mm_unpacklo_epi64 (_mm_unpacklo_epi32 (out[4], out[5]),
			     _mm_unpacklo_epi32 (out[6], out[7]));
    lo = _mm_srai_epi32 (_mm_slli_epi32 (lo, 4), 16);
    hi = _mm_srai_epi32 (_mm_slli_epi32 (hi, 4), 16);
    if (mismatch) {
	/* d0 = v * 2048 + 65536 of each column */
	const __m128i * t = (const __m128i *) dc_mismatch;
	lo = _mm_add_epi32 (_mm_slli_epi32 (lo, 11), _mm_set1_epi32 (65536));
	hi = _mm_add_epi32 (_mm_slli_epi32 (hi, 11), _mm_set1_epi32 (65536));
	for (i = 0; i < 8; i++)
	    r[i] = _mm_packs_epi32 (
		_mm_srai_epi32 (_mm_add_epi32 (lo, _mm_load_si128 (t + 2 * i)), 17),
		_mm_srai_epi32 (_mm_add_epi32 (hi, _mm_load_si128 (t + 2 * i + 1)), 17));
	return;
    }
    lo = _mm_srai_epi32 (_mm_add_epi32 (lo, _mm_set1_epi32 (32)), 6);
    hi = _mm_srai_epi32 (_mm_add_epi32 (hi, _mm_set1_epi32 (32)), 6);
    r[0] = _mm_packs_epi32 (lo, hi);
    for (i = 1; i < 8; i++)
	r[i] = r[0];
}

/* A block with coefficients in column 0 alone: every row takes the
 * shortcut (row i becomes eight times block[8 i] >> 1), so the columns are
 * all alike and the second pass runs once, column 0 in every lane. */
static inline __attribute__ ((always_inline)) void
idct_column0_sse2 (const __m128i * x, __m128i * r)
{
    __m128i p02, p13, p47, p56, out[8], v;
    int i;

#define COLUMN0_PAIR(a, b) \
    _mm_srai_epi16 (_mm_shuffle_epi32 (_mm_unpacklo_epi16 (a, b), 0), 1)
    p02 = COLUMN0_PAIR (x[0], x[2]);  p13 = COLUMN0_PAIR (x[1], x[3]);
    p47 = COLUMN0_PAIR (x[4], x[7]);  p56 = COLUMN0_PAIR (x[5], x[6]);
#undef COLUMN0_PAIR
    IDCT_PAIRS (p02, p13, p47, p56, _mm_set1_epi32 (65536), out, _mm_madd_epi16,
		_mm_add_epi32, _mm_sub_epi32, _mm_srai_epi32, mul181_sse2, PAIR);
    for (i = 0; i < 8; i++) {
	v = _mm_srai_epi32 (out[i], 17);
	r[i] = _mm_packs_epi32 (v, v);
    }
}

static inline int all_zero_sse2 (__m128i v)
{
    return _mm_movemask_epi8 (_mm_cmpeq_epi8 (v, _mm_setzero_si128 ())) == 0xffff;
}

/* Both passes for a block (x[i]: its row i) of one of the sparse shapes:
 * returns 1 with row i of the result in r[i] (within +-3826), else 0. */
static inline __attribute__ ((always_inline)) int
idct_sparse_sse2 (const __m128i * x, __m128i * r)
{
    const __m128i cols2367 = _mm_set_epi16 (-1, -1, 0, 0, -1, -1, 0, 0);
    __m128i lo[8], hi[8], rows236, rows0145, any, p01, p45;
    int narrow, mismatch;

    rows236 = _mm_or_si128 (_mm_or_si128 (x[2], x[3]), x[6]);
    rows0145 = _mm_or_si128 (_mm_or_si128 (x[0], x[1]), _mm_or_si128 (x[4], x[5]));
    any = _mm_or_si128 (_mm_or_si128 (rows0145, rows236), x[7]);
    /* rows 2, 3, 6 zero, and row 7 zero or 16 at position 63 alone (what
     * the mismatch control leaves there in most blocks of MPEG-2) */
    mismatch = !all_zero_sse2 (_mm_or_si128 (rows236, x[7]));
    if (!mismatch || all_zero_sse2 (_mm_or_si128 (rows236, _mm_xor_si128 (
	    x[7], _mm_set_epi16 (16, 0, 0, 0, 0, 0, 0, 0))))) {
	const int row0 = all_zero_sse2 (_mm_or_si128 (x[1], _mm_or_si128 (x[4], x[5])));
	narrow = all_zero_sse2 (_mm_and_si128 (rows0145, cols2367));
	/* each case a copy of its own, its tests resolved */
	if (row0 && mismatch)
	    idct_row0_sse2 (x, 1, r);
	else if (row0)
	    idct_row0_sse2 (x, 0, r);
	else if (mismatch && narrow)
	    idct_four_rows_sse2 (x, 1, 1, r);
	else if (mismatch)
	    idct_four_rows_sse2 (x, 0, 1, r);
	else if (narrow)
	    idct_four_rows_sse2 (x, 1, 0, r);
	else
	    idct_four_rows_sse2 (x, 0, 0, r);
	return 1;
    }
    narrow = all_zero_sse2 (_mm_and_si128 (any, cols2367));
    if (!narrow)
	return 0;
    if (all_zero_sse2 (_mm_and_si128 (any, _mm_set_epi16 (-1, -1, -1, -1, -1, -1, -1, 0)))) {
	idct_column0_sse2 (x, r);
	return 1;
    }
    narrow_pairs_sse2 (x[0], x[1], x[4], x[5], &p01, &p45);
    pass_narrow_sse2 (p01, p45, lane_rounding_sse2 (p01, p45), NULL, lo);
    narrow_pairs_sse2 (x[2], x[3], x[7], x[6], &p01, &p45);
    pass_narrow_sse2 (p01, p45, lane_rounding_sse2 (p01, p45), NULL, hi);
    SECOND_PASS_SSE2 (lo, hi, r);
    return 1;
}

/* Both passes for any block (x[i]: its row i); on return r[i] holds row i
 * of the result (within +-3826). */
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
    SECOND_PASS_SSE2 (out0, out1, r);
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
    if (!idct_sparse_sse2 (x, r))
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

/* last is 129 plus the scan position of the block's last coefficient (the
 * block decoders' end of block). It steers the choice of path only: blocks
 * whose last coefficient comes after position 35 of the scan are seldom
 * sparse (in the zigzag scan, 35 ends the diagonal from the end of row 0
 * to the end of column 0), so they take the full IDCT without the test. */
void kelm_idct_add_sse2 (const int last, int16_t * block, uint8_t * dest,
			 const int stride)
{
    __m128i x[8], r[8];

    if (last == 129 && (block[0] & (7 << 4)) != (4 << 4)) {
	idct_dc_add_sse2 (block, dest, stride);
	return;
    }
    load_block_sse2 (block, x);
    if (last > 129 + 35 || !idct_sparse_sse2 (x, r))
	idct_full_sse2 (x, r);
    clear_block_sse2 (block);
    add_rows_sse2 (r, dest, stride);
}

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
 * 6 to 18 % faster decoding at 1080 lines). A prefetch never faults and
 * reads nothing that the result depends on. */
#define MC_PREFETCH(ref,dest) (_mm_prefetch ((const char *) (ref) + 64, _MM_HINT_T0), \
			       _mm_prefetch ((const char *) (dest) + 64, _MM_HINT_T0))

#define MC_FUNC(op,xy,width,L,S)					\
static void MC_##op##_##xy##_##width##_sse2 (uint8_t * dest,		\
					     const uint8_t * ref,	\
					     const int stride, int height) \
{									\
    do {								\
	MC_PREFETCH (ref, dest);					\
	S (dest, OP_##op (L, dest, PREDICT_##xy (L, ref, stride)));	\
	ref += stride;							\
	dest += stride;							\
    } while (--height);							\
}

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
static void MC_##op##_y_##width##_sse2 (uint8_t * dest,			\
					const uint8_t * ref,		\
					const int stride, int height)	\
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
}

#define MC_FUNC_xy(op,width,L,S)					\
static void MC_##op##_xy_##width##_sse2 (uint8_t * dest,		\
					 const uint8_t * ref,		\
					 const int stride, int height)	\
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
}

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

void kelm_idct_select (kelm_idct_copy_fct ** copy, kelm_idct_add_fct ** add)
{
    if (kelm_cpu_has_avx2 ()) {
	*copy = kelm_idct_copy_avx2;
	*add = kelm_idct_add_avx2;
    } else {
	*copy = kelm_idct_copy_sse2;
	*add = kelm_idct_add_sse2;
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
