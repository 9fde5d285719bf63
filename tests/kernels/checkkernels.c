/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Every SIMD kernel of mpeg2ext/kernels.c against the C function of the
 * pristine library on random inputs of several distributions, comparing the
 * output bytes, the bytes around them and what the kernel leaves in the
 * block; the four-point average over every byte quadruple; deliberately
 * broken kernels, each of which must be caught; the IDCT of intra blocks
 * without AC coefficients on every DC value. --bench prints cycles per
 * call beside C. Exit status 0 when every kernel matches. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <x86intrin.h>

#include "mpeg2ext/kernels.h"
#include "tests/kernels/checkkernels.h"

static uint64_t rng = 0x9e3779b97f4a7c15u;
uint32_t rnd32 (void)
{
    rng ^= rng << 13; rng ^= rng >> 7; rng ^= rng << 17;
    return (uint32_t) (rng >> 16);
}
int rnd_in (int lo, int hi) { return lo + (int) (rnd32 () % (uint32_t) (hi - lo + 1)); }

long iterations = 200000;

/* Random bytes: a window of a random pool, cheaper than a draw per byte. */
static uint8_t pool[1 << 16];
static void random_bytes (uint8_t * p, size_t n)
{
    memcpy (p, pool + rnd32 () % (sizeof (pool) - n), n);
}
int quiet = 0;

/* IDCT input distributions. */
enum { FULL, DEQUANT, SPARSE, SHORTCUT, EXTREME, DC_ONLY, LOW_FREQ, DISTRIBUTIONS };
static const char * const dist_name[DISTRIBUTIONS] = {
    "full int16", "dequantised", "sparse", "shortcut rows", "extremes", "DC only",
    "low frequencies"
};

/* A dequantised coefficient as the block decoders store it: 16 times a
 * value in [-2048, 2047]. */
static int16_t dequantised (void)
{
    return (int16_t) (16 * rnd_in (-2048, 2047));
}

/* A coefficient of any kind: dequantised, any int16, an extreme or zero
 * (which makes rows without AC coefficients). */
static int16_t any_coefficient (void)
{
    static const int16_t v[] = { -32768, 32767, -32767, 1, -1, 16, -16, 0 };
    switch (rnd32 () & 3) {
    case 0: return dequantised ();
    case 1: return (int16_t) rnd32 ();
    case 2: return v[rnd32 () & 7];
    default: return 0;
    }
}

/* Rows or columns (of the library's order) that low-frequency blocks use:
 * all, 0 1 4 5 (frequencies 0 to 3), 0 alone, 0 and 4. */
static int low_freq_lines (void)
{
    static const int lines[] = { 0xff, 0x33, 0x01, 0x11 };
    return lines[rnd32 () & 3];
}

static void make_block (int16_t * b, int dist)
{
    int i, n;

    memset (b, 0, 64 * sizeof (*b));
    switch (dist) {
    case FULL:
	for (i = 0; i < 64; i++) b[i] = (int16_t) rnd32 ();
	break;
    case DEQUANT:
	for (i = 0; i < 64; i++) b[i] = dequantised ();
	break;
    case SPARSE:
	for (n = rnd_in (1, 6); n; n--) b[rnd_in (0, 63)] = dequantised ();
	break;
    case SHORTCUT:
	for (i = 0; i < 8; i++) {
	    int r = rnd_in (0, 3);
	    b[8 * i] = r == 3 ? (int16_t) rnd32 () : dequantised ();
	    if (r == 0)
		for (n = 1; n < 8; n++) b[8 * i + n] = dequantised ();
	}
	break;
    case EXTREME:
	for (i = 0; i < 64; i++) {
	    static const int16_t v[] = { -32768, 32767, -32767, 0, 1, -1, 16384, -16384 };
	    b[i] = v[rnd32 () & 7];
	}
	break;
    case DC_ONLY:
	b[0] = (int16_t) rnd32 ();
	if (rnd32 () & 1) b[63] = (int16_t) (16 * rnd_in (-1, 1));
	break;
    case LOW_FREQ:
	/* coefficients only in some rows and columns (many rows take the
	 * C code's shortcut), sometimes with one more outside them: often
	 * 16 at 63, as the mismatch control leaves it, or another value
	 * there or elsewhere; a kernel with paths for sparse blocks must
	 * not take these for sparse */
	{
	    int rows = low_freq_lines (), cols = low_freq_lines ();
	    for (i = 0; i < 64; i++)
		if ((rows >> (i >> 3) & 1) && (cols >> (i & 7) & 1))
		    b[i] = any_coefficient ();
	    switch (rnd32 () & 7) {
	    case 0: case 1: b[63] = 16; break;
	    case 2: b[63] = any_coefficient (); break;
	    case 3: b[rnd_in (1, 63)] = any_coefficient (); break;
	    }
	}
	break;
    }
}


