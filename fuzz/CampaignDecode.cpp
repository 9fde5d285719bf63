// SPDX-License-Identifier: GPL-2.0-or-later
#include "fuzz/CampaignDecode.h"

#include <algorithm>
#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "tools/FrameRows.h"

namespace kelm::fuzz {

// Probes at most the first 4096 bytes for a video format, opens a decoder with it, then pushes the
// stream packet by packet, pulling frames until null after each one. A sequence end code and a
// last drain come before the handle is destroyed; a null handle gives zeroed stats. One generator
// supplies every random choice, so adding or moving a draw changes the run a seed gives.
DecodeStats DecodeLikeAHost(const DecoderInfo& entry, const Bytes& s, uint64_t seed, bool flushes) {
  SplitMix rng(seed ^ 0x5DEECE66Dull);
  DecodeStats stats;
  VideoFormat probed;
  std::memset(&probed, 0, sizeof probed);
  MediaPacket first;
  std::memset(&first, 0, sizeof first);
  first.data = s.data();
  first.size = static_cast<uint32_t>(std::min<size_t>(s.size(), 4096));
  entry.probe(&first, nullptr, &probed, nullptr);
  MediaFormat format;
  std::memset(&format, 0, sizeof format);
  format.majorType = 2;
  format.video = probed;
  DecoderHandle handle = entry.create(&format);
  if (handle == nullptr) return stats;

  Bytes row;
  const auto drain = [&] {
    while (VideoFrame* f = entry.pull(handle)) {
      ++stats.frames;
      const kelm::tools::VisiblePlanes visible = kelm::tools::VisiblePlanesOf(*f);
      // The xor before the multiply makes the digest depend on the order of frames.
      stats.digest = (stats.digest ^ kelm::tools::HashVisible(visible)) * 0x100000001B3ull +
                     (static_cast<uint64_t>(static_cast<uint32_t>(f->width)) << 32 |
                      static_cast<uint32_t>(f->height));
      // Every visible sample, copied a row at a time into an exactly sized
      // buffer, so that a row reaching past its buffer is caught.
      kelm::tools::ForEachRow(visible, [&](kelm::tools::RowSpan span) {
        if (span.size == 0) return true;
        row.resize(span.size);
        std::memcpy(row.data(), span.data, row.size());
        stats.sum += row[0] + row.back();
        return true;
      });
    }
  };
  TimeCode t = static_cast<TimeCode>(rng.Below(1u << 20)) * 400000;
  for (size_t pos = 0; pos < s.size();) {
    // The inner draw sets a power-of-two limit from 1 to 65536, which favours short packets: a
    // draw of 3 gives 1 to 8 bytes. Taking at least one byte keeps the loop moving.
    const size_t n = std::min<size_t>(1 + rng.Below(size_t{1} << rng.Below(17)), s.size() - pos);
    Bytes packetBytes(s.begin() + static_cast<ptrdiff_t>(pos),
                      s.begin() + static_cast<ptrdiff_t>(pos + n));
    MediaPacket packet;
    std::memset(&packet, 0, sizeof packet);
    packet.data = packetBytes.data();
    packet.size = static_cast<uint32_t>(n);
    const uint64_t kind = rng.Below(10);
    packet.timeCode = kind == 0 ? KELM_NO_TIME : kind == 1 ? t - 1200000 : t;
    t += 400000;
    entry.push(handle, &packet);
    drain();
    // The draw comes before the test of flushes, so packets and time codes stay the same with
    // flushes on or off.
    if (rng.Below(200) == 0 && flushes) entry.flush(handle);
    pos += n;
  }
  static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
  MediaPacket end;
  std::memset(&end, 0, sizeof end);
  end.data = kEnd;
  end.size = 4;
  end.timeCode = KELM_NO_TIME;
  entry.push(handle, &end);
  drain();
  entry.destroy(handle);
  return stats;
}

}  // namespace kelm::fuzz
