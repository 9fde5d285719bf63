// SPDX-License-Identifier: GPL-2.0-or-later
// Small MPEG-1 and MPEG-2 video elementary streams written bit by bit, so
// that each input showing a fault of the library is a few lines of test code.
//
// Every picture is covered by one slice per macroblock row, and every
// macroblock in it is coded the same way (MacroblockKind). Frame pictures
// only, 4:2:0, frame_pred_frame_dct set, default quantiser matrices unless a
// test adds its own extension bytes.
#ifndef KELM_TESTS_LIBFAULTS_STREAMBUILDER_H
#define KELM_TESTS_LIBFAULTS_STREAMBUILDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace kelm::test {

class BitWriter {
 public:
  // Appends the low `count` bits of `value`, most significant first.
  void Put(uint32_t value, int count);
  // Appends a variable-length code given as a string of '0' and '1'.
  void Code(const char* bits);
  // Pads with zero bits to a byte boundary.
  void Align();
  // Pads, then appends the start code 00 00 01 `value`.
  void StartCode(uint8_t value);
  // Pads, then appends whole bytes.
  void Bytes(const std::vector<uint8_t>& bytes);
  // The stream written so far, padded to a byte boundary.
  std::vector<uint8_t> Finish();

 private:
  std::vector<uint8_t> bytes_;
  int free_ = 0;  // unused low bits of the last byte
};

struct SequenceParams {
  int width = 32;   // picture size; MPEG-2 carries bits 12 and 13 in the
  int height = 32;  // sequence extension
  bool mpeg2 = true;
  bool progressive = true;
};

enum class MacroblockKind {
  kIntra,         // intra, every block DC only
  kIntraAc,       // intra, each luma block with one AC coefficient (zigzag position 5)
  kForward,       // forward motion, no residual (P or B picture)
  kInterpolated,  // both motions, no residual (B picture)
  kResidual,      // no motion, each luma block with one coefficient at zigzag
                  // position 4 (P picture)
};

struct PictureParams {
  int type = 1;  // 1 I, 2 P, 3 B
  int temporalReference = 0;
  // forward_f_code and backward_f_code of the picture header (MPEG-2 streams
  // put 7 there; the picture coding extension carries the real ones).
  int headerForwardFCode = 1;
  int headerBackwardFCode = 1;
  bool codingExtension = true;  // MPEG-2 only
  // f_code[s][t] of the picture coding extension: s 0 forward, 1 backward;
  // t 0 horizontal, 1 vertical.
  int fCode[2][2] = {{15, 15}, {15, 15}};
  bool concealmentVectors = false;
  MacroblockKind macroblocks = MacroblockKind::kIntra;
  int motionCode = 1;  // motion_code of every vector component, -3..3
};

// A sequence header, and for MPEG-2 its sequence extension.
void PutSequence(BitWriter& w, const SequenceParams& s);
// A closed group of pictures at time 0.
void PutGroupOfPictures(BitWriter& w);
// A picture header alone.
void PutPictureHeader(BitWriter& w, const PictureParams& p);
// A picture coding extension alone.
void PutPictureCodingExtension(BitWriter& w, const PictureParams& p);
// The slices of a picture.
void PutSlices(BitWriter& w, const SequenceParams& s, const PictureParams& p);
// Picture header, coding extension where MPEG-2 has one, and slices.
void PutPicture(BitWriter& w, const SequenceParams& s, const PictureParams& p);

// The variable-length code of a luma DC difference of an intra block:
// dct_dc_size_luminance, then the difference in that many bits (a negative
// one less one, as 2^size - 1 + diff), as a string of '0' and '1' for
// BitWriter::Code. |diff| < 256.
std::string LumaDcCode(int diff);

// A sequence and group of pictures holding `pictures` in coding order,
// closed by a sequence end code.
std::vector<uint8_t> BuildStream(const SequenceParams& s,
                                 const std::vector<PictureParams>& pictures);

}  // namespace kelm::test

#endif  // KELM_TESTS_LIBFAULTS_STREAMBUILDER_H