/* The bitwise or of the positions of the block's coefficients that are
 * not zero. */
static unsigned int coded_positions (const int16_t * b)
{
    unsigned int positions = 0;
    int i;

    for (i = 0; i < 64; i++)
	if (b[i])
	    positions |= (unsigned int) i;
    return positions;
}

/* Runs copy (add == NULL) or add on the same random input as the C code;
 * returns the number of mismatching calls. */
long check_idct (const char * name, idct_copy_fct * copy, idct_add_fct * add,
			idct_copy_fct * ref_copy, idct_add_fct * ref_add)
{
    static int16_t blk[2][64] __attribute__ ((aligned (64)));
    static uint8_t buf[2][80 * 9];
    long bad = 0, i;
    int dist;

    for (dist = 0; dist < DISTRIBUTIONS; dist++) {
	for (i = 0; i < iterations; i++) {
	    int stride = rnd_in (8, 80), last = 0;
	    int offset = rnd_in (0, stride - 8);
	    make_block (blk[0], dist);
	    memcpy (blk[1], blk[0], sizeof (blk[0]));
	    random_bytes (buf[0], sizeof (buf[0]));
	    memcpy (buf[1], buf[0], sizeof (buf[0]));
	    if (add) {
		/* 129 (the DC alone, where the C code looks at block[0]
		 * only) or any other value: the end of block of a block
		 * decoder is 129 to 192, which kernels may use to choose
		 * among exact paths */
		last = (dist == DC_ONLY || (rnd32 () & 3) == 0) ? 129 : rnd_in (0, 192);
		/* with the positions the MPEG-1 parser adds from the
		 * coefficients it stored, or without; it may count
		 * coefficient 1 while that is zero (a shape is a bound:
		 * the paths must take the coefficients as they are) */
		if (rnd32 () & 1)
		    last |= (int) (coded_positions (blk[0]) | (rnd32 () & 1))
			<< KELM_POSITIONS_SHIFT;
		ref_add (last, blk[0], buf[0] + offset, stride);
		add (last, blk[1], buf[1] + offset, stride);
	    } else {
		ref_copy (blk[0], buf[0] + offset, stride);
		copy (blk[1], buf[1] + offset, stride);
	    }
	    if (memcmp (blk[0], blk[1], sizeof (blk[0])) || memcmp (buf[0], buf[1], sizeof (buf[0]))) {
		if (!bad++ && !quiet)
		    fprintf (stderr, "%s: differs from C (%s, last %d, stride %d)\n",
			     name, dist_name[dist], last, stride);
	    }
	}
    }
    return bad;
}

/* All 16 MC functions on random data, offsets, strides and heights; the
 * reference block ends where the C code's reads end, so that a sanitizer
 * sees any read beyond. One stride in four is that of a wide picture, for
 * which the kernels take their loops with prefetches. */
