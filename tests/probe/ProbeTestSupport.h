// SPDX-License-Identifier: GPL-2.0-or-later
// Running ProbeStream on a payload and checking what it wrote, for the probe
// tests.
#ifndef KELM_TESTS_PROBE_PROBETESTSUPPORT_H
#define KELM_TESTS_PROBE_PROBETESTSUPPORT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/HostRecords.h"

namespace kelm::test {

constexpr uint32_t kMp1v = KELM_FOURCC('M', 'P', '1', 'V');
constexpr uint32_t kMp2v = KELM_FOURCC('M', 'P', '2', 'V');

// Two fill patterns for the VideoFormat and the bit rate before a call.
constexpr uint8_t kFills[2] = {0xA5, 0x5A};

// The bit-rate integer filled with four `fill` bytes.
int32_t BitRateFill(uint8_t fill);

// What one call left behind.
struct ProbeRun {
  VideoFormat format;
  int32_t bitRate;  // as left in the caller's integer
  std::string out;  // everything printed to standard output
};

// What a call must write: fields without a value must keep the fill.
struct Expected {
  std::optional<int32_t> width, height, aspectX, aspectY, interlaced, bitRate;
  std::optional<double> frameRate;
  std::optional<uint32_t> fourCC;
  std::string out;
};

// Calls ProbeStream on `payload`, which is placed in a block of exactly
// before + payload + after bytes with `offset` and `size` around the payload.
// The format and the bit rate are filled with `fill` first; with
// `withBitRate` false a null bit-rate pointer is passed.
ProbeRun RunProbe(const std::vector<uint8_t>& payload, uint8_t fill, bool withBitRate = true,
                  const std::vector<uint8_t>& before = {}, const std::vector<uint8_t>& after = {});

// The same, by a plain byte-by-byte search and straightforward field
// arithmetic written for the tests.
ProbeRun RunReferenceProbe(const std::vector<uint8_t>& payload, uint8_t fill);

// Checks every field of `run` against `expected`; unwritten fields and the
// host's bytes 16-19 and 32-35 must still hold `fill`.
void ExpectProbeResult(const ProbeRun& run, const Expected& expected, uint8_t fill);

// The diagnostic lines, "\r\n" included, for a size, a frame rate as
// printed ("25.00") and a rate in kbit/s.
std::string SeqLine(int width, int height, const char* fps, int kbps);
std::string ExtLine(int width, int height, const char* fps, int kbps);

// "00 00 01 b3 ..." for failure messages.
std::string Hex(const std::vector<uint8_t>& bytes);

}  // namespace kelm::test

#endif  // KELM_TESTS_PROBE_PROBETESTSUPPORT_H
