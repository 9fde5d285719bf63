// SPDX-License-Identifier: GPL-2.0-or-later
// A structure-aware mutator for MPEG-1/2 video elementary streams: finds the
// headers by their start codes and rewrites one of their bit fields (picture
// sizes, chroma format, picture structure and coding type, f_codes, the
// flags of the picture coding extension, intra_dc_precision, a slice's
// vertical position or quantiser scale code, ...), in one header or in every
// header of its kind, with a value that is often one the syntax reserves.
// Byte-level fuzzing seldom reaches these: a reserved value in a field of
// 2 to 4 bits has to appear in the right header and survive every other
// check before the slice parser sees it.
#ifndef KELM_FUZZ_HEADERMUTATOR_H
#define KELM_FUZZ_HEADERMUTATOR_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"

namespace kelm::fuzz {

// Rewrites one field of the headers in s[0, n), in place (the size never
// changes), chosen by `rng`. Returns what it did ("f_code[0][1] = 15 in
// every header"), empty when the bytes hold no header it knows.
std::string MutateHeaderField(uint8_t* s, size_t n, SplitMix& rng);

}  // namespace kelm::fuzz

#endif  // KELM_FUZZ_HEADERMUTATOR_H
