// SPDX-License-Identifier: GPL-2.0-or-later
#include "probe/ProbeStream.h"

#include <cstddef>
#include <cstdio>

namespace {

// Frame-rate numerators by frame_rate_code; the rate is numerator / 1001.
// Codes 9 to 15 are not in the MPEG tables; the values the host has always
// been given for them are kept.
constexpr double kFrameRateNumerators[16] = {
    0.0,     24000.0, 24024.0, 25025.0, 30000.0, 30030.0, 50050.0, 60000.0,
    60060.0, 15015.0, 5005.0,  10010.0, 12012.0, 15015.0, 25025.0, 25025.0,
};

constexpr uint32_t kMp1v = KELM_FOURCC('M', 'P', '1', 'V');
constexpr uint32_t kMp2v = KELM_FOURCC('M', 'P', '2', 'V');

// The sequence extension's 12-bit bit_rate_extension counts units of
// 400 << 18 bits per second.
constexpr uint32_t kBitRateExtensionUnit = 400u << 18;

// Finds the first 00 00 01 that begins at or after index `from` of the
// payload and whose code byte lies inside it; returns the index of the code
// byte, or -1. Where the byte behind the search point is above 1, no start
// code can end within the next three bytes, so the search steps over three at
// once and looks at about one byte in three of coded picture data. Reads
// nothing before `from` and nothing at or beyond `length`. Indices rather
// than pointers, since the search point may step past the end.
ptrdiff_t FindStartCode(const uint8_t* payload, ptrdiff_t from, ptrdiff_t length) {
  if (length - from <= 3) return -1;
  ptrdiff_t i = from + 3;
  while (i < length) {
    if (payload[i - 1] > 1) {
      i += 3;
    } else if (payload[i - 2] != 0) {
      i += 2;
    } else if (payload[i - 3] == 0 && payload[i - 1] == 1) {
      return i;
    } else {
      i += 1;
    }
  }
  return -1;
}

// What one call accumulates over the headers it meets.
struct ProbeState {
  int32_t width = 0;
  int32_t height = 0;
  double frameRateNumerator = 0.0;
  uint32_t bitRate = 0;  // unsigned, so that the extension wraps it without overflow
};

int32_t BitRateKbps(uint32_t bitRate) {
  // The host sees the bit rate as a signed 32-bit value, wrapped.
  return static_cast<int32_t>(bitRate) / 1000;
}

// b points at the 7 bytes behind the code byte.
void ReadSequenceHeader(const uint8_t* b, ProbeState& s, VideoFormat* format, int32_t* bitRate) {
  s.width = (b[0] << 4) | (b[1] >> 4);
  format->width = s.width;
  s.height = ((b[1] & 0x0F) << 8) | b[2];
  format->height = s.height;

  switch (b[3] >> 4) {
    case 1:  // square samples
      format->aspectX = 0;
      format->aspectY = 0;
      break;
    case 3:  // 16:9 display
      format->aspectX = 16;
      format->aspectY = 9;
      break;
    default:  // 4:3 display, also for every code MPEG leaves undefined
      format->aspectX = 4;
      format->aspectY = 3;
      break;
  }

  s.frameRateNumerator = kFrameRateNumerators[b[3] & 0x0F];
  const double frameRate = s.frameRateNumerator / 1001.0;
  format->frameRate = frameRate;

  // 18 bits of 400 bit/s units: at most 104,857,200, so no wrap here.
  s.bitRate = ((uint32_t{b[4]} << 10) | (uint32_t{b[5]} << 2) | (uint32_t{b[6]} >> 6)) * 400u;
  if (bitRate) *bitRate = static_cast<int32_t>(s.bitRate);

  format->fourCC = kMp1v;
  std::printf("SEQ_START_CODE %dx%d, %.02f, %d kbps\r\n", s.width, s.height, frameRate,
              BitRateKbps(s.bitRate));
}

// b points at the 6 bytes behind the code byte; b[0] >> 4 is 1.
void ReadSequenceExtension(const uint8_t* b, ProbeState& s, VideoFormat* format, int32_t* bitRate) {
  s.width |= (((b[1] & 0x01) << 1) | (b[2] >> 7)) << 12;
  format->width = s.width;
  s.height |= ((b[2] >> 5) & 0x03) << 12;
  format->height = s.height;

  // A large extension wraps the 32-bit rate; the host has always seen it so.
  const uint32_t extension = (uint32_t{b[2] & 0x1Fu} << 7) | (uint32_t{b[3]} >> 1);
  s.bitRate += extension * kBitRateExtensionUnit;
  if (bitRate) *bitRate = static_cast<int32_t>(s.bitRate);

  std::printf("EXT_START_CODE %dx%d, %.02f, %d kbps\r\n", s.width, s.height,
              s.frameRateNumerator / 1001.0, BitRateKbps(s.bitRate));
  format->fourCC = kMp2v;
}

// b points at the 5 bytes behind the code byte; b[0] >> 4 is 8.
void ReadPictureCodingExtension(const uint8_t* b, VideoFormat* format) {
  const bool progressiveFrame = (b[4] & 0x80) != 0;
  format->interlaced = progressiveFrame ? 0 : -1;
}

}  // namespace

extern "C" void ProbeStream(const MediaPacket* packet, const void* /*ignored*/, VideoFormat* format,
                            int32_t* bitRate) {
  if (packet == nullptr || format == nullptr || packet->data == nullptr) return;
  // An offset beyond the size breaks the host's contract; however the two
  // wrap, nothing outside the packet's block is read for it.
  if (packet->offset > packet->size) return;
  const int32_t length = static_cast<int32_t>(packet->size - packet->offset);
  if (length <= 0) return;

  const uint8_t* const payload = packet->data + packet->offset;
  ProbeState state;
  ptrdiff_t pos = 0;
  for (ptrdiff_t code; (code = FindStartCode(payload, pos, length)) >= 0;) {
    // The next search starts right behind the code byte, so a header's own
    // bytes are searched again.
    pos = code + 1;
    const ptrdiff_t remaining = length - pos;
    const uint8_t* const b = payload + pos;
    switch (payload[code]) {
      case 0xB3:  // sequence_header_code
        if (remaining >= 7) ReadSequenceHeader(b, state, format, bitRate);
        break;
      case 0xB5:  // extension_start_code
        if (remaining >= 1) {
          const int identifier = b[0] >> 4;
          if (identifier == 1 && remaining >= 6) {  // sequence extension
            ReadSequenceExtension(b, state, format, bitRate);
          } else if (identifier == 8 && remaining >= 5) {  // picture coding extension
            ReadPictureCodingExtension(b, format);
          }
        }
        break;
      default:  // picture_start_code (0x00), slices and the rest carry nothing we need
        break;
    }
  }
}
