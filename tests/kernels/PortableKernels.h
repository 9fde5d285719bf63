// SPDX-License-Identifier: GPL-2.0-or-later
/* Switches the patched library between its kernels and the C functions. */
#ifndef KELM_TESTS_KERNELS_PORTABLEKERNELS_H
#define KELM_TESTS_KERNELS_PORTABLEKERNELS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero: the C IDCT and MC from now on; zero: the kernels again. Call
 * only after a patched and a pristine decoder have been set up once. */
void KelmUsePortableKernels(int portable);

#ifdef __cplusplus
}
#endif

#endif
