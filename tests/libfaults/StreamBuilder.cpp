// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/libfaults/StreamBuilder.h"

#include <cstdlib>

namespace kelm::test {

// A new byte is appended only when a bit needs one, so free_ is 0 both for an empty writer and
// after a full byte. On an empty writer, Put(5, 3) leaves the byte 0xa0 and free_ at 5.
void BitWriter::Put(uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    if (free_ == 0) {
      bytes_.push_back(0);
      free_ = 8;
    }
    --free_;
    if ((value >> i) & 1) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (1u << free_));
  }
}

// Any character other than '1' writes a zero bit, so a space in the string would corrupt the code.
void BitWriter::Code(const char* bits) {
  for (const char* c = bits; *c != '\0'; ++c) Put(*c == '1' ? 1 : 0, 1);
}

// Bytes start out zeroed, so giving up the unused bits is the whole padding; a second call adds
// nothing.
void BitWriter::Align() { free_ = 0; }

// For diff 5 the size is 3 and the result "101" + "101"; for -5 the value is -5 + 7 = 2, giving
// "101" + "010". A diff of 0 has size 0 and no value bits. A magnitude of 256 or more would index
// past kSizes.
std::string LumaDcCode(int diff) {
  static const char* const kSizes[] = {"100",  "00",    "01",     "101",    "110",
                                       "1110", "11110", "111110", "1111110"};
  int size = 0;
  while ((1 << size) <= std::abs(diff)) ++size;
  std::string code = kSizes[size];
  const int value = diff >= 0 ? diff : diff + (1 << size) - 1;
  for (int b = size - 1; b >= 0; --b) code += ((value >> b) & 1) ? '1' : '0';
  return code;
}

void BitWriter::StartCode(uint8_t value) { Bytes({0, 0, 1, value}); }

