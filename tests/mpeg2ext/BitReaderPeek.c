/* SPDX-License-Identifier: GPL-2.0-or-later */
#include "tests/mpeg2ext/BitReaderPeek.h"

#include <stdlib.h>

/* The library's own configuration first, as in each of its files. */
#include "config.h"

#include <inttypes.h>

#include "mpeg2.h"
#include "attributes.h"
#include "mpeg2_internal.h"

/* vlc.h also holds the parsers' code tables, unused here. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-const-variable"
#pragma GCC diagnostic ignored "-Wunused-function"
#include "vlc.h"
#pragma GCC diagnostic pop

/* The macros take plain variable names, so these aliases point them at the decoder's own fields:
   the position persists from one call to the next. */
static uint32_t read32 (mpeg2_decoder_t * const decoder, const int width)
{
#define bit_buf (decoder->bitstream_buf)
#define bits (decoder->bitstream_bits)
#define bit_ptr (decoder->bitstream_ptr)
    uint32_t value;

    NEEDBITS (bit_buf, bits, bit_ptr);
    value = UBITS (bit_buf, width);
    DUMPBITS (bit_buf, bits, width);
    return value;
#undef bit_buf
#undef bits
#undef bit_ptr
}

void KelmPeekReadFields (const uint8_t * stream, const uint8_t * end,
			 const int * widths, size_t count, size_t from,
			 size_t to, uint32_t * values)
{
    mpeg2_decoder_t * decoder;
    size_t i;

    decoder = (mpeg2_decoder_t *) calloc (1, sizeof (mpeg2_decoder_t));
    if (decoder == NULL)
	abort ();
    bitstream_init (decoder, stream);
    /* Last address from which eight whole bytes can be loaded; the buffer must therefore hold at
       least eight. */
    decoder->bitstream_limit = end - 8;
    for (i = 0; i < from; i++)
	values[i] = read32 (decoder, widths[i]);
    /* The index i runs on through all three loops. With from equal to to, as in 0 and 0, this
       stretch is skipped and every field takes the 32-bit path. */
    if (from < to) {
	uint64_t bit_buf;
	int bits;
	const uint8_t * bit_ptr;

	BITSTREAM_LOAD64 (decoder, bit_buf, bits, bit_ptr);
	for (; i < to; i++) {
	    NEEDBITS64 (bit_buf, bits, bit_ptr, decoder->bitstream_limit);
	    values[i] = UBITS64 (bit_buf, widths[i]);
	    DUMPBITS (bit_buf, bits, widths[i]);
	}
	/* Without this the last loop would read again from field from, since the locals alone have
	   advanced. */
	BITSTREAM_STORE64 (decoder, bit_buf, bits, bit_ptr);
    }
    for (; i < count; i++)
	values[i] = read32 (decoder, widths[i]);
    free (decoder);
}

/* With ptr one byte into an eight-byte buffer, seven bytes fill the top and the lowest byte is
   zero. */
uint64_t KelmPeekRefillWord (const uint8_t * ptr, const uint8_t * end)
{
    return getword64 (ptr, end - 8);
}
