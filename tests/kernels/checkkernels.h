// SPDX-License-Identifier: GPL-2.0-or-later
/* Shared parts of the kernel test. */
#ifndef KELM_TESTS_KERNELS_CHECKKERNELS_H
#define KELM_TESTS_KERNELS_CHECKKERNELS_H

#include <inttypes.h>

#include "mpeg2ext/kernels.h"

typedef void idct_copy_fct (int16_t *, uint8_t *, int);
typedef void idct_add_fct (int, int16_t *, uint8_t *, int);
typedef int scan_fct (const uint8_t *, uint8_t *, int, uint32_t *);

extern long iterations;
extern int quiet;	/* no message for the first mismatch */
uint32_t rnd32 (void);
int rnd_in (int lo, int hi);

/* Each returns the number of calls whose results differ from C. */
long check_idct (const char * name, idct_copy_fct * copy, idct_add_fct * add,
		 idct_copy_fct * ref_copy, idct_add_fct * ref_add);
long check_mc (const char * name, kelm_mc_fct * const * fct, kelm_mc_fct * const * ref);
long check_scan (const char * name, scan_fct * fct);

/* reference.c: the pristine library's C functions, and its chunk copy
 * loop. */
void reference_init (idct_copy_fct ** copy, idct_add_fct ** add);
kelm_mc_fct * const * reference_mc_put (void);
kelm_mc_fct * const * reference_mc_avg (void);
int reference_copy_chunk (const uint8_t * src, uint8_t * dst, int bytes, uint32_t * shift);

/* mutants.c: broken kernels that the checks must catch; returns the number
 * that slip through. */
long check_mutants (idct_copy_fct * c_copy, idct_add_fct * c_add);

/* bench.c */
void run_bench (idct_copy_fct * c_copy, idct_add_fct * c_add, int avx2);

#endif
