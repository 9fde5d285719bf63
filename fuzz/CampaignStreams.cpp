// SPDX-License-Identifier: GPL-2.0-or-later
#include "fuzz/CampaignStreams.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "fuzz/FuzzSupport.h"
#include "fuzz/HeaderMutator.h"

namespace kelm::fuzz {

// Loads the fixtures and derives corrupted streams from them. CampaignStream maps an index to a
// fixture and a seed; Corrupt copies that fixture and applies its mutations in turn, each to the
// result of the one before. The random choices come from one generator built from the seed, so
// adding, dropping or reordering a draw changes the streams that known seeds reproduce. A file
// that cannot be opened reads as empty, and LoadFixtures leaves empty files out.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<Fixture> LoadFixtures(const std::string& dir) {
  std::vector<Fixture> out;
  std::ifstream list(dir + "/fixtures.txt");
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string name;
    // Only the first word of a line counts; blank lines and those starting with # are skipped.
    if (!(fields >> name) || name[0] == '#') continue;
    Bytes bytes = ReadAll(dir + "/" + name);
    if (!bytes.empty()) out.push_back({name, std::move(bytes)});
  }
  return out;
}

namespace {

std::vector<size_t> StartCodes(const Bytes& s, int code = -1) {
  std::vector<size_t> out;
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (code < 0 || s[i + 3] == code)) {
      out.push_back(i);
    }
  }
  return out;
}

size_t Pick(SplitMix& rng, const std::vector<size_t>& v, size_t otherwise) {
  return v.empty() ? otherwise : v[rng.Below(v.size())];
}

void FlipBits(Bytes& s, SplitMix& rng) {
  const uint64_t flips = 1 + rng.Below(16);
  // An earlier truncation cannot empty the stream but a cut-out piece can, and Below(0) would
  // divide by zero.
  for (uint64_t i = 0; i < flips && !s.empty(); ++i) {
    s[rng.Below(s.size())] ^= static_cast<uint8_t>(1u << rng.Below(8));
  }
}

void OverwriteRun(Bytes& s, SplitMix& rng) {
  if (s.empty()) return;
  const size_t pos = rng.Below(s.size());
  const size_t len = std::min<size_t>(1 + rng.Below(512), s.size() - pos);
  const uint64_t kind = rng.Below(4);
  for (size_t i = 0; i < len; ++i) {
    // Kind 3 copies from 4096 bytes further on, wrapping at the end; in a stream of exactly 4096
    // bytes that changes nothing.
    s[pos + i] = kind == 0   ? 0x00
                 : kind == 1 ? 0xFF
                 : kind == 2 ? static_cast<uint8_t>(rng.Next())
                             : s[(pos + i + 4096) % s.size()];
  }
}

void Truncate(Bytes& s, SplitMix& rng) {
  if (s.size() < 2) return;
  const uint64_t kind = rng.Below(3);
  const size_t cut = 1 + rng.Below(s.size() - 1);
  if (kind == 0) {
    s.resize(cut);
  } else if (kind == 1) {
    s.erase(s.begin(), s.begin() + static_cast<ptrdiff_t>(cut));
  } else {
    // Keeps a middle piece, never empty because cut / 2 < cut <= end: with 100 bytes and a cut of
    // 40 it starts at 20 and ends between 40 and 100.
    const size_t end = cut + rng.Below(s.size() - cut + 1);
    s = Bytes(s.begin() + static_cast<ptrdiff_t>(cut / 2), s.begin() + static_cast<ptrdiff_t>(end));
  }
}

void Splice(Bytes& s, SplitMix& rng, const std::vector<Fixture>& all) {
  const Bytes& other = all[rng.Below(all.size())].bytes;
  const size_t here = Pick(rng, StartCodes(s), s.size() / 2);
  const size_t there = Pick(rng, StartCodes(other), other.size() / 2);
  if (rng.Below(2) == 0) {
    // This stream's head, the other's tail.
    s.resize(here);
    s.insert(s.end(), other.begin() + static_cast<ptrdiff_t>(there), other.end());
  } else {
    // A piece of the other stream, start code to start code, inserted.
    const size_t until = std::min(other.size(), there + 1 + rng.Below(20000));
    s.insert(s.begin() + static_cast<ptrdiff_t>(here),
             other.begin() + static_cast<ptrdiff_t>(there),
             other.begin() + static_cast<ptrdiff_t>(until));
  }
}

// A piece between two start codes repeated, or cut out.
void RepeatOrCut(Bytes& s, SplitMix& rng) {
  const std::vector<size_t> codes = StartCodes(s);
  if (codes.size() < 2) return;
  const size_t i = rng.Below(codes.size() - 1);
  // j is always above i and at most the last start code, so the bytes from that code on are never
  // part of the piece. With five codes and i = 3, j is 4.
  const size_t j = std::min(codes.size() - 1, i + 1 + rng.Below(4));
  // A copy, because a vector must not insert a range of its own elements into itself.
  const Bytes piece(s.begin() + static_cast<ptrdiff_t>(codes[i]),
                    s.begin() + static_cast<ptrdiff_t>(codes[j]));
  if (rng.Below(2) == 0) {
    s.insert(s.begin() + static_cast<ptrdiff_t>(codes[j]), piece.begin(), piece.end());
  } else {
    s.erase(s.begin() + static_cast<ptrdiff_t>(codes[i]),
            s.begin() + static_cast<ptrdiff_t>(codes[j]));
  }
}

}  // namespace

Bytes Corrupt(const Bytes& original, uint64_t seed, const std::vector<Fixture>& all,
              std::string* what, Mutations mutations) {
  // The name for kind 4 is empty because MutateHeaderField returns the field it changed, which is
  // appended instead.
  static const char* const kNames[] = {"bit flips", "byte run", "truncation",
                                       "splice",    "",         "repeat/cut"};
  constexpr uint64_t kHeaderField = 4;
  SplitMix rng(seed);
  Bytes s = original;
  const uint64_t count = 1 + rng.Below(3);
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t kind = mutations == Mutations::kHeaders ? kHeaderField : rng.Below(6);
    if (!what->empty()) *what += ", ";
    *what += kNames[kind];
    switch (kind) {
      case 0:
        FlipBits(s, rng);
        break;
      case 1:
        OverwriteRun(s, rng);
        break;
      case 2:
        Truncate(s, rng);
        break;
      case 3:
        Splice(s, rng, all);
        break;
      case kHeaderField: {
        const std::string field = MutateHeaderField(s.data(), s.size(), rng);
        *what += field.empty() ? "no header field" : field;
        break;
      }
      default:
        RepeatOrCut(s, rng);
        break;
    }
  }
  return s;
}

// The factor keeps neighbouring campaigns apart for indexes below 1000003: seed 1 with index 5
// gives 1000008, while seed 2 starts at 2000006.
uint64_t StreamSeed(uint64_t seed, size_t index) { return seed * 1000003u + index; }

// Needs at least one fixture for the modulo. With three, indexes 1, 4 and 7 share a fixture but
// differ in seed.
Bytes CampaignStream(const std::vector<Fixture>& fixtures, uint64_t seed, size_t index,
                     std::string* what, Mutations mutations) {
  return Corrupt(fixtures[index % fixtures.size()].bytes, StreamSeed(seed, index), fixtures, what,
                 mutations);
}

}  // namespace kelm::fuzz
