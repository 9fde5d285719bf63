// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/input/ByteSource.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
// Plain fseek and ftell use long, which has 32 bits on Windows and cannot express offsets of 2 GiB
// or more.
#define KELM_FSEEK _fseeki64
#define KELM_FTELL _ftelli64
#else
#include <sys/stat.h>
#define KELM_FSEEK fseeko
#define KELM_FTELL ftello
#endif

namespace kelm::tools {

// Serves a file or standard input in two layers: bytes that Peek reads ahead wait in head, and
// Read hands those out before it goes to the file. position counts only what Read delivered, so
// the file's own offset can be ahead of it until Seek drops the buffer. The destructor closes only
// a file that Open opened by path, not stdin.
ByteSource::~ByteSource() {
  if (ownsFile && file) fclose(file);
}

bool ByteSource::Open(const std::string& path, std::string* error) {
  name = path == "-" ? "standard input" : path;
  if (path == "-") {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    file = stdin;
    return true;
  }
#ifndef _WIN32
  struct stat info;
  // On Linux fopen can open a directory for reading and only the reads fail, so it is caught here.
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *error = "cannot read " + path + ": it is a directory";
    return false;
  }
#endif
  file = fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  ownsFile = true;
  // A pipe opened by path fails this seek but stays readable, with size left at -1.
  if (KELM_FSEEK(file, 0, SEEK_END) == 0) {
    size = KELM_FTELL(file);
    seekable = size >= 0 && KELM_FSEEK(file, 0, SEEK_SET) == 0;
    if (!seekable) size = -1;
  }
  clearerr(file);
  return true;
}

size_t ByteSource::ReadFile(uint8_t* dst, size_t n) {
  size_t got = fread(dst, 1, n, file);
  // A short count may just be the end of the input, so the stream's error flag decides.
  if (got < n && ferror(file)) failed = true;
  return got;
}

size_t ByteSource::Peek(size_t n) {
  size_t have = head.size() - headPos;
  if (have >= n || !file) return have;
  // Moves the unread bytes to the front: with 10 peeked and 4 consumed, Peek(8) keeps 6 and reads
  // 2 more.
  if (headPos > 0) {
    head.erase(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(headPos));
    headPos = 0;
  }
  head.resize(n);
  size_t total = have;
  while (total < n) {
    size_t got = ReadFile(head.data() + total, n - total);
    if (got == 0) break;
    total += got;
  }
  head.resize(total);
  return total;
}

size_t ByteSource::Read(uint8_t* dst, size_t n) {
  size_t done = 0;
  size_t have = head.size() - headPos;
  if (have > 0) {
    done = have < n ? have : n;
    std::memcpy(dst, head.data() + headPos, done);
    headPos += done;
    if (headPos == head.size()) {
      head.clear();
      headPos = 0;
    }
  }
  while (done < n && file) {
    size_t got = ReadFile(dst + done, n - done);
    if (got == 0) break;
    done += got;
  }
  position += static_cast<int64_t>(done);
  return done;
}

bool ByteSource::Seek(int64_t offset) {
  if (!seekable || KELM_FSEEK(file, offset, SEEK_SET) != 0) return false;
  head.clear();
  headPos = 0;
  position = offset;
  clearerr(file);
  return true;
}

}  // namespace kelm::tools
