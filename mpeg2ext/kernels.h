/* SPDX-License-Identifier: GPL-2.0-or-later */
/* SIMD kernels for libmpeg2 that compute exactly what its portable C code
 * computes: the IDCT, the motion compensation functions and the start code
 * scan of the chunk copy. The library's own initialisation picks them (see
 * the dispatch patch); kernels.c holds the code. */
#ifndef KELM_KERNELS_H
#define KELM_KERNELS_H

#include <inttypes.h>

typedef void kelm_idct_copy_fct (int16_t * block, uint8_t * dest, int stride);
typedef void kelm_idct_add_fct (int last, int16_t * block,
				uint8_t * dest, int stride);
typedef void kelm_mc_fct (uint8_t * dest, const uint8_t * ref,
			  int stride, int height);

/* Where kelm_idct_takes_positions is set, the MPEG-1 non-intra block
 * parser puts in the IDCT add's last argument, above the library's value
 * (bits 0 to 7: 129 for the DC alone), the bitwise or of the positions
 * (in the library's order: 8 * row + column) of the coefficients it
 * stored (KELM_POSITIONS_SHIFT: bits 8 to 13), which is zero for the DC
 * alone. It tells the kernels the block's shape
 * in a register, without reading the block that the parser has just
 * written: below 8, the coefficients are in row 0 alone; with its three
 * low bits zero, in column 0 alone; with bit 4 zero, in rows 0, 1, 4 and
 * 5 alone (the four lowest vertical frequencies). The library's C IDCT
 * compares last with 129 alone and takes such a block through its full
 * transform, which gives the same pixels. */
#define KELM_POSITIONS_SHIFT 8
/* Non-zero when the IDCT add chosen uses the positions (the SSE2 one);
 * the AVX2 one transforms any block faster than it would tell a shape,
 * and the parser then leaves them out. Set by kelm_idct_select. */
extern int kelm_idct_takes_positions;

/* Replace the IDCT and MC pointers by the fastest exact kernels for this
 * processor. Called once from mpeg2_idct_init and mpeg2_mc_init, after the
 * C versions are in place (the IDCT kernels use the same coefficient order
 * and the library's clip table setup stays as it is). */
void kelm_idct_select (kelm_idct_copy_fct ** copy, kelm_idct_add_fct ** add);
/* The same for mpeg2_idct_copy_dc (idct.c): the IDCT of an intra block
 * whose only coefficients are the DC and, from the mismatch control, 16 at
 * position 63. */
void kelm_idct_dc_select (kelm_idct_copy_fct ** copy_dc);
void kelm_mc_select (kelm_mc_fct * put[8], kelm_mc_fct * avg[8]);

/* The chunk copy's inner loop: copies src[0..bytes) to dst up to the first
 * byte that follows 00 00 01 (taking the last bytes of the previous block
 * from *shift, as the library keeps them) and returns that byte's index + 1
 * without copying it; returns 0 after copying everything, with *shift
 * updated. */
int kelm_copy_chunk (const uint8_t * src, uint8_t * dst, int bytes,
		     uint32_t * shift);

/* The individual kernels, for the kernel test. AVX2 ones must only be
 * called where the processor has AVX2. */
void kelm_idct_copy_sse2 (int16_t * block, uint8_t * dest, int stride);
void kelm_idct_add_sse2 (int last, int16_t * block, uint8_t * dest,
			 int stride);
void kelm_idct_copy_avx2 (int16_t * block, uint8_t * dest, int stride);
void kelm_idct_copy_dc_sse2 (int16_t * block, uint8_t * dest, int stride);
void kelm_idct_add_avx2 (int last, int16_t * block, uint8_t * dest,
			 int stride);
extern kelm_mc_fct * const kelm_mc_put_sse2[8];
extern kelm_mc_fct * const kelm_mc_avg_sse2[8];
int kelm_cpu_has_avx2 (void);

#endif
