// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/mpeg2ext/LibrarySession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace kelm::test {

// Drives one decoder over a byte vector that the session owns. Run alternates parsing with
// feeding: each state is first checked for a displayable frame, then shown to the caller's
// predicate, and only then may a new block be handed over. Feed advances the offsets that
// blockStart, blockEnd and consumed report. The text helpers turn states and digests into readable
// test output.
LibrarySession::LibrarySession() : decoder_(mpeg2_init()), info_(nullptr) {
  if (decoder_ == nullptr) {
    ADD_FAILURE() << "mpeg2_init failed";
    // ADD_FAILURE only records the failure, so the abort keeps a null decoder from being used
    // below.
    std::abort();
  }
  info_ = mpeg2_info(decoder_);
}

LibrarySession::~LibrarySession() { mpeg2_close(decoder_); }

void LibrarySession::SetInput(Bytes bytes, size_t chunk) {
  input_ = std::move(bytes);
  chunk_ = chunk;
  fed_ = blockStart_ = 0;
}

mpeg2_state_t LibrarySession::Parse() { return mpeg2_parse(decoder_); }

bool LibrarySession::Feed() {
  if (fed_ >= input_.size()) return false;
  // The last block may be short: 400 bytes with a chunk of 188 go out as 188, 188 and 24.
  const size_t n = chunk_ == 0 ? input_.size() - fed_ : std::min(chunk_, input_.size() - fed_);
  blockStart_ = fed_;
  // The library keeps these pointers instead of copying the bytes, so input_ must stay unchanged
  // until the block is consumed.
  mpeg2_buffer(decoder_, input_.data() + fed_, input_.data() + fed_ + n);
  fed_ += n;
  return true;
}

mpeg2_state_t LibrarySession::Run(const std::function<bool(mpeg2_state_t)>& stop,
                                  std::vector<FrameDigest>* frames) {
  for (;;) {
    const mpeg2_state_t state = Parse();
    FrameDigest digest;
    // Collected before the stop test, so a frame shown at the stopping state is still included.
    if (frames != nullptr && Displayed(state, &digest)) frames->push_back(digest);
    if (stop(state)) return state;
    if (state == STATE_BUFFER && !Feed()) return state;
  }
}

mpeg2_state_t LibrarySession::RunUntil(mpeg2_state_t until, std::vector<FrameDigest>* frames) {
  return Run([until](mpeg2_state_t state) { return state == until; }, frames);
}

std::vector<FrameDigest> LibrarySession::RunToEnd() {
  std::vector<FrameDigest> frames;
  Run([](mpeg2_state_t) { return false; }, &frames);
  return frames;
}

bool LibrarySession::Displayed(mpeg2_state_t state, FrameDigest* digest) const {
  // STATE_SLICE_1ST is left out because only the first field of a pair has ended there. On false,
  // the digest stays untouched.
  if (state != STATE_SLICE && state != STATE_END && state != STATE_INVALID_END) return false;
  const mpeg2_sequence_t* seq = info_->sequence;
  if (info_->display_fbuf == nullptr || seq == nullptr) return false;
  const uint8_t* const planes[3] = {info_->display_fbuf->buf[0], info_->display_fbuf->buf[1],
                                    info_->display_fbuf->buf[2]};
  // Strides use the coded width, while hashing covers just the picture size, which leaves padding
  // out of the digest.
  const int32_t strides[3] = {static_cast<int32_t>(seq->width),
                              static_cast<int32_t>(seq->chroma_width),
                              static_cast<int32_t>(seq->chroma_width)};
  const auto width = static_cast<int32_t>(seq->picture_width);
  const auto height = static_cast<int32_t>(seq->picture_height);
  // Subsampled chroma rounds up, so a picture 35 wide has 18 chroma samples per row; equal coded
  // widths mean full chroma resolution.
  const int32_t chromaWidth = seq->chroma_width == seq->width ? width : (width + 1) / 2;
  const int32_t chromaHeight = seq->chroma_height == seq->height ? height : (height + 1) / 2;
  *digest = {width, height, HashPlanes(planes, strides, width, height, chromaWidth, chromaHeight)};
  return true;
}

std::string StateName(mpeg2_state_t state) {
  switch (state) {
    case STATE_BUFFER:
      return "BUFFER";
    case STATE_SEQUENCE:
      return "SEQUENCE";
    case STATE_SEQUENCE_REPEATED:
      return "SEQUENCE_REPEATED";
    case STATE_SEQUENCE_MODIFIED:
      return "SEQUENCE_MODIFIED";
    case STATE_GOP:
      return "GOP";
    case STATE_PICTURE:
      return "PICTURE";
    case STATE_SLICE_1ST:
      return "SLICE_1ST";
    case STATE_PICTURE_2ND:
      return "PICTURE_2ND";
    case STATE_SLICE:
      return "SLICE";
    case STATE_END:
      return "END";
    case STATE_INVALID:
      return "INVALID";
    case STATE_INVALID_END:
      return "INVALID_END";
    default:
      return "state " + std::to_string(static_cast<int>(state));
  }
}

std::vector<std::string> DigestStrings(const std::vector<FrameDigest>& frames) {
  std::vector<std::string> out;
  for (const FrameDigest& f : frames) out.push_back(ToString(f));
  return out;
}

}  // namespace kelm::test
