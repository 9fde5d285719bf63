// SPDX-License-Identifier: GPL-2.0-or-later
// Small helpers to find and cut start codes in test streams.
#ifndef KELM_TESTS_DECODER_STREAMBYTES_H
#define KELM_TESTS_DECODER_STREAMBYTES_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kelm::test {

using std::size_t;
using Bytes = std::vector<uint8_t>;

// Offsets of every 00 00 01 <code>.
std::vector<size_t> StartCodes(const Bytes& stream, uint8_t code);
// Picture coding type (1 I, 2 P, 3 B) of the picture header at `offset`.
int PictureType(const Bytes& stream, size_t offset);
// stream[begin, end).
Bytes Slice(const Bytes& stream, size_t begin, size_t end);
Bytes Concat(std::initializer_list<Bytes> parts);
extern const Bytes kSequenceEnd;

}  // namespace kelm::test

#endif  // KELM_TESTS_DECODER_STREAMBYTES_H
