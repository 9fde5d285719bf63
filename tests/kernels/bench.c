/* SPDX-License-Identifier: GPL-2.0-or-later */
/* --bench: cycles per call of each kernel beside the C function, the best
 * of 15 runs of 1000 calls: the IDCT on dequantised blocks, dense and of
 * low-frequency shapes (where the C code's row shortcut pays). */
#include <stdio.h>
#include <string.h>
#include <x86intrin.h>

#include "tests/kernels/checkkernels.h"

#define CALLS 1000

static int16_t blocks[CALLS][64] __attribute__ ((aligned (64)));
static int last;	/* what the add kernels are given as end of block */
static int16_t work[64] __attribute__ ((aligned (64)));
static uint8_t pixels[64 * 64] __attribute__ ((aligned (64)));

/* Block shapes: the coefficients that may be nonzero, by rows and columns
 * of the library's order (0 1 4 5 are frequencies 0 to 3). */
static const struct shape {
    const char * name;
    int rows, cols, last;	/* last: an end of block the shape can have */
} shapes[] = {
    { "", 0xff, 0xff, 129 + 63 },	/* the first ten and one in eight of the rest */
    { "_4x4", 0x33, 0x33, 129 + 24 },
    { "_row0", 0x01, 0xff, 129 + 28 },
    { "_col0", 0xff, 0x01, 129 + 35 },
    { "_rows0145", 0x33, 0xff, 129 + 35 },
    { "_cols0145", 0xff, 0x33, 129 + 35 },
};

static void fill_blocks (const struct shape * shape)
{
    int i, k;
    last = shape->last;
    for (i = 0; i < CALLS; i++)
	for (k = 0; k < 64; k++) {
	    int in = (shape->rows >> (k >> 3) & 1) && (shape->cols >> (k & 7) & 1);
	    int dense = shape->rows != 0xff || shape->cols != 0xff;
	    blocks[i][k] = (int16_t) (in && (dense || k < 10 || !(rnd32 () & 7))
				      ? 16 * rnd_in (-300, 300) : 0);
	}
}

static double best_of (uint64_t (* run) (const void *), const void * fct)
{
    uint64_t best = UINT64_MAX;
    int r;
    for (r = 0; r < 15; r++) {
	uint64_t t = run (fct);
	if (t < best) best = t;
    }
    return (double) best / CALLS;
}

static uint64_t run_copy (const void * f)
{
    idct_copy_fct * fct = *(idct_copy_fct * const *) f;
    uint64_t t = __rdtsc ();
    int i;
    for (i = 0; i < CALLS; i++) {
	memcpy (work, blocks[i], sizeof (work));
	fct (work, pixels + (i & 7) * 8, 64);
    }
    return __rdtsc () - t;
}

static uint64_t run_add (const void * f)
{
    idct_add_fct * fct = *(idct_add_fct * const *) f;
    uint64_t t = __rdtsc ();
    int i;
    for (i = 0; i < CALLS; i++) {
	memcpy (work, blocks[i], sizeof (work));
	fct (last, work, pixels + (i & 7) * 8, 64);
    }
    return __rdtsc () - t;
}

static uint64_t run_mc (const void * f)
{
    kelm_mc_fct * fct = *(kelm_mc_fct * const *) f;
    uint64_t t = __rdtsc ();
    int i;
    for (i = 0; i < CALLS; i++)
	fct (pixels + 32 * 64 + (i & 15), pixels + (i & 7) * 65, 64, 16);
    return __rdtsc () - t;
}

static uint64_t run_memcpy (const void * f)
{
    (void) f;
    uint64_t t = __rdtsc ();
    int i;
    for (i = 0; i < CALLS; i++) memcpy (work, blocks[i], sizeof (work));
    return __rdtsc () - t;
}

void run_bench (idct_copy_fct * c_copy, idct_add_fct * c_add, int avx2)
{
    static const char * const mc_name[8] = {
	"o_16", "x_16", "y_16", "xy_16", "o_8", "x_8", "y_8", "xy_8"
    };
    idct_copy_fct * copy[3] = { c_copy, kelm_idct_copy_sse2, kelm_idct_copy_avx2 };
    idct_add_fct * add[3] = { c_add, kelm_idct_add_sse2, kelm_idct_add_avx2 };
    double base;
    int i;

    fill_blocks (&shapes[0]);
    base = best_of (run_memcpy, NULL);
    printf ("reference cycles (rdtsc) per call, block copy (%.1f) subtracted\n", base);
    printf ("%-18s %8s %8s %8s\n", "kernel", "C", "SSE2", avx2 ? "AVX2" : "");
    for (i = 0; i < (int) (sizeof (shapes) / sizeof (shapes[0])); i++) {
	fill_blocks (&shapes[i]);
	printf ("idct_copy%-9s %8.1f %8.1f", shapes[i].name,
		best_of (run_copy, &copy[0]) - base, best_of (run_copy, &copy[1]) - base);
	if (avx2) printf (" %8.1f", best_of (run_copy, &copy[2]) - base);
	printf ("\nidct_add%-10s %8.1f %8.1f", shapes[i].name,
		best_of (run_add, &add[0]) - base, best_of (run_add, &add[1]) - base);
	if (avx2) printf (" %8.1f", best_of (run_add, &add[2]) - base);
	printf ("\n");
    }
    for (i = 0; i < 16; i++) {
	kelm_mc_fct * const * c = i < 8 ? reference_mc_put () : reference_mc_avg ();
	kelm_mc_fct * const * s = i < 8 ? kelm_mc_put_sse2 : kelm_mc_avg_sse2;
	printf ("mc_%s_%-11s %8.1f %8.1f\n", i < 8 ? "put" : "avg", mc_name[i & 7],
		best_of (run_mc, &c[i & 7]), best_of (run_mc, &s[i & 7]));
    }
}
