/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Puts the library's C IDCT and MC functions behind the patched library's
 * pointers, or the SSE2 IDCT kernels, or the kernels chosen for the
 * processor back, so that one program can decode with each.
 * The C functions come from the pristine library, whose idct.c and
 * motion_comp.c are the patched library's without the dispatch hook; its
 * idct init must have run (any pristine decoder runs it). */
#include "tests/kernels/PortableKernels.h"

#include <inttypes.h>

#include "mpeg2ext/config.h"
#include "mpeg2.h"
#include "attributes.h"
#include "mpeg2_internal.h"
#ifdef KELM_KERNELS
#include "mpeg2ext/kernels.h"
#endif

extern void (*mpeg2_idct_copy)(int16_t* block, uint8_t* dest, int stride);
extern void (*mpeg2_idct_add)(int last, int16_t* block, uint8_t* dest, int stride);
extern void (*pristine_mpeg2_idct_copy)(int16_t* block, uint8_t* dest, int stride);
extern void (*pristine_mpeg2_idct_add)(int last, int16_t* block, uint8_t* dest, int stride);
extern mpeg2_mc_t mpeg2_mc;
extern mpeg2_mc_t pristine_mpeg2_mc_c;

static void (*saved_copy)(int16_t*, uint8_t*, int);
static void (*saved_add)(int, int16_t*, uint8_t*, int);
static mpeg2_mc_t saved_mc;
static int swapped;

void KelmUsePortableKernels(int portable) {
  if (portable && !swapped) {
    saved_copy = mpeg2_idct_copy;
    saved_add = mpeg2_idct_add;
    saved_mc = mpeg2_mc;
    mpeg2_idct_copy = pristine_mpeg2_idct_copy;
    mpeg2_idct_add = pristine_mpeg2_idct_add;
    mpeg2_mc = pristine_mpeg2_mc_c;
    swapped = 1;
  } else if (!portable && swapped) {
    mpeg2_idct_copy = saved_copy;
    mpeg2_idct_add = saved_add;
    mpeg2_mc = saved_mc;
    swapped = 0;
  }
}

int KelmUseSse2Idct(int sse2) {
#ifdef KELM_KERNELS
  static void (*kept_copy)(int16_t*, uint8_t*, int);
  static void (*kept_add)(int, int16_t*, uint8_t*, int);
  static int kept_positions;
  static int on;
  if (sse2 && !on) {
    kept_copy = mpeg2_idct_copy;
    kept_add = mpeg2_idct_add;
    kept_positions = kelm_idct_takes_positions;
    mpeg2_idct_copy = kelm_idct_copy_sse2;
    mpeg2_idct_add = kelm_idct_add_sse2;
    kelm_idct_takes_positions = 1;  // the MPEG-1 parser tells it the shapes, as it would
    on = 1;
  } else if (!sse2 && on) {
    mpeg2_idct_copy = kept_copy;
    mpeg2_idct_add = kept_add;
    kelm_idct_takes_positions = kept_positions;
    on = 0;
  }
  return 1;
#else
  (void)sse2;
  return 0;
#endif
}
