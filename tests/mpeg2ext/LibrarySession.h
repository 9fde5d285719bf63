// SPDX-License-Identifier: GPL-2.0-or-later
// One patched-library decoder fed from a byte vector in blocks of a fixed
// size, for tests that look at the library's state after each parse.
#ifndef KELM_TESTS_MPEG2EXT_LIBRARYSESSION_H
#define KELM_TESTS_MPEG2EXT_LIBRARYSESSION_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <inttypes.h>

#include "mpeg2.h"
}

#include "tests/mpeg2ext/StreamScan.h"
#include "tests/support/FrameHash.h"

namespace kelm::test {

class LibrarySession {
 public:
  LibrarySession();
  ~LibrarySession();
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;

  // Input handed over from now on, in blocks of `chunk` bytes (0: one
  // block). Replacing the input is safe only once the library holds no
  // block of the old one: after STATE_BUFFER or mpeg2_reset.
  void SetInput(Bytes bytes, size_t chunk = 0);

  // One mpeg2_parse call. Hands over nothing.
  mpeg2_state_t Parse();
  // Hands the next block to the library; false when the input is used up.
  bool Feed();

  // Parses, feeding at STATE_BUFFER, until `stop` returns true for the
  // state just returned (it sees each state before any block is handed
  // over) or until the input is used up (STATE_BUFFER). Returns the last
  // state. Frames displayed on the way are appended to `frames` if given.
  mpeg2_state_t Run(const std::function<bool(mpeg2_state_t)>& stop,
                    std::vector<FrameDigest>* frames = nullptr);
  mpeg2_state_t RunUntil(mpeg2_state_t until, std::vector<FrameDigest>* frames = nullptr);
  // Parses until the input is used up, collecting displayed frames.
  std::vector<FrameDigest> RunToEnd();

  mpeg2dec_t* decoder() const { return decoder_; }
  const mpeg2_info_t& info() const { return *info_; }
  // Input offset one past the block handed over last, and of its start.
  size_t blockEnd() const { return fed_; }
  size_t blockStart() const { return blockStart_; }
  // Input offset up to which the parser has consumed the current block.
  size_t consumed() const { return fed_ - static_cast<size_t>(mpeg2_data_comsume(decoder_)); }

  // The frame that the library names for display after `state`, if any.
  bool Displayed(mpeg2_state_t state, FrameDigest* digest) const;

 private:
  mpeg2dec_t* decoder_;
  const mpeg2_info_t* info_;
  Bytes input_;
  size_t chunk_ = 0;
  size_t fed_ = 0;
  size_t blockStart_ = 0;
};

std::string StateName(mpeg2_state_t state);

// The digests as text, for readable comparisons.
std::vector<std::string> DigestStrings(const std::vector<FrameDigest>& frames);

}  // namespace kelm::test

#endif  // KELM_TESTS_MPEG2EXT_LIBRARYSESSION_H
