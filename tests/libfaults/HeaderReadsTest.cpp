// SPDX-License-Identifier: GPL-2.0-or-later
// The header parsers read fixed offsets from the start of a header. A short
// header must read only bytes of the stream (or zeros), never bytes left in
// the chunk buffer, never written, or past its end.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/libfaults/LibraryTrace.h"
#include "tests/libfaults/StreamBuilder.h"

namespace kelm::test {
namespace {

// BUFFER_SIZE of the library's decode.c: the chunk buffer that a header and
// the user data before it are copied into.
constexpr size_t kChunkBufferSize = 1194 * 1024;

// The user data of a picture or sequence is copied to the start of the chunk
// buffer and the header after it follows it there. With this much user data
// a header of `bodyBytes` bytes, with the prefix of the next start code and
// the slot of its value, ends exactly at the end of the chunk buffer.
std::vector<uint8_t> UserDataFilling(size_t bodyBytes) {
  return std::vector<uint8_t>(kChunkBufferSize - 3 - bodyBytes - 4, 0xff);
}

// quant-matrix-overread.m2v, byte for byte: a 720x576 sequence, a picture
// and its coding extension, 1,222,648 bytes of user data, then a quant
// matrix extension of one byte that loads all four matrices. It ends at the
// end of the chunk buffer, and the matrices would be read from past it.
std::vector<uint8_t> QuantMatrixOverRead() {
  static const uint8_t kHead[] = {0x00, 0x00, 0x01, 0xb3, 0x2d, 0x02, 0x40, 0x23, 0xff, 0xff, 0xe8,
                                  0x00, 0x00, 0x00, 0x01, 0xb5, 0x14, 0x8a, 0x00, 0x01, 0x00, 0x00,
                                  0x00, 0x00, 0x01, 0xb8, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01,
                                  0x00, 0x00, 0x0f, 0xff, 0xf8, 0x00, 0x00, 0x01, 0xb5, 0x8f, 0xff,
                                  0x03, 0x40, 0x80, 0x00, 0x00, 0x01, 0xb2};
  static const uint8_t kTail[] = {0x00, 0x00, 0x01, 0xb5, 0x3f, 0x00, 0x00, 0x01, 0xb7};
  std::vector<uint8_t> stream(std::begin(kHead), std::end(kHead));
  const std::vector<uint8_t> userData = UserDataFilling(1);
  stream.insert(stream.end(), userData.begin(), userData.end());
  stream.insert(stream.end(), std::begin(kTail), std::end(kTail));
  return stream;
}

// An I picture whose every luma block has an AC coefficient, so that the
// intra matrix shows in its pixels, preceded by `extensions` (start code and
// body each) after its coding extension.
std::vector<uint8_t> IntraPictureAfter(const std::vector<std::vector<uint8_t>>& extensions) {
  const SequenceParams s;
  PictureParams p;
  p.macroblocks = MacroblockKind::kIntraAc;
  BitWriter w;
  PutSequence(w, s);
  PutGroupOfPictures(w);
  PutPictureHeader(w, p);
  PutPictureCodingExtension(w, p);
  for (const std::vector<uint8_t>& bytes : extensions) w.Bytes(bytes);
  PutSlices(w, s, p);
  w.StartCode(0xb7);
  return w.Finish();
}

std::vector<uint8_t> Prefixed(uint8_t code, std::vector<uint8_t> body) {
  body.insert(body.begin(), {0, 0, 1, code});
  return body;
}

// A quant matrix extension of one byte that loads all four matrices, after
// user data that places it where no earlier header was.
std::vector<uint8_t> QuantMatrixExtensionShort() {
  return IntraPictureAfter(
      {Prefixed(0xb2, std::vector<uint8_t>(16, 0xff)), Prefixed(0xb5, {0x3f})});
}

// The same after user data that moves it to the end of the chunk buffer.
std::vector<uint8_t> QuantMatrixExtensionAtBufferEnd() {
  return IntraPictureAfter({Prefixed(0xb2, UserDataFilling(1)), Prefixed(0xb5, {0x3f})});
}

// An MPEG-1 sequence header that ends after its first eight bytes although
// it announces a matrix: `flags` are the low bits of its eighth byte
// (2: load_intra_quantiser_matrix; 1: load_non_intra_quantiser_matrix, or
// with 2 the first bit of the intra matrix). An I picture with AC
// coefficients and a P picture with residual blocks show both matrices.
std::vector<uint8_t> SequenceHeaderWithoutMatrix(uint8_t flags) {
  SequenceParams s;
  s.mpeg2 = false;
  PictureParams i;
  i.macroblocks = MacroblockKind::kIntraAc;
  PictureParams p;
  p.type = 2;
  p.temporalReference = 1;
  p.macroblocks = MacroblockKind::kResidual;
  std::vector<uint8_t> stream = BuildStream(s, {i, p});
  stream[4 + 7] = static_cast<uint8_t>(stream[4 + 7] | flags);
  return stream;
}

std::vector<uint8_t> SequenceHeaderWithoutIntraMatrix() { return SequenceHeaderWithoutMatrix(3); }

std::vector<uint8_t> SequenceHeaderWithoutNonIntraMatrix() {
  return SequenceHeaderWithoutMatrix(1);
}

// A sequence display extension of one byte (video_format 5, with a colour
// description): its colour description, marker bit and display size lie
// beyond it. User data before it places it where no earlier header was.
std::vector<uint8_t> SequenceDisplayExtensionShort() {
  const SequenceParams s;
  PictureParams p;
  BitWriter w;
  PutSequence(w, s);
  w.Bytes(Prefixed(0xb2, std::vector<uint8_t>(16, 0xff)));
  w.Bytes(Prefixed(0xb5, {0x2b}));
  PutGroupOfPictures(w);
  PutPicture(w, s, p);
  w.StartCode(0xb7);
  return w.Finish();
}

struct ShortHeaderCase {
  const char* name;
  std::vector<uint8_t> (*build)();
  size_t frames;  // pictures shown
};

void PrintTo(const ShortHeaderCase& c, std::ostream* out) { *out << c.name; }

const ShortHeaderCase kShortHeaderCases[] = {
    // The picture has no slices: it is shown, all of it concealed.
    {"QuantMatrixOverRead", QuantMatrixOverRead, 1},
    {"QuantMatrixExtensionAtBufferEnd", QuantMatrixExtensionAtBufferEnd, 1},
    {"QuantMatrixExtensionShort", QuantMatrixExtensionShort, 1},
    {"SequenceHeaderWithoutIntraMatrix", SequenceHeaderWithoutIntraMatrix, 2},
    {"SequenceHeaderWithoutNonIntraMatrix", SequenceHeaderWithoutNonIntraMatrix, 2},
    // The marker bit beyond it reads as zero: the sequence is invalid.
    {"SequenceDisplayExtensionShort", SequenceDisplayExtensionShort, 0},
};

// Chunk buffer allocations are served here, with room past the size asked
// for, and every byte set to `chunkFill`.
uint8_t chunkFill = 0;
void* chunkBuffer = nullptr;
constexpr size_t kSlack = 4096;

void* FillChunkBuffer(unsigned size, mpeg2_alloc_t reason) {
  if (reason != MPEG2_ALLOC_CHUNK) return nullptr;
  const size_t total = (size + kSlack + 63) / 64 * 64;
  chunkBuffer = std::aligned_alloc(64, total);
  if (chunkBuffer != nullptr) std::memset(chunkBuffer, chunkFill, total);
  return chunkBuffer;
}

int FreeChunkBuffer(void* buffer) {
  if (buffer == nullptr || buffer != chunkBuffer) return 0;
  std::free(buffer);
  chunkBuffer = nullptr;
  return 1;
}

LibraryTrace TraceWithChunkFill(const std::vector<uint8_t>& stream, uint8_t fill) {
  chunkFill = fill;
  ScopedMallocHooks hooks(FillChunkBuffer, FreeChunkBuffer);
  return TraceDecode(stream);
}

class ShortHeaderTest : public testing::TestWithParam<ShortHeaderCase> {};

// Under AddressSanitizer this catches the reads past the chunk buffer; in
// every build it checks that the header is read the same whichever block
// boundaries the stream arrives in.
TEST_P(ShortHeaderTest, DecodesAlikeInAnyBlocks) {
  const std::vector<uint8_t> stream = GetParam().build();
  const LibraryTrace whole = TraceDecode(stream);
  EXPECT_EQ(whole.frames.size(), GetParam().frames);
  for (size_t chunk : {size_t{1}, size_t{4093}}) {
    const LibraryTrace split = TraceDecode(stream, chunk);
    EXPECT_EQ(split.events, whole.events) << "chunk " << chunk;
    EXPECT_EQ(split.frames, whole.frames) << "chunk " << chunk;
  }
}

// Whatever the chunk buffer held before (and past its end), a short header
// parses to the same values and the pictures after it to the same pixels.
TEST_P(ShortHeaderTest, ReadsNoByteTheStreamDidNotWrite) {
  const std::vector<uint8_t> stream = GetParam().build();
  const LibraryTrace zeros = TraceWithChunkFill(stream, 0x00);
  const LibraryTrace ones = TraceWithChunkFill(stream, 0xff);
  EXPECT_EQ(zeros.events, ones.events);
  EXPECT_EQ(zeros.frames, ones.frames);
  EXPECT_EQ(zeros.frames.size(), GetParam().frames);
}

// A repeated sequence header that announces an intra matrix it does not
// carry, after user data whose bytes are still in the chunk buffer where the
// matrix would be: what the user data holds must not reach the pictures.
std::vector<uint8_t> StaleBytesUnderRepeatedSequenceHeader(uint8_t userData) {
  SequenceParams s;
  s.mpeg2 = false;
  PictureParams i;
  PictureParams ac;
  ac.macroblocks = MacroblockKind::kIntraAc;
  BitWriter w;
  PutSequence(w, s);
  PutGroupOfPictures(w);
  w.Bytes(Prefixed(0xb2, std::vector<uint8_t>(200, userData)));
  PutPicture(w, s, i);
  BitWriter repeat;
  PutSequence(repeat, s);
  std::vector<uint8_t> header = repeat.Finish();
  header[4 + 7] = static_cast<uint8_t>(header[4 + 7] | 3);
  w.Bytes(header);
  PutGroupOfPictures(w);
  PutPicture(w, s, ac);
  w.StartCode(0xb7);
  return w.Finish();
}

TEST(ShortHeaderStaleBytesTest, ReadsNoByteOfAnEarlierChunk) {
  const LibraryTrace first = TraceDecode(StaleBytesUnderRepeatedSequenceHeader(0x11));
  const LibraryTrace second = TraceDecode(StaleBytesUnderRepeatedSequenceHeader(0x77));
  ASSERT_EQ(first.frames.size(), 2u);
  EXPECT_EQ(first.frames, second.frames);
}

INSTANTIATE_TEST_SUITE_P(LibFaults, ShortHeaderTest, testing::ValuesIn(kShortHeaderCases),
                         [](const testing::TestParamInfo<ShortHeaderCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace kelm::test
