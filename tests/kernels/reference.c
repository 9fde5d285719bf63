/* SPDX-License-Identifier: GPL-2.0-or-later */
/* The C functions of the pristine library, which the kernels must match. */
#include "tests/kernels/checkkernels.h"

#include "mpeg2ext/config.h"
#include "mpeg2.h"
#include "attributes.h"
#include "mpeg2_internal.h"

/* Defined in idct.c, declared nowhere. */
extern void (* mpeg2_idct_copy) (int16_t * block, uint8_t * dest, int stride);
extern void (* mpeg2_idct_add) (int last, int16_t * block, uint8_t * dest, int stride);

void reference_init (idct_copy_fct ** copy, idct_add_fct ** add)
{
    /* Sets up the clip table and the C IDCT (and the coefficient order,
     * which the tests do not use). */
    mpeg2_idct_init (0);
    *copy = mpeg2_idct_copy;
    *add = mpeg2_idct_add;
}

kelm_mc_fct * const * reference_mc_put (void)
{
    return mpeg2_mc_c.put;
}

kelm_mc_fct * const * reference_mc_avg (void)
{
    return mpeg2_mc_c.avg;
}

/* copy_chunk's loop in libmpeg2's decode.c. */
int reference_copy_chunk (const uint8_t * src, uint8_t * dst, int bytes, uint32_t * shift_p)
{
    const uint8_t * current = src;
    const uint8_t * limit = src + bytes;
    uint32_t shift = *shift_p;
    uint8_t byte;

    if (!bytes)
	return 0;
    do {
	byte = *current++;
	if (shift == 0x00000100)
	    return (int) (current - src);
	shift = (shift | byte) << 8;
	*dst++ = byte;
    } while (current < limit);
    *shift_p = shift;
    return 0;
}
