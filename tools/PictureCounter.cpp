// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/PictureCounter.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelm::tools {

namespace {

// The first q in [from, end) with q[0] == 1 and two zeros before it (the
// last byte of a start code prefix), or nullptr; from[-2] must exist. Coded
// data can hold a 1 every thirty bytes (intra-heavy pictures at high rates),
// so stopping at each 1 costs a mispredicted branch every few words: where
// SSE2 is there, 16 positions are tested for the whole prefix at a time.
const uint8_t* FindPrefixEnd(const uint8_t* from, const uint8_t* end) {
  const uint8_t* q = from;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  for (; end - q >= 16; q += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 2));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i hit = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)),
                                      _mm_cmpeq_epi8(c, one));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return q + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (q < end) {
    q = static_cast<const uint8_t*>(std::memchr(q, 1, static_cast<size_t>(end - q)));
    if (!q) return nullptr;
    if (q[-1] == 0 && q[-2] == 0) return q;
    ++q;
  }
  return nullptr;
}

}  // namespace

void PictureCounter::Step(uint8_t byte) {
  if (pictureBytesWanted > 0) {
    picture[2 - pictureBytesWanted] = byte;
    if (--pictureBytesWanted == 0 && picture[0] == 0x00 && picture[1] == 0x01) --pictures;
  }
  if (extensionBytesWanted > 0) {
    extension[3 - extensionBytesWanted] = byte;
    if (--extensionBytesWanted == 0) {
      // Picture coding extension (identifier 8): picture_structure is the
      // low two bits of its third byte; 3 is a frame picture.
      if ((extension[0] >> 4) == 8 && (extension[2] & 3) != 3) ++fieldPictures;
    }
  }
  window = (window << 8) | byte;
  if ((window & 0xFFFFFF00u) == 0x00000100u) {
    if (byte == 0x00) {  // picture_start_code
      ++pictures;
      pictureBytesWanted = 2;
    }
    if (byte == 0xB5) extensionBytesWanted = 3;  // extensionstart_code
  }
}

void PictureCounter::Add(const uint8_t* data, size_t size) {
  size_t i = 0;
  // Byte by byte where a start code may straddle the previous block.
  for (; i < size && i < 4; ++i) Step(data[i]);
  while (i < size) {
    if (extensionBytesWanted > 0 || pictureBytesWanted > 0) {
      Step(data[i++]);
      continue;
    }
    // The next start code value byte: at k > i - 1 with data[k-1] == 1 and
    // two zeros before it (i >= 4, so data[k-3] exists). Everything up to
    // it changes nothing but the window.
    const uint8_t* one = FindPrefixEnd(data + i - 1, data + size - 1);
    if (!one) break;
    const size_t k = static_cast<size_t>(one - data) + 1;
    window = (static_cast<uint32_t>(one[-3]) << 24) | 0x00000001u;
    Step(data[k]);
    i = k + 1;
  }
  if (size >= 4) {
    window = (static_cast<uint32_t>(data[size - 4]) << 24) |
             (static_cast<uint32_t>(data[size - 3]) << 16) |
             (static_cast<uint32_t>(data[size - 2]) << 8) | data[size - 1];
  }
}

}  // namespace kelm::tools