void BitWriter::Bytes(const std::vector<uint8_t>& bytes) {
  // Without this, free_ would carry over to the last inserted byte and the next Put would set bits
  // inside it.
  Align();
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> BitWriter::Finish() {
  Align();
  return bytes_;
}

namespace {

// The table ends at magnitude 3. Code 0 has no sign bit; -2 becomes "001" and then "1".
void PutMotionCode(BitWriter& w, int code) {
  static const char* const kMagnitude[] = {"1", "01", "001", "0001"};
  const int magnitude = std::abs(code);
  w.Code(kMagnitude[magnitude]);
  if (magnitude != 0) w.Put(code < 0 ? 1 : 0, 1);
}

// motion_vectors for one direction (0 forward, 1 backward) of a frame
// macroblock: a horizontal and a vertical motion_code, each followed by a
// zero motion_residual where its f_code calls for one.
void PutMotionVector(BitWriter& w, const SequenceParams& s, const PictureParams& p, int direction) {
  // Vectors are coded as differences from the previous macroblock's, so repeating one motionCode
  // makes the vector grow along a slice: with code 1 and f_code 1, by one half sample each time.
  for (int t = 0; t < 2; ++t) {
    int fCode = p.fCode[direction][t];
    if (!s.mpeg2 || !p.codingExtension) {
      fCode = direction == 0 ? p.headerForwardFCode : p.headerBackwardFCode;
    }
    PutMotionCode(w, p.motionCode);
    if (fCode > 1 && p.motionCode != 0) w.Put(0, fCode - 1);
  }
}

// Every DC difference is 0, so the blocks keep the predictor's level. The DC takes position 0,
// which is why run 4 lands on 5 here but on 4 in PutResidualBlocks.
void PutIntraBlocks(BitWriter& w, bool ac) {
  for (int b = 0; b < 4; ++b) {
    w.Code("100");             // dct_dc_size_luminance 0
    if (ac) w.Code("001100");  // run 4, level +1: zigzag position 5
    w.Code("10");              // end of block
  }
  for (int b = 0; b < 2; ++b) w.Code("0010");  // dct_dc_size_chrominance 0, end of block
}

void PutResidualBlocks(BitWriter& w) {
  w.Code("111");  // coded_block_pattern: the four luma blocks
  // run 4, level +1 (zigzag position 4), end of block
  for (int b = 0; b < 4; ++b) w.Code("00110010");
}

void PutMacroblock(BitWriter& w, const SequenceParams& s, const PictureParams& p) {
  w.Code("1");  // macroblock_address_increment 1
  const bool intra =
      p.macroblocks == MacroblockKind::kIntra || p.macroblocks == MacroblockKind::kIntraAc;
  if (intra) {
    w.Code(p.type == 1 ? "1" : "00011");
    if (s.mpeg2 && p.concealmentVectors) {
      PutMotionVector(w, s, p, 0);
      w.Put(1, 1);  // marker_bit
    }
    PutIntraBlocks(w, p.macroblocks == MacroblockKind::kIntraAc);
    return;
  }
  switch (p.macroblocks) {
    case MacroblockKind::kForward:
      w.Code(p.type == 2 ? "001" : "0010");
      PutMotionVector(w, s, p, 0);
      break;
    case MacroblockKind::kInterpolated:
      w.Code("10");
      PutMotionVector(w, s, p, 0);
      PutMotionVector(w, s, p, 1);
      break;
    case MacroblockKind::kResidual:
      w.Code("01");
      PutResidualBlocks(w);
      break;
    default:
      break;
  }
}

}  // namespace

void PutSequence(BitWriter& w, const SequenceParams& s) {
  w.StartCode(0xb3);
  // Only the low 12 bits fit here. A width of 8208 writes 16, and the sequence extension below
  // carries the remaining 2.
  w.Put(static_cast<uint32_t>(s.width) & 0xfff, 12);
  w.Put(static_cast<uint32_t>(s.height) & 0xfff, 12);
  w.Put(1, 4);      // square samples
  w.Put(3, 4);      // 25 frames a second
  w.Put(2000, 18);  // bit_rate_value
  w.Put(1, 1);      // marker_bit
  w.Put(20, 10);    // vbv_buffer_size_value
  w.Put(0, 3);      // constrained parameters, no intra and no non-intra matrix
  // The sequence extension is what marks a stream as MPEG-2, so MPEG-1 must stop here.
  if (!s.mpeg2) return;
  w.StartCode(0xb5);
  w.Put(1, 4);     // sequence extension
  w.Put(0x48, 8);  // main profile, main level
  w.Put(s.progressive ? 1 : 0, 1);
  w.Put(1, 2);  // 4:2:0
  w.Put(static_cast<uint32_t>(s.width) >> 12, 2);
  w.Put(static_cast<uint32_t>(s.height) >> 12, 2);
  w.Put(0, 12);  // bit_rate_extension
  w.Put(1, 1);   // marker_bit
  w.Put(0, 16);  // vbv_buffer_size_extension, low_delay 0, frame rate as coded
}

void PutGroupOfPictures(BitWriter& w) {
  w.StartCode(0xb8);
  w.Put(0, 12);  // drop_frame_flag, hours, minutes
  w.Put(1, 1);   // marker_bit
  w.Put(0, 12);  // seconds, pictures
  w.Put(2, 2);   // closed_gop, no broken_link
}

void PutPictureHeader(BitWriter& w, const PictureParams& p) {
  w.StartCode(0x00);
  w.Put(static_cast<uint32_t>(p.temporalReference), 10);
  w.Put(static_cast<uint32_t>(p.type), 3);
  w.Put(0xffff, 16);  // vbv_delay
  if (p.type == 2 || p.type == 3) {
    w.Put(0, 1);  // full_pel_forward_vector
    w.Put(static_cast<uint32_t>(p.headerForwardFCode), 3);
  }
  if (p.type == 3) {
    w.Put(0, 1);  // full_pel_backward_vector
    w.Put(static_cast<uint32_t>(p.headerBackwardFCode), 3);
  }
  w.Put(0, 1);  // extra_bit_picture
}

void PutPictureCodingExtension(BitWriter& w, const PictureParams& p) {
  w.StartCode(0xb5);
  w.Put(8, 4);  // picture coding extension
  // Written in the order forward horizontal, forward vertical, backward horizontal, backward
  // vertical.
  for (const auto& direction : p.fCode) {
    for (int f : direction) w.Put(static_cast<uint32_t>(f), 4);
  }
  w.Put(0, 2);  // intra_dc_precision: 8 bits
  w.Put(3, 2);  // frame picture
  w.Put(0, 1);  // top_field_first
  // Set, because PutMacroblock writes neither a frame_motion_type nor a dct_type, which a 0 here
  // would call for.
  w.Put(1, 1);  // frame_pred_frame_dct
  w.Put(p.concealmentVectors ? 1 : 0, 1);
  w.Put(0,
        5);  // q_scale_type, intra_vlc_format, alternate_scan, repeat_first_field, chroma_420_type
  w.Put(1, 1);  // progressive_frame
  w.Put(0, 1);  // composite_display_flag
}

void PutSlices(BitWriter& w, const SequenceParams& s, const PictureParams& p) {
  const int columns = (s.width + 15) / 16;
  const int rows = (s.height + 15) / 16;
  // Slice start codes end at 0xaf, row 175, which is 2800 lines; taller MPEG-2 pictures split the
  // row number.
  const bool positionExtension = s.mpeg2 && s.height > 2800;
  for (int row = 0; row < rows; ++row) {
    // Row 200 gives code 73 and extension 1: 128 + 73 - 1 = 200.
    w.StartCode(static_cast<uint8_t>(positionExtension ? (row & 127) + 1 : row + 1));
    if (positionExtension) w.Put(static_cast<uint32_t>(row) >> 7, 3);
    w.Put(8, 5);  // quantiser_scale_code
    w.Put(0, 1);  // extra_bit_slice
    for (int column = 0; column < columns; ++column) PutMacroblock(w, s, p);
  }
}

void PutPicture(BitWriter& w, const SequenceParams& s, const PictureParams& p) {
  PutPictureHeader(w, p);
  if (s.mpeg2 && p.codingExtension) PutPictureCodingExtension(w, p);
  PutSlices(w, s, p);
}

std::vector<uint8_t> BuildStream(const SequenceParams& s,
                                 const std::vector<PictureParams>& pictures) {
  BitWriter w;
  PutSequence(w, s);
  PutGroupOfPictures(w);
  for (const PictureParams& p : pictures) PutPicture(w, s, p);
  // Slices carry no length, so this code also delimits the last one.
  w.StartCode(0xb7);
  return w.Finish();
}

}  // namespace kelm::test
