// SPDX-License-Identifier: GPL-2.0-or-later
// A stream the benchmark decodes: the file, a sequence end code and padding,
// loaded once and shared by every decoder.
#ifndef KELM_BENCH_BENCHSTREAM_H
#define KELM_BENCH_BENCHSTREAM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/HostRecords.h"

namespace kelm::bench {

constexpr size_t kPacketSize = 65536;
constexpr uint8_t kSequenceEnd[4] = {0x00, 0x00, 0x01, 0xb7};

// One digest of the visible samples per frame, in delivery order.
using Digests = std::vector<uint64_t>;

struct Stream {
  std::string label;
  std::string path;
  // The file, a sequence end code, and zero padding (FFmpeg's decoder may
  // read a little past the end of a packet).
  std::vector<uint8_t> bytes;
  size_t fileSize = 0;
  size_t size = 0;  // fileSize + the end code
  VideoFormat format{};
  int passes = 1;  // decodes per timed run, the same for every decoder
  int frames = 0;  // frames (2) delivers in one pass
};

bool LoadStream(const std::string& label, const std::string& path, Stream* s);

}  // namespace kelm::bench

#endif  // KELM_BENCH_BENCHSTREAM_H
