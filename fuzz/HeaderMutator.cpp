// SPDX-License-Identifier: GPL-2.0-or-later
#include "fuzz/HeaderMutator.h"

#include <cstdio>
#include <vector>

namespace kelm::fuzz {
namespace {

// The headers the mutator knows, by their start code (and extension
// identifier).
enum class Header {
  kSequence,
  kSequenceExtension,
  kDisplayExtension,
  kGop,
  kPicture,
  kCoding,
  kSlice
};

// A field: its header, its first bit counted from the byte after the start
// code (-8: the start code's last byte, a slice's vertical position), its
// width, and the values worth trying beyond random ones (reserved and
// boundary values first).
struct Field {
  Header header;
  const char* name;
  int bit;
  int width;
  uint32_t special[8];
  int specials;
};

// Picture coding types that carry the field: 0 any, 2 forward vectors (P
// and B), 3 backward vectors (B).
int NeedsCodingType(const Field& f) {
  if (f.header != Header::kPicture || f.bit < 29) return 0;
  return f.bit < 33 ? 2 : 3;
}

const Field kFields[] = {
    {Header::kSequence, "horizontal_size", 0, 12, {0, 1, 2, 15, 16, 17, 2048, 4095}, 8},
    {Header::kSequence, "vertical_size", 12, 12, {0, 1, 2, 15, 16, 17, 2048, 4095}, 8},
    {Header::kSequence, "aspect_ratio_information", 24, 4, {0, 5, 15}, 3},
    {Header::kSequence, "frame_rate_code", 28, 4, {0, 9, 15}, 3},
    {Header::kSequence, "bit_rate_value", 32, 18, {0}, 1},
    {Header::kSequence, "marker_bit", 50, 1, {0}, 1},
    {Header::kSequence, "vbv_buffer_size_value", 51, 10, {0}, 1},
    {Header::kSequence, "constrained_parameters_flag", 61, 1, {1}, 1},
    {Header::kSequence, "load_intra_quantiser_matrix", 62, 1, {1}, 1},
    {Header::kSequenceExtension, "profile_and_level_indication", 4, 8, {0, 0x85, 0xFF}, 3},
    {Header::kSequenceExtension, "progressive_sequence", 12, 1, {}, 0},
    {Header::kSequenceExtension, "chroma_format", 13, 2, {0, 1, 2, 3}, 4},
    {Header::kSequenceExtension, "horizontal_size_extension", 15, 2, {}, 0},
    {Header::kSequenceExtension, "vertical_size_extension", 17, 2, {}, 0},
    {Header::kSequenceExtension, "low_delay", 40, 1, {}, 0},
    {Header::kSequenceExtension, "frame_rate_extension_n", 41, 2, {}, 0},
    {Header::kSequenceExtension, "frame_rate_extension_d", 43, 5, {}, 0},
    {Header::kDisplayExtension, "video_format", 4, 3, {5, 7}, 2},
    {Header::kDisplayExtension, "colour_description", 7, 1, {}, 0},
    {Header::kGop, "time_code", 0, 25, {0}, 1},
    {Header::kGop, "closed_gop", 25, 1, {}, 0},
    {Header::kGop, "broken_link", 26, 1, {}, 0},
    {Header::kPicture, "temporal_reference", 0, 10, {0, 1023}, 2},
    {Header::kPicture, "picture_coding_type", 10, 3, {0, 1, 2, 3, 4, 5, 7}, 7},
    {Header::kPicture, "vbv_delay", 13, 16, {0, 0xFFFF}, 2},
    {Header::kPicture, "full_pel_forward_vector", 29, 1, {}, 0},
    {Header::kPicture, "forward_f_code", 30, 3, {0, 1, 7}, 3},
    {Header::kPicture, "full_pel_backward_vector", 33, 1, {}, 0},
    {Header::kPicture, "backward_f_code", 34, 3, {0, 1, 7}, 3},
    {Header::kCoding, "f_code[0][0]", 4, 4, {0, 1, 9, 10, 12, 14, 15}, 7},
    {Header::kCoding, "f_code[0][1]", 8, 4, {0, 1, 9, 10, 12, 14, 15}, 7},
    {Header::kCoding, "f_code[1][0]", 12, 4, {0, 1, 9, 10, 12, 14, 15}, 7},
    {Header::kCoding, "f_code[1][1]", 16, 4, {0, 1, 9, 10, 12, 14, 15}, 7},
    // The four at once: a picture whose vectors all read reserved codes
    // parses long runs of them (one reserved f_code rarely gets that far).
    {Header::kCoding, "f_code[*][*]", 4, 16, {0x1111, 0x9999, 0xAAAA, 0xCCCC, 0xEEEE, 0xFFFF}, 6},
    {Header::kCoding, "intra_dc_precision", 20, 2, {3}, 1},
    {Header::kCoding, "picture_structure", 22, 2, {0, 1, 2, 3}, 4},
    {Header::kCoding, "top_field_first", 24, 1, {}, 0},
    {Header::kCoding, "frame_pred_frame_dct", 25, 1, {}, 0},
    {Header::kCoding, "concealment_motion_vectors", 26, 1, {}, 0},
    {Header::kCoding, "q_scale_type", 27, 1, {}, 0},
    {Header::kCoding, "intra_vlc_format", 28, 1, {}, 0},
    {Header::kCoding, "alternate_scan", 29, 1, {}, 0},
    {Header::kCoding, "repeat_first_field", 30, 1, {}, 0},
    {Header::kCoding, "chroma_420_type", 31, 1, {}, 0},
    {Header::kCoding, "progressive_frame", 32, 1, {}, 0},
    {Header::kSlice, "slice_vertical_position", -8, 8, {1, 2, 0x44, 0xAF}, 4},
    {Header::kSlice, "quantiser_scale_code", 0, 5, {0, 1, 31}, 3},
    {Header::kSlice, "extra_bit_slice", 5, 1, {}, 0},
};
constexpr int kFieldCount = static_cast<int>(sizeof kFields / sizeof kFields[0]);

bool HeaderAt(const uint8_t* s, size_t n, size_t at, Header* header) {
  const uint8_t code = s[at + 3];
  if (code == 0xB3) {
    *header = Header::kSequence;
  } else if (code == 0xB8) {
    *header = Header::kGop;
  } else if (code == 0x00) {
    *header = Header::kPicture;
  } else if (code >= 0x01 && code <= 0xAF) {
    *header = Header::kSlice;
  } else if (code == 0xB5 && at + 4 < n) {
    const int id = s[at + 4] >> 4;
    if (id == 1) {
      *header = Header::kSequenceExtension;
    } else if (id == 2) {
      *header = Header::kDisplayExtension;
    } else if (id == 8) {
      *header = Header::kCoding;
    } else {
      return false;
    }
  } else {
    return false;
  }
  return true;
}

uint32_t GetBits(const uint8_t* s, size_t bit, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i, ++bit) v = v << 1 | ((s[bit >> 3] >> (7 - (bit & 7))) & 1u);
  return v;
}

void PutBits(uint8_t* s, size_t bit, int width, uint32_t v) {
  for (int i = width - 1; i >= 0; --i, ++bit) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit & 7));
    s[bit >> 3] =
        static_cast<uint8_t>(((v >> i) & 1u) != 0 ? s[bit >> 3] | mask : s[bit >> 3] & ~mask);
  }
}