long check_mc (const char * name, kelm_mc_fct * const * fct, kelm_mc_fct * const * ref)
{
    long bad = 0, i;
    int f;

    for (f = 0; f < 8; f++) {
	int width = f < 4 ? 16 : 8, xy = f & 3;
	for (i = 0; i < iterations / 4; i++) {
	    static const int heights[] = { 16, 8, 4, 1 };
	    int height = (rnd32 () & 1) ? heights[rnd32 () & 3] : rnd_in (1, 16);
	    int stride = rnd_in (width + 1, 96) + ((rnd32 () & 3) ? 0 : 512);
	    int offset = rnd_in (0, stride - width - 1);
	    int rows = height + ((xy & 2) ? 1 : 0);
	    size_t bytes = (size_t) ((rows - 1) * stride + offset + width + (xy & 1));
	    size_t dbytes = (size_t) ((height - 1) * stride + offset + width);
	    uint8_t * r = malloc (bytes), * d0 = malloc (dbytes + 32), * d1 = malloc (dbytes + 32);

	    random_bytes (r, bytes);
	    random_bytes (d0, dbytes + 32);
	    memcpy (d1, d0, dbytes + 32);
	    ref[f] (d0 + offset, r + offset, stride, height);
	    fct[f] (d1 + offset, r + offset, stride, height);
	    if (memcmp (d0, d1, dbytes + 32)) {
		if (!bad++ && !quiet)
		    fprintf (stderr, "%s: function %d differs from C (stride %d, height %d)\n",
			     name, f, stride, height);
	    }
	    free (r); free (d0); free (d1);
	}
    }
    return bad;
}

/* The four-point average over byte quadruples (a, b; c, d): each 17x17
 * reference grid places 64 quadruples at even rows and columns. step 1
 * covers every quadruple (about 20 s); a larger step a spread subset. */
static long check_avg4 (kelm_mc_fct * put_xy, uint32_t step)
{
    uint8_t grid[17 * 17], out[16 * 17];
    long bad = 0;
    uint32_t q, j;

    memset (grid, 0, sizeof (grid));
    for (q = 0; q < (1u << 26); q += step) {
	for (j = 0; j < 64; j++) {
	    uint32_t v = (q << 6) | j;
	    int r = 2 * (int) (j >> 3), c = 2 * (int) (j & 7);
	    grid[r * 17 + c] = (uint8_t) v;
	    grid[r * 17 + c + 1] = (uint8_t) (v >> 8);
	    grid[(r + 1) * 17 + c] = (uint8_t) (v >> 16);
	    grid[(r + 1) * 17 + c + 1] = (uint8_t) (v >> 24);
	}
	put_xy (out, grid, 17, 16);
	for (j = 0; j < 64; j++) {
	    int r = 2 * (int) (j >> 3), c = 2 * (int) (j & 7);
	    const uint8_t * g = grid + r * 17 + c;
	    int want = (g[0] + g[1] + g[17] + g[18] + 2) >> 2;
	    if (out[r * 17 + c] != want && !bad++ && !quiet)
		fprintf (stderr, "avg4: %d %d %d %d gives %d, not %d\n",
			 g[0], g[1], g[17], g[18], out[r * 17 + c], want);
	}
    }
    return bad;
}


/* The IDCT of intra blocks without AC coefficients, against the C IDCT on
 * every DC value, with and without the mismatch control's 16 at position
 * 63. */
static long check_idct_dc (const char * name, idct_copy_fct * copy_dc,
			   idct_copy_fct * ref_copy)
{
    static int16_t blk[2][64] __attribute__ ((aligned (64)));
    static uint8_t buf[2][80 * 9];
    long bad = 0;
    int dc, c63;

    for (c63 = 0; c63 <= 16; c63 += 16) {
	for (dc = -32768; dc <= 32767; dc++) {
	    int stride = rnd_in (8, 80), offset = rnd_in (0, stride - 8);
	    memset (blk, 0, sizeof (blk));
	    blk[0][0] = blk[1][0] = (int16_t) dc;
	    blk[0][63] = blk[1][63] = (int16_t) c63;
	    random_bytes (buf[0], sizeof (buf[0]));
	    memcpy (buf[1], buf[0], sizeof (buf[0]));
	    ref_copy (blk[0], buf[0] + offset, stride);
	    copy_dc (blk[1], buf[1] + offset, stride);
	    if (memcmp (blk[0], blk[1], sizeof (blk[0])) || memcmp (buf[0], buf[1], sizeof (buf[0]))) {
		if (!bad++ && !quiet)
		    fprintf (stderr, "%s: differs from C (DC %d, position 63: %d)\n",
			     name, dc, c63);
	    }
	}
    }
    return bad;
}

