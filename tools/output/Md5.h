// SPDX-License-Identifier: GPL-2.0-or-later
// MD5 (RFC 1321), for --framemd5: a digest needs no library, so every
// build of kelm-decode has the output.
#ifndef KELM_TOOLS_OUTPUT_MD5_H
#define KELM_TOOLS_OUTPUT_MD5_H

#include <cstddef>
#include <cstdint>

namespace kelm::tools {

class Md5 {
 public:
  Md5() { Reset(); }
  void Reset();
  void Update(const uint8_t* data, size_t size);
  // The digest of everything since Reset; the object must be Reset before
  // it is used again.
  void Final(uint8_t digest[16]);

 private:
  void Block(const uint8_t* block);

  uint32_t state[4] = {};
  uint64_t length = 0;  // bytes hashed
  uint8_t pending[64] = {};
};

}  // namespace kelm::tools

#endif  // KELM_TOOLS_OUTPUT_MD5_H
