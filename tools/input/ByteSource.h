// SPDX-License-Identifier: GPL-2.0-or-later
// A file or standard input, read front to back, whose first bytes can be
// looked at before anything is consumed (to tell the input's kind).
#ifndef KELM_TOOLS_INPUT_BYTESOURCE_H
#define KELM_TOOLS_INPUT_BYTESOURCE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kelm::tools {

class ByteSource {
 public:
  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  ~ByteSource();

  // Opens `path`, or standard input for "-". On failure returns false with
  // the reason in *error.
  bool Open(const std::string& path, std::string* error);

  // Makes at least `n` bytes (fewer at the end of the input) available at
  // Head() without consuming them; returns how many are there.
  size_t Peek(size_t n);
  const uint8_t* Head() const { return head.data() + headPos; }

  // Reads up to `n` bytes, the peeked ones first; returns the count, 0 at
  // the end of the input or on a read error (see Failed).
  size_t Read(uint8_t* dst, size_t n);

  // Files can be repositioned; standard input cannot. Seek discards what
  // was peeked.
  bool Seekable() const { return seekable; }
  bool Seek(int64_t offset);

  // Total size in bytes, or -1 when unknown (a pipe).
  int64_t Size() const { return size; }
  // Bytes consumed so far (the position of the next Read).
  int64_t Position() const { return position; }
  bool Failed() const { return failed; }
  const std::string& Name() const { return name; }

 private:
  size_t ReadFile(uint8_t* dst, size_t n);

  FILE* file = nullptr;
  bool ownsFile = false;
  bool seekable = false;
  bool failed = false;
  int64_t size = -1;
  int64_t position = 0;
  std::vector<uint8_t> head;  // peeked bytes; those before headPos are consumed
  size_t headPos = 0;
  std::string name;
};

}  // namespace kelm::tools

#endif  // KELM_TOOLS_INPUT_BYTESOURCE_H
