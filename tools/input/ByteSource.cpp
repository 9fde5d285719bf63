#include "tools/input/ByteSource.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define KELM_FSEEK _fseeki64
#define KELM_FTELL _ftelli64
#else
#include <sys/stat.h>
#define KELM_FSEEK fseeko
#define KELM_FTELL ftello
#endif

namespace kelm::tools {

ByteSource::~ByteSource() {
  if (ownsFile_ && file_) fclose(file_);
}

bool ByteSource::Open(const std::string& path, std::string* error) {
  name_ = path == "-" ? "standard input" : path;
  if (path == "-") {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    file_ = stdin;
    return true;
  }
#ifndef _WIN32
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *error = "cannot read " + path + ": it is a directory";
    return false;
  }
#endif
  file_ = fopen(path.c_str(), "rb");
  if (!file_) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  ownsFile_ = true;
  if (KELM_FSEEK(file_, 0, SEEK_END) == 0) {
    size_ = KELM_FTELL(file_);
    seekable_ = size_ >= 0 && KELM_FSEEK(file_, 0, SEEK_SET) == 0;
    if (!seekable_) size_ = -1;
  }
  clearerr(file_);
  return true;
}

size_t ByteSource::ReadFile(uint8_t* dst, size_t n) {
  size_t got = fread(dst, 1, n, file_);
  if (got < n && ferror(file_)) failed_ = true;
  return got;
}

size_t ByteSource::Peek(size_t n) {
  size_t have = head_.size() - headPos_;
  if (have >= n || !file_) return have;
  if (headPos_ > 0) {
    head_.erase(head_.begin(), head_.begin() + static_cast<std::ptrdiff_t>(headPos_));
    headPos_ = 0;
  }
  head_.resize(n);
  size_t total = have;
  while (total < n) {
    size_t got = ReadFile(head_.data() + total, n - total);
    if (got == 0) break;
    total += got;
  }
  head_.resize(total);
  return total;
}

size_t ByteSource::Read(uint8_t* dst, size_t n) {
  size_t done = 0;
  size_t have = head_.size() - headPos_;
  if (have > 0) {
    done = have < n ? have : n;
    std::memcpy(dst, head_.data() + headPos_, done);
    headPos_ += done;
    if (headPos_ == head_.size()) {
      head_.clear();
      headPos_ = 0;
    }
  }
  while (done < n && file_) {
    size_t got = ReadFile(dst + done, n - done);
    if (got == 0) break;
    done += got;
  }
  position_ += static_cast<int64_t>(done);
  return done;
}

bool ByteSource::Seek(int64_t position) {
  if (!seekable_ || KELM_FSEEK(file_, position, SEEK_SET) != 0) return false;
  head_.clear();
  headPos_ = 0;
  position_ = position;
  clearerr(file_);
  return true;
}

}  // namespace kelm::tools
