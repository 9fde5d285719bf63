// SPDX-License-Identifier: GPL-2.0-or-later
// Containers told by their first bytes, for a run that cannot demux them:
// their packets hold sequence headers too, so without this they would be
// taken for elementary streams with garbage around the pictures.
#include <cstring>

#include "tools/input/Input.h"

namespace kelm::tools {

namespace {

// Sync bytes at `offset` and every `period` bytes after it, five times.
bool Synced(const uint8_t* head, size_t size, size_t offset, size_t period) {
  constexpr int kPackets = 5;
  if (offset + (kPackets - 1) * period >= size) return false;
  for (int k = 0; k < kPackets; ++k) {
    if (head[offset + k * period] != 0x47) return false;
  }
  return true;
}

bool TransportStream(const uint8_t* head, size_t size) {
  // 188-byte packets, 192 with a time code ahead of each (Blu-ray), 204
  // with error correction; a cut file may start mid-packet.
  for (size_t period : {188, 192, 204}) {
    for (size_t offset = 0; offset < period; ++offset) {
      if (Synced(head, size, offset, period)) return true;
    }
  }
  return false;
}

}  // namespace

const char* ContainerSignature(const uint8_t* head, size_t size) {
  auto at = [&](size_t offset, const char* bytes, size_t n) {
    return size >= offset + n && memcmp(head + offset, bytes, n) == 0;
  };
  if (at(0, "\x00\x00\x01\xBA", 4)) return "MPEG program stream";
  // A stream of PES packets without pack headers: video (E0-EF), audio
  // (C0-DF), private stream 1 (BD).
  if (size >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 &&
      (head[3] >= 0xC0 || head[3] == 0xBD)) {
    return "MPEG packetised elementary stream";
  }
  if (at(0, "\x1A\x45\xDF\xA3", 4)) return "Matroska";
  for (const char* box : {"ftyp", "moov", "mdat", "free", "wide", "skip"}) {
    if (at(4, box, 4)) return "MP4 or QuickTime";
  }
  if (at(0, "RIFF", 4) && at(8, "AVI ", 4)) return "AVI";
  if (TransportStream(head, size)) return "MPEG transport stream";
  return nullptr;
}

bool ClaimsUnreadableContainer(const uint8_t* head, size_t size) {
  std::string why;
  return ContainerSignature(head, size) && !ContainerInputAvailable(&why);
}

InputStatus RefuseContainer(std::unique_ptr<ByteSource> source, const InputOptions& /*options*/,
                            std::unique_ptr<Input>* /*input*/, std::string* error) {
  size_t n = source->Peek(kDetectBytes);
  const char* kind = ContainerSignature(source->Head(), n);
  std::string why;
  ContainerInputAvailable(&why);
  *error = source->Name() + " is a container (" + (kind ? kind : "unknown") +
           "), which this kelm-decode cannot read: " + why;
  return InputStatus::kNoVideo;
}

#ifndef KELM_DECODE_HAVE_CONTAINERS
bool ContainerInputAvailable(std::string* why) {
  *why = "it was built for elementary streams only";
  return false;
}
#endif

}  // namespace kelm::tools
