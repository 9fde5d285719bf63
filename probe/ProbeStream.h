// SPDX-License-Identifier: GPL-2.0-or-later
// The elementary stream probe: describes an MPEG-1/2 video elementary stream
// from the headers in one packet, before any decoder instance exists.
#ifndef KELM_PROBE_PROBESTREAM_H
#define KELM_PROBE_PROBESTREAM_H

#include <stdint.h>

#include "host/HostRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

// Scans the payload of `packet` (data[offset] to data[size - 1]) for start
// codes and fills `format` from the headers it meets, in payload order:
//   sequence header (00 00 01 B3, 7 bytes behind the code byte needed):
//     width, height, aspectX, aspectY, frameRate, fourCC = "MP1V";
//   sequence extension (00 00 01 B5, identifier 1, 6 bytes needed):
//     the size extension bits into width and height, fourCC = "MP2V";
//   picture coding extension (00 00 01 B5, identifier 8, 5 bytes needed):
//     interlaced = 0 for a progressive frame, -1 otherwise.
// A later header of a kind overwrites what an earlier one set. Fields for
// which the payload holds no header keep what the host stored; the record is
// never read, and its host-owned bytes 16-19 and 32-35 are never touched.
//
// `bitRate`, when not null, receives the bit rate in bits per second (the
// sequence header's 18 bits times 400, plus the extension's 12 bits times
// 400 << 18, wrapping in 32 bits) each time a sequence header or extension
// sets it.
//
// For each sequence header and sequence extension it prints one line to
// standard output, ending in "\r\n":
//   SEQ_START_CODE <width>x<height>, <fps %.02f>, <kbit/s> kbps
//   EXT_START_CODE <width>x<height>, <fps %.02f>, <kbit/s> kbps
//
// `ignored` is never read. Null `packet` or `format`, an offset beyond the
// size, or a payload that is empty (size - offset, as a signed 32-bit count,
// 0 or less) does nothing.
// Nothing is allocated or copied, and no state is kept between calls.
void ProbeStream(const MediaPacket* packet, const void* ignored, VideoFormat* format,
                 int32_t* bitRate);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KELM_PROBE_PROBESTREAM_H