long check_scan (const char * name, scan_fct * fct)
{
    static const uint32_t shifts[] = {
	0xffffff00, 0x00000100, 0x00010000, 0x01000000, 0x00000000, 0x01010100
    };
    uint8_t src[600], dst[2][600];
    long bad = 0, i;

    for (i = 0; i < iterations; i++) {
	int bytes = (rnd32 () & 3) ? rnd_in (0, 40) : rnd_in (0, 600);
	int zeros = rnd_in (0, 255), k, n0, n1;
	uint32_t s0, s1;

	for (k = 0; k < bytes; k++) {
	    uint32_t v = rnd32 ();
	    src[k] = (uint8_t) (((v & 255) < (uint32_t) zeros) ? 0 : ((v >> 8) & 1) ? 1 : v >> 16);
	}
	s0 = s1 = (rnd32 () & 1) ? shifts[rnd32 () % 6] : rnd32 () << 8;
	memset (dst, 0xa5, sizeof (dst));
	n0 = reference_copy_chunk (src, dst[0], bytes, &s0);
	n1 = fct (src, dst[1], bytes, &s1);
	if (n0 != n1 || (!n0 && s0 != s1) || memcmp (dst[0], dst[1], sizeof (dst[0]))) {
	    if (!bad++ && !quiet)
		fprintf (stderr, "%s: differs from C (%d bytes: %d, not %d)\n", name, bytes, n1, n0);
	}
    }
    return bad;
}

int main (int argc, char ** argv)
{
    idct_copy_fct * c_copy;
    idct_add_fct * c_add;
    int avx2 = kelm_cpu_has_avx2 (), bench = 0, exhaustive = 0, i;
    long bad = 0;

    for (i = 1; i < argc; i++) {
	if (!strcmp (argv[i], "--bench")) bench = 1;
	else if (!strcmp (argv[i], "--iterations") && i + 1 < argc) iterations = atol (argv[++i]);
	else if (!strcmp (argv[i], "--exhaustive")) exhaustive = 1;
	else {
	    fprintf (stderr, "usage: %s [--iterations N] [--exhaustive] [--bench]\n", argv[0]);
	    return 2;
	}
    }
    for (i = 0; i < (int) sizeof (pool); i++) pool[i] = (uint8_t) rnd32 ();
    reference_init (&c_copy, &c_add);
    if (bench) {
	run_bench (c_copy, c_add, avx2);
	return 0;
    }
    bad += check_idct ("idct_copy_sse2", kelm_idct_copy_sse2, NULL, c_copy, c_add);
    bad += check_idct ("idct_add_sse2", NULL, kelm_idct_add_sse2, c_copy, c_add);
    if (avx2) {
	bad += check_idct ("idct_copy_avx2", kelm_idct_copy_avx2, NULL, c_copy, c_add);
	bad += check_idct ("idct_add_avx2", NULL, kelm_idct_add_avx2, c_copy, c_add);
    } else {
	printf ("no AVX2 on this processor: the AVX2 kernels are not checked\n");
    }
    bad += check_idct_dc ("idct_copy_dc_sse2", kelm_idct_copy_dc_sse2, c_copy);
    bad += check_mc ("mc_put_sse2", kelm_mc_put_sse2, reference_mc_put ());
    bad += check_mc ("mc_avg_sse2", kelm_mc_avg_sse2, reference_mc_avg ());
    bad += check_scan ("copy_chunk", kelm_copy_chunk);
    bad += check_avg4 (kelm_mc_put_sse2[3], exhaustive ? 1 : 61);
    bad += check_mutants (c_copy, c_add);
    printf ("%s: %ld random inputs per distribution%s\n", bad ? "FAILED" : "all kernels match C",
	    iterations, exhaustive ? ", every byte quadruple for the four-point average"
	    : ", one byte quadruple in 61 for the four-point average");
    return bad ? 1 : 0;
}
