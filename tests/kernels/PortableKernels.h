// SPDX-License-Identifier: GPL-2.0-or-later
/* Switches the patched library between its kernels, its SSE2 IDCT and the
 * C functions. */
#ifndef KELM_TESTS_KERNELS_PORTABLEKERNELS_H
#define KELM_TESTS_KERNELS_PORTABLEKERNELS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero: the C IDCT and MC from now on; zero: the kernels again. Call
 * only after a patched and a pristine decoder have been set up once. */
void KelmUsePortableKernels(int portable);

/* Non-zero: the SSE2 IDCT kernels from now on, whatever the processor has
 * (the MC kernels stay); zero: the IDCT chosen for it again. Returns 0,
 * changing nothing, in builds without the kernels. Same preconditions. */
int KelmUseSse2Idct(int sse2);

#ifdef __cplusplus
}
#endif

#endif
