// SPDX-License-Identifier: GPL-2.0-or-later
/* The slice parser's two bit readers, driven from outside: the 32-bit one
 * of the macroblock code and the 64-bit one of the non-intra block
 * parsers, handed over and back as the block parsers do. Compiled in C
 * against the library's internal headers. */
#ifndef KELM_TESTS_MPEG2EXT_BITREADERPEEK_H
#define KELM_TESTS_MPEG2EXT_BITREADERPEEK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads count fields of widths[i] bits (1 to 16) from stream, the first
 * bit at its top: fields [from, to) through the 64-bit reader, whose
 * buffer ends at end, the others through the 32-bit reader. */
void KelmPeekReadFields(const uint8_t* stream, const uint8_t* end, const int* widths,
                        size_t count, size_t from, size_t to, uint32_t* values);

/* The 64-bit reader's refill word at ptr: eight bytes, zeros past end. */
uint64_t KelmPeekRefillWord(const uint8_t* ptr, const uint8_t* end);

#ifdef __cplusplus
}
#endif

#endif /* KELM_TESTS_MPEG2EXT_BITREADERPEEK_H */
