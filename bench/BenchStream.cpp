// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench/BenchStream.h"

#include <fstream>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kelm::bench {

bool LoadStream(const std::string& label, const std::string& path, Stream* s) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  s->label = label;
  s->path = path;
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  if (length <= 0) return false;
  s->fileSize = static_cast<size_t>(length);
  // Sized once: the memory child's resident size must not carry the slack
  // of a growing vector.
  s->bytes.reserve(s->fileSize + sizeof kSequenceEnd + AV_INPUT_BUFFER_PADDING_SIZE);
  s->bytes.resize(s->fileSize);
  if (!in.read(reinterpret_cast<char*>(s->bytes.data()), length)) return false;
  s->bytes.insert(s->bytes.end(), std::begin(kSequenceEnd), std::end(kSequenceEnd));
  s->size = s->bytes.size();
  s->bytes.resize(s->size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  return true;
}

}  // namespace kelm::bench
