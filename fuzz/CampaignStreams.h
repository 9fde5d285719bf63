// SPDX-License-Identifier: GPL-2.0-or-later
// The corruption campaign's streams: the fixtures, and corrupted copies of
// them made from a seed, so that any one of them can be made again.
#ifndef KELM_FUZZ_CAMPAIGNSTREAMS_H
#define KELM_FUZZ_CAMPAIGNSTREAMS_H

#include <cstdint>
#include <string>
#include <vector>

namespace kelm::fuzz {

using Bytes = std::vector<uint8_t>;

struct Fixture {
  std::string name;
  Bytes bytes;
};

Bytes ReadAll(const std::string& path);

// The fixtures that `dir`/fixtures.txt lists, in its order.
std::vector<Fixture> LoadFixtures(const std::string& dir);

// Which corruptions a stream gets: any kind, or header fields rewritten
// only (HeaderMutator.h).
enum class Mutations { kAny, kHeaders };

// `original` with one to three corruptions chosen by `seed` (bit flips, a
// byte run overwritten, truncation, a splice with another of `all`, a header
// field rewritten, pieces between start codes repeated or cut out); what
// they were in *what.
Bytes Corrupt(const Bytes& original, uint64_t seed, const std::vector<Fixture>& all,
              std::string* what, Mutations mutations = Mutations::kAny);

// The campaign's stream number `index` for the campaign seed `seed`: a
// corrupted copy of fixture `index` modulo their count.
uint64_t StreamSeed(uint64_t seed, size_t index);
Bytes CampaignStream(const std::vector<Fixture>& fixtures, uint64_t seed, size_t index,
                     std::string* what, Mutations mutations = Mutations::kAny);

}  // namespace kelm::fuzz

#endif  // KELM_FUZZ_CAMPAIGNSTREAMS_H
