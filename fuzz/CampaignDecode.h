// SPDX-License-Identifier: GPL-2.0-or-later
// Decoding a stream through a registry entry as a host does: random packet
// sizes and time codes, a flush now and then, every frame pulled and every
// visible sample of it read.
#ifndef KELM_FUZZ_CAMPAIGNDECODE_H
#define KELM_FUZZ_CAMPAIGNDECODE_H

#include <cstddef>
#include <cstdint>

#include "fuzz/CampaignStreams.h"
#include "host/HostRecords.h"

namespace kelm::fuzz {

struct DecodeStats {
  size_t frames = 0;
  unsigned sum = 0;  // of samples read, so that the reads happen
  // Every frame's size and visible samples, in order: two decodes of one
  // stream with the same seed give the same digest, whatever the heap held.
  uint64_t digest = 0;
};

// The packet sizes, time codes and flushes follow from `seed`; `flushes`
// false: none.
DecodeStats DecodeLikeAHost(const DecoderInfo& entry, const Bytes& s, uint64_t seed,
                            bool flushes = true);

}  // namespace kelm::fuzz

#endif  // KELM_FUZZ_CAMPAIGNDECODE_H