// One field of one header in the stream: where its first bit lies.
struct Site {
  int field;
  size_t bit;
};

// Every field of every header in the bytes, in stream order.
std::vector<Site> FindSites(const uint8_t* s, size_t n) {
  std::vector<Site> sites;
  for (size_t at = 0; at + 4 < n; ++at) {
    Header header;
    if (s[at] != 0 || s[at + 1] != 0 || s[at + 2] != 1 || !HeaderAt(s, n, at, &header)) continue;
    const size_t first = (at + 4) * 8;
    const int codingType =
        header == Header::kPicture && at + 6 < n ? static_cast<int>(GetBits(s, first + 10, 3)) : 0;
    for (int f = 0; f < kFieldCount; ++f) {
      const Field& field = kFields[f];
      if (field.header != header) continue;
      const size_t bit = static_cast<size_t>(static_cast<ptrdiff_t>(first) + field.bit);
      if (bit + static_cast<size_t>(field.width) > n * 8) continue;
      const int needs = NeedsCodingType(field);
      if (needs != 0 && codingType != needs && codingType != 3) continue;
      sites.push_back({f, bit});
    }
  }
  return sites;
}

// The value to write over `current`: a special one, a random one, the
// extremes, or a neighbour. A flag is toggled.
uint32_t NewValue(const Field& f, uint32_t current, SplitMix& rng) {
  const uint32_t mask = f.width == 32 ? ~0u : (1u << f.width) - 1;
  if (f.width == 1) return current ^ 1u;
  uint32_t v;
  const uint64_t kind = rng.Below(10);
  if (kind < 4 && f.specials > 0) {
    v = f.special[rng.Below(static_cast<uint64_t>(f.specials))];
  } else if (kind < 6) {
    v = static_cast<uint32_t>(rng.Next());
  } else if (kind == 6) {
    v = 0;
  } else if (kind == 7) {
    v = mask;
  } else {
    v = kind == 8 ? current + 1 : current - 1;
  }
  v &= mask;
  // A slice's vertical position stays a slice start code.
  if (f.header == Header::kSlice && f.bit < 0 && (v == 0 || v > 0xAF)) v = 1 + v % 0xAF;
  return v;
}

}  // namespace

std::string MutateHeaderField(uint8_t* s, size_t n, SplitMix& rng) {
  const std::vector<Site> sites = FindSites(s, n);
  if (sites.empty()) return std::string();
  // A field first, evenly among those present (so that the slices' fields,
  // which outnumber every other, do not crowd out the rest), then one site
  // of it or every site.
  std::vector<int> present;
  for (const Site& site : sites) {
    bool seen = false;
    for (int f : present) seen = seen || f == site.field;
    if (!seen) present.push_back(site.field);
  }
  const int field = present[rng.Below(present.size())];
  std::vector<size_t> bits;
  for (const Site& site : sites) {
    if (site.field == field) bits.push_back(site.bit);
  }
  const Field& f = kFields[field];
  const bool every = bits.size() > 1 && rng.Below(100) < 45;
  const size_t one = bits[rng.Below(bits.size())];
  const uint32_t value = NewValue(f, GetBits(s, one, f.width), rng);
  if (every) {
    for (size_t bit : bits) PutBits(s, bit, f.width, value);
  } else {
    PutBits(s, one, f.width, value);
  }
  char text[160];
  std::snprintf(text, sizeof text, "%s = %u %s", f.name, value,
                every ? "in every header" : "in one header");
  return text;
}

}  // namespace kelm::fuzz
